#pragma once
#include "platform/ILibraryLoader.h"
#include "platform/linux/DriveTable.h"

namespace kfw {

// Shared objects loaded with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is
// bound at load, so a library that lacks one fails here instead of later,
// and its symbols never satisfy another library's.
class LinuxLibraryLoader : public ILibraryLoader {
public:
    // The table translates DOS paths; it must outlive the loader.
    explicit LinuxLibraryLoader(const DriveTable& drives);

    std::unique_ptr<ILibrary> Load(const std::string& dosPath) override;

private:
    const DriveTable& m_drives;
};

} // namespace kfw
