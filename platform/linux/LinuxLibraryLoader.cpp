#include "platform/linux/LinuxLibraryLoader.h"

#include "platform/linux/LinuxLibrary.h"

#include <dlfcn.h>

namespace kfw {

LinuxLibraryLoader::LinuxLibraryLoader(const DriveTable& drives) : m_drives(drives) {}

std::unique_ptr<ILibrary> LinuxLibraryLoader::Load(const std::string& dosPath)
{
    if (dosPath.empty()) {
        return nullptr;
    }
    // Always an absolute path, so dlopen never searches the library path for
    // a file of the same name.
    const std::optional<std::string> unixPath = m_drives.ToUnixPath(dosPath);
    if (!unixPath) {
        return nullptr;
    }
    void* handle = dlopen(unixPath->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    return std::make_unique<LinuxLibrary>(handle);
}

} // namespace kfw
