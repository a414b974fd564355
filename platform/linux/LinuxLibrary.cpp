/*
 * Owns one dlopen handle and the descriptor it came from, closing both on destruction; symbols
 * resolve through dlsym.
 */
#include "platform/linux/LinuxLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

namespace kfw {

LinuxLibrary::LinuxLibrary(void* handle, int fd) : m_handle(handle), m_fd(fd) {}

LinuxLibrary::~LinuxLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void* LinuxLibrary::Resolve(const char* name) {
    // A null handle or name returns null without calling dlsym.
    if (m_handle == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(m_handle, name);
}

} // namespace kfw
