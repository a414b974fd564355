/*
 * Loads libsystemd at construction and looks up each sd-bus entry point into the public function
 * pointers; a missing library or symbol leaves that pointer null. Usable is true only when all
 * nine were found, and the destructor unloads the library.
 */
#include "platform/linux/SdBusLibrary.h"

#include <dlfcn.h>

namespace kfw {

namespace {

template <typename Function>
void Bind(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

SdBusLibrary::SdBusLibrary() {
    // RTLD_NOW resolves everything at load time, so later calls through the pointers load nothing
    // more.
    m_library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr)
        return;
    Bind(m_library, openSystem, "sd_bus_open_system");
    Bind(m_library, flushCloseUnref, "sd_bus_flush_close_unref");
    Bind(m_library, callMethod, "sd_bus_call_method");
    Bind(m_library, getPropertyTrivial, "sd_bus_get_property_trivial");
    Bind(m_library, messageRead, "sd_bus_message_read");
    Bind(m_library, enterContainer, "sd_bus_message_enter_container");
    Bind(m_library, exitContainer, "sd_bus_message_exit_container");
    Bind(m_library, messageUnref, "sd_bus_message_unref");
    Bind(m_library, errorFree, "sd_bus_error_free");
}

SdBusLibrary::~SdBusLibrary() {
    if (m_library != nullptr)
        dlclose(m_library);
}

bool SdBusLibrary::Usable() const {
    return openSystem && flushCloseUnref && callMethod && getPropertyTrivial && messageRead && enterContainer &&
           exitContainer && messageUnref && errorFree;
}

} // namespace kfw
