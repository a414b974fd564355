/*
 * Runs as a worker that reads the system kind once and, for the two kinds it handles, takes the
 * library's dialog caption and message title. It then polls the top-level windows every 10 ms for
 * up to 10 seconds. It posts quit to the first window whose truncated title equals either text,
 * then stops after one more sleep. A text the library cannot give is replaced by a title no window
 * carries.
 */
#include "system/HotplugWarningCloser.h"

#include "platform/IClock.h"
#include "platform/ILibraryLoader.h"
#include "platform/IWindowSystem.h"

#include <memory>
#include <string>

namespace {

constexpr uint16_t kOsKindMe = 1;
constexpr uint16_t kOsKind2000 = 2;
constexpr uint64_t kSearchMs = 10000;
constexpr uint32_t kPollMs = 10;
constexpr size_t kTitleBytes = 256;
// A title that no window carries, so that a text the library could not give
// never matches an untitled window.
constexpr const char* kDummyTitle = "KestrelDummy";

std::string Truncated(std::string text) {
    // The titles are read into 256-byte buffers with their terminator.
    if (text.size() > kTitleBytes - 1)
        text.resize(kTitleBytes - 1);
    return text;
}

} // namespace

uint32_t HotplugWarningCloserThread(const HotplugCloserContext& context) {
    const uint16_t osKind = context.osKind;
    if (osKind != kOsKindMe && osKind != kOsKind2000)
        return 0;

    std::string caption;
    std::string messageTitle;
    std::unique_ptr<kfw::ILibrary> hotplug = context.libraries->Load("HOTPLUG.DLL");
    if (hotplug) {
        caption = Truncated(hotplug->DialogCaption("#330"));
        // The message string's id follows the system kind: 2261 for kind 2 and 1261 for kind 1.
        messageTitle = Truncated(hotplug->LoadString(osKind == kOsKind2000 ? 2261 : 1261));
    }
    if (caption.empty())
        caption = kDummyTitle;
    if (messageTitle.empty())
        messageTitle = kDummyTitle;

    const uint64_t start = context.clock->TickCount();
    for (;;) {
        // Unsigned subtraction from the start tick gives the elapsed time, so the search ends
        // after 10000 ms whether or not a window was found.
        if (context.clock->TickCount() - start >= kSearchMs)
            break;
        uint64_t found = 0;
        bool haveFound = false;
        for (const auto& window : context.windows->TopLevelWindows()) {
            // Each window title is cut to the same 255 characters as the searched texts, so both
            // sides compare on equal terms.
            const std::string title = Truncated(window.title);
            if (title == caption || title == messageTitle) {
                found = window.id;
                haveFound = true;
                break;
            }
        }
        if (haveFound)
            context.windows->PostQuit(found);
        // The sleep comes before the break, so after a match the thread still waits one poll
        // interval before it returns.
        context.clock->Sleep(kPollMs);
        if (haveFound)
            break;
    }
    return 0;
}
