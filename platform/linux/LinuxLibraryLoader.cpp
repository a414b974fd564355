#include "platform/linux/LinuxLibraryLoader.h"

#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfw {

LinuxLibraryLoader::LinuxLibraryLoader(LinuxFileSystem& files) : m_files(files) {}

std::unique_ptr<ILibrary> LinuxLibraryLoader::Load(const std::string& dosPath) {
    if (dosPath.empty()) {
        return nullptr;
    }
    // A DOS path is always absolute, so dlopen never searches the library
    // path for a file of the same name.
    const int fd = m_files.OpenForReading(dosPath);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    const uid_t self = geteuid();
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != self && info.st_uid != 0) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return nullptr;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<LinuxLibrary>(handle, fd);
}

} // namespace kfw
