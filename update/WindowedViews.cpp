/*
 * Chooses between console and windowed presentation from three environment values, and loads the
 * windowed view factory from a shared library: the loader opens the library, its creation entry is
 * resolved and called with argc and argv, and the new object owns both library and factory. Load
 * returns null at whichever of these steps fails.
 */
#include "update/WindowedViews.h"

#include "platform/ILibraryLoader.h"

namespace {

// A null pointer and an empty string both count as unset.
bool Named(const char* value) { return value != nullptr && value[0] != '\0'; }

} // namespace

ViewKind ChooseViewKind(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
    if (Named(display) || Named(waylandDisplay) || Named(qpaPlatform))
        return ViewKind::Windowed;
    return ViewKind::Console;
}

std::unique_ptr<WindowedViews> WindowedViews::Load(kfw::ILibraryLoader& loader, const std::string& libraryPath,
                                                   int argc, char** argv) {
    std::unique_ptr<kfw::ILibrary> library = loader.Load(libraryPath);
    if (!library)
        return nullptr;
    auto create = reinterpret_cast<kfw::CreateViewFactoryFn>(library->Resolve(kfw::kCreateViewFactorySymbol));
    if (create == nullptr)
        return nullptr;
    // A null factory, for example when no display can be opened, ends the load.
    std::unique_ptr<kfw::IViewFactory> factory(create(argc, argv));
    if (!factory)
        return nullptr;
    return std::unique_ptr<WindowedViews>(new WindowedViews(std::move(library), std::move(factory)));
}

WindowedViews::WindowedViews(std::unique_ptr<kfw::ILibrary> library, std::unique_ptr<kfw::IViewFactory> factory)
    : m_pLibrary(std::move(library)), m_pFactory(std::move(factory)) {}

WindowedViews::~WindowedViews() {
    m_pFactory.reset();
    m_pLibrary.reset();
}
