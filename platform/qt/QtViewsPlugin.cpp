// Entry of the loadable library that carries the windowed views, so that a
// run without a display never maps the widget toolkit.
#include "platform/IViewFactory.h"
#include "platform/qt/QtViewFactory.h"

#include <cstdlib>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) kfw::IViewFactory* kfw_create_view_factory(int argc, char** argv) {
    if (!kfw::QtViewFactory::DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                              std::getenv("QT_QPA_PLATFORM")))
        return nullptr;
    return new kfw::QtViewFactory(argc, argv);
}

// The export must keep the type the loader expects.
static_assert(std::is_same_v<decltype(&kfw_create_view_factory), kfw::CreateViewFactoryFn>);
