#pragma once
#include "platform/IFileSystem.h"

namespace kfw {

// A file created by LinuxFileSystem::CreateFile.
class LinuxWritableFile : public IWritableFile {
public:
    // Takes ownership of `fd`.
    explicit LinuxWritableFile(int fd);
    ~LinuxWritableFile() override;
    LinuxWritableFile(const LinuxWritableFile&) = delete;
    LinuxWritableFile& operator=(const LinuxWritableFile&) = delete;

    bool Write(const void* data, size_t size, size_t& written) override;
    bool Close() override;

private:
    int m_fd;
    bool m_failed = false;
};

} // namespace kfw
