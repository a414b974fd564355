// The updater carrying a customer firmware package of version
// KFW_E2E_FIRMWARE_VERSION for device ID 35 instead of the shipped contents
// package: the descriptor's firmware sections are replaced, its [RESOURCE]
// section is kept, so the extraction still checks the real sizes.
#include "app/CControllerFactory.h"
#include "app/CFwUpBaseApp.h"
#include "app/LinuxPlatform.h"
#include "platform/IResources.h"
#include "platform/console/ConsoleProgressViews.h"
#include "update/WindowedViews.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KFW_E2E_FIRMWARE_VERSION
#error "KFW_E2E_FIRMWARE_VERSION names the version the package brings"
#endif

namespace {

constexpr uint16_t kDescriptorId = 204;

class FirmwareDescriptorResources : public kfw::IResources {
public:
    explicit FirmwareDescriptorResources(kfw::IResources& inner) : m_inner(inner)
    {
        const uint8_t* bytes = inner.Load("BIN", kDescriptorId);
        const std::string shipped(reinterpret_cast<const char*>(bytes),
                                  bytes ? inner.Size("BIN", kDescriptorId) : 0);
        std::string text = "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nTargetModel=\r\n"
                           "Version=" KFW_E2E_FIRMWARE_VERSION "\r\n";
        // Without the shipped [RESOURCE] section the extraction refuses every
        // item, and the run would end before it ever reached the recorder.
        const size_t resources = shipped.find("[RESOURCE]");
        if (resources != std::string::npos)
            text += shipped.substr(resources);
        m_descriptor.assign(text.begin(), text.end());
    }

    uint32_t Size(std::string_view type, uint16_t id) override
    {
        return IsDescriptor(type, id) ? static_cast<uint32_t>(m_descriptor.size()) : m_inner.Size(type, id);
    }
    const uint8_t* Load(std::string_view type, uint16_t id) override
    {
        return IsDescriptor(type, id) ? m_descriptor.data() : m_inner.Load(type, id);
    }
    std::string LoadString(uint16_t id) override { return m_inner.LoadString(id); }

private:
    static bool IsDescriptor(std::string_view type, uint16_t id) { return type == "BIN" && id == kDescriptorId; }

    kfw::IResources& m_inner;
    std::vector<uint8_t> m_descriptor;
};

// The folder of the running executable as a DOS path on C:, where the
// windowed views' library would be found.
std::string ExecutableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string unixPath(path, static_cast<size_t>(length));
    unixPath.erase(unixPath.find_last_of('/') + 1);
    std::string dos = "C:";
    for (char c : unixPath)
        dos += c == '/' ? '\\' : c;
    return dos;
}

} // namespace

int main(int argc, char* argv[])
{
    std::unique_ptr<kfw::LinuxPlatform> adapters = kfw::MakeLinuxPlatform(argc > 0 && argv[0] ? argv[0] : "");
    kfw::Platform platform = adapters->Get();
    FirmwareDescriptorResources resources(*platform.resources);
    platform.resources = &resources;

    std::unique_ptr<WindowedViews> windowed;
    if (ChooseViewKind(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM")) ==
        ViewKind::Windowed) {
        windowed = WindowedViews::Load(*platform.libraries, ExecutableFolder() + WindowedViews::kLibraryName, argc,
                                       argv);
    }
    kfw::ConsoleProgressViews console(*platform.messages);
    kfw::IViewFactory& views = windowed ? windowed->Views() : static_cast<kfw::IViewFactory&>(console);
    platform.messages = &views.MessageBox();

    CControllerFactory controllers(views);
    int exitCode = 0;
    {
        CFwUpBaseApp app(platform, controllers);
        exitCode = app.Run(argc, argv);
    }
    return exitCode;
}
