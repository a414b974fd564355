#pragma once
#include "platform/ILibraryLoader.h"

namespace kfw {

class LinuxFileSystem;

// Shared objects loaded with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is
// bound at load, so a library that lacks one fails here instead of later,
// and its symbols never satisfy another library's.
//
// The file is opened the way the file system reaches every path (from the
// temporary folder's descriptor, never through a link), checked on the open
// descriptor (a regular file of the user's own or root's that nobody else
// may write) and loaded from that descriptor through /proc/self/fd: what is
// loaded is the file that was checked, whatever happens to its name.
class LinuxLibraryLoader : public ILibraryLoader {
public:
    // The file system must outlive the loader.
    explicit LinuxLibraryLoader(LinuxFileSystem& files);

    std::unique_ptr<ILibrary> Load(const std::string& dosPath) override;

private:
    LinuxFileSystem& m_files;
};

} // namespace kfw
