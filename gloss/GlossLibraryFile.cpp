/*
 * Finds the library's own file through the dynamic loader, from the address of one of its
 * functions. That path gives the folder searched for the table file and the handle compared
 * against module arguments. The case-insensitive lookup reads the folder's entries directly.
 */
#include "GlossLibraryFile.h"

#include <algorithm>
#include <dirent.h>
#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <strings.h>
#include <vector>

namespace gloss {
namespace {

std::string LibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // Loaded from the descriptor its loader checked: the descriptor stays
    // open while the library is loaded and names the file's real place.
    const std::string name = info.dli_fname;
    // A name under /proc/self/fd/ is resolved with readlink, and only an absolute target replaces
    // it.
    if (name.rfind("/proc/self/fd/", 0) == 0) {
        char target[PATH_MAX];
        // readlink writes no terminator, so the returned length bounds the string.
        const ssize_t length = readlink(name.c_str(), target, sizeof target - 1);
        if (length > 0 && target[0] == '/')
            return std::string(target, static_cast<size_t>(length));
    }
    return name;
}

} // namespace

std::string LibraryFolder() {
    const std::string path = LibraryPath();
    const size_t slash = path.rfind('/');
    // A path without a slash, such as an empty one, falls back to the current folder.
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return {};
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, fileName.c_str()) == 0)
            matches.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (matches.empty())
        return {};
    // Sorting makes the fallback deterministic: given README and readme but no exact spelling, the
    // byte-wise first, README, is chosen.
    std::sort(matches.begin(), matches.end());
    auto exact = std::find(matches.begin(), matches.end(), fileName);
    return folder + (exact != matches.end() ? *exact : matches.front());
}

bool IsLibraryHandle(const void* module) {
    const std::string path = LibraryPath();
    if (path.empty() || module == nullptr)
        return false;
    // RTLD_NOLOAD returns the existing handle without loading anything, and the dlclose below only
    // drops the reference this dlopen added.
    void* self = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr)
        return false;
    const bool same = self == module;
    dlclose(self);
    return same;
}

} // namespace gloss
