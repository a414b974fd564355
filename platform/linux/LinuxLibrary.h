#pragma once
#include "platform/ILibraryLoader.h"

namespace kfw {

// A library opened with dlopen; destroying it closes the handle, then the
// descriptor it was loaded from (kept open so that the library can tell
// where its file is).
class LinuxLibrary : public ILibrary {
public:
    explicit LinuxLibrary(void* handle, int fd = -1);
    ~LinuxLibrary() override;
    LinuxLibrary(const LinuxLibrary&) = delete;
    LinuxLibrary& operator=(const LinuxLibrary&) = delete;

    void* Resolve(const char* name) override;

private:
    void* m_handle;
    int m_fd;
};

} // namespace kfw
