#pragma once
#include "platform/IViewFactory.h"

#include <memory>
#include <string>

namespace kfw {
class ILibrary;
class ILibraryLoader;
} // namespace kfw

enum class ViewKind { Console, Windowed };

// Windows when the environment names a display (DISPLAY, WAYLAND_DISPLAY) or
// a Qt platform (QT_QPA_PLATFORM); else text on the console. Values may be
// null. The caller reads the environment.
ViewKind ChooseViewKind(const char* display, const char* waylandDisplay, const char* qpaPlatform);

// The windowed views, loaded from their own library only when they are
// wanted: a run without a display never maps the widget toolkit. Build and
// destroy on the thread that will run the windows.
class WindowedViews {
public:
    // The file name of the library, beside the executable.
    static constexpr const char* kLibraryName = "libkfw-qt-views.so";

    // Null when the library cannot be loaded, lacks its entry, or finds no
    // display to open.
    static std::unique_ptr<WindowedViews> Load(kfw::ILibraryLoader& loader, const std::string& libraryPath, int argc,
                                               char** argv);
    ~WindowedViews();

    kfw::IViewFactory& Views() { return *m_pFactory; }

private:
    WindowedViews(std::unique_ptr<kfw::ILibrary> library, std::unique_ptr<kfw::IViewFactory> factory);

    // Declared first, destroyed last: the factory's code lives in it.
    std::unique_ptr<kfw::ILibrary> m_pLibrary;
    std::unique_ptr<kfw::IViewFactory> m_pFactory;
};
