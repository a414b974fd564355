#pragma once
#include "platform/INamedMutexFactory.h"

namespace kfw {

// A held lock file; closing the descriptor frees the name.
class LinuxNamedMutex : public INamedMutex {
public:
    // Takes ownership of `fd` (-1 for a mutex without a name).
    explicit LinuxNamedMutex(int fd);
    ~LinuxNamedMutex() override;
    LinuxNamedMutex(const LinuxNamedMutex&) = delete;
    LinuxNamedMutex& operator=(const LinuxNamedMutex&) = delete;

private:
    int m_fd;
};

} // namespace kfw
