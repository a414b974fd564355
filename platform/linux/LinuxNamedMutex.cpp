/*
 * Holds one lock file descriptor; closing it on destruction releases the lock.
 */
#include "platform/linux/LinuxNamedMutex.h"

#include <unistd.h>

namespace kfw {

LinuxNamedMutex::LinuxNamedMutex(int fd) : m_fd(fd) {}

LinuxNamedMutex::~LinuxNamedMutex() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

} // namespace kfw
