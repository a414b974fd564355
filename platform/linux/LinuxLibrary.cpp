#include "platform/linux/LinuxLibrary.h"

#include <dlfcn.h>

namespace kfw {

LinuxLibrary::LinuxLibrary(void* handle) : m_handle(handle) {}

LinuxLibrary::~LinuxLibrary()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

void* LinuxLibrary::Resolve(const char* name)
{
    if (m_handle == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(m_handle, name);
}

} // namespace kfw
