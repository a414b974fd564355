#include "app/RunUpdater.h"

#include "app/CControllerFactory.h"
#include "app/CFwUpBaseApp.h"
#include "app/InformationOptions.h"
#include "app/LinuxPlatform.h"
#include "platform/IFileSystem.h"
#include "platform/console/ConsoleProgressViews.h"
#include "update/WindowedViews.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// The folder of the running executable as a DOS path on C: (the root
// filesystem), where the windowed views' library is installed beside it.
std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string unixPath(path, static_cast<size_t>(length));
    unixPath.erase(unixPath.find_last_of('/') + 1);
    std::string dos = "C:";
    for (char c : unixPath) dos += c == '/' ? '\\' : c;
    return dos;
}

// The windowed views' library: beside the executable in a build tree, in the
// program's private library folder once installed.
std::string ViewsLibraryPath(kfw::IFileSystem& files) {
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + WindowedViews::kLibraryName;
    if (files.FileExists(beside))
        return beside;
    // The installation's prefix is the folder above the program's.
    std::string installed = folder.substr(0, folder.size() > 1 ? folder.size() - 1 : 0);
    installed.erase(installed.find_last_of('\\') + 1);
    for (char c : std::string(KFW_VIEWS_INSTALL_SUBDIR)) installed += c == '/' ? '\\' : c;
    return installed + WindowedViews::kLibraryName;
}

// --help and --version answer before anything starts: no single-instance
// name, no administrator check, no window.
bool PrintInformation(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::optional<std::string> text = InformationOptions::Text(arguments, "kestrel-fwup", KFW_VERSION);
    if (!text) {
        return false;
    }
    std::fputs(text->c_str(), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace

int RunUpdater(int argc, char* argv[], const std::function<void(kfw::Platform&)>& adjust) {
    if (PrintInformation(argc, argv)) {
        return 0;
    }
    std::unique_ptr<kfw::LinuxPlatform> adapters = kfw::MakeLinuxPlatform(argc > 0 && argv[0] ? argv[0] : "");
    kfw::Platform platform = adapters->Get();
    if (adjust)
        adjust(platform);

    // Windows only where a display is named; a headless run never maps the
    // widget toolkit, and one whose display cannot be opened falls back to
    // the console.
    std::unique_ptr<WindowedViews> windowed;
    if (ChooseViewKind(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM")) ==
        ViewKind::Windowed) {
        windowed = WindowedViews::Load(*platform.libraries, ViewsLibraryPath(*platform.files), argc, argv);
    }
    kfw::ConsoleProgressViews console(*platform.messages, {}, platform.clock);
    kfw::IViewFactory& views = windowed ? windowed->Views() : static_cast<kfw::IViewFactory&>(console);
    platform.messages = &views.MessageBox();

    CControllerFactory controllers(views);
    CFwUpBaseApp app(platform, controllers);
    return app.Run(argc, argv);
}
