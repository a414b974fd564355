#pragma once
#include "platform/ILibraryLoader.h"

namespace kfw {

// A library opened with dlopen; destroying it closes the handle.
class LinuxLibrary : public ILibrary {
public:
    explicit LinuxLibrary(void* handle);
    ~LinuxLibrary() override;
    LinuxLibrary(const LinuxLibrary&) = delete;
    LinuxLibrary& operator=(const LinuxLibrary&) = delete;

    void* Resolve(const char* name) override;

private:
    void* m_handle;
};

} // namespace kfw
