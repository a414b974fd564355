/*
 * Finds folders on a path that users other than the owner and root could rearrange, and opens
 * files below a directory descriptor without following links or leaving it. FindRearrangeable
 * checks every prefix of the path as written, then again for the realpath result. OpenBeneath
 * tries openat2 confined to the base. When the kernel or a filter refuses that call, it walks one
 * O_NOFOLLOW openat per component instead. OpenParentBeneath runs the same open for all but the
 * last component.
 */
#include "platform/linux/SafePath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace kfw {

namespace {

std::optional<std::string> CheckChain(const std::string& path, uid_t uid) {
    // Every prefix of the path, from the root down: "/", "/a", "/a/b".
    std::vector<std::string> prefixes{"/"};
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        // A prefix ends at each slash or at the end, and repeated slashes are skipped: "/a//b/"
        // adds "/a" and "/a//b" after "/".
        if ((pos == path.size() || path[pos] == '/') && path[pos - 1] != '/') {
            prefixes.push_back(path.substr(0, pos));
        }
    }
    for (const std::string& prefix : prefixes) {
        struct stat info {};
        if (lstat(prefix.c_str(), &info) != 0) {
            return prefix + " cannot be examined";
        }
        if (info.st_uid != 0 && info.st_uid != uid) {
            return prefix + " belongs to another user";
        }
        if (S_ISLNK(info.st_mode)) {
            continue; // its target is checked with the resolved path
        }
        if (!S_ISDIR(info.st_mode)) {
            return prefix + " is not a folder";
        }
        // A folder writable by group or others passes only with the sticky bit: mode 1777 passes,
        // 0777 or 0775 fails.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return prefix + " may be changed by other users";
        }
    }
    return std::nullopt;
}

int Openat2(int base, const std::string& relative, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    // openat2 refuses a nonzero mode without O_CREAT or O_TMPFILE, so the mode is zeroed
    // otherwise.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
}

// Holds at most one intermediate descriptor at a time: each folder is opened O_PATH from the
// previous one, which is then closed. errno from a failing open is saved across close so the
// caller still sees it.
int Walk(int base, const std::vector<std::string>& components, int flags, mode_t mode) {
    if (components.empty()) {
        // An empty list returns a close-on-exec duplicate of base.
        return fcntl(base, F_DUPFD_CLOEXEC, 0);
    }
    int current = base;
    int owned = -1;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = openat(current, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (owned >= 0) {
            close(owned);
        }
        if (next < 0) {
            errno = error;
            return -1;
        }
        owned = next;
        current = next;
    }
    const int fd = openat(current, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (owned >= 0) {
        close(owned);
    }
    errno = error;
    return fd;
}

bool ValidComponents(const std::vector<std::string>& components) {
    for (const std::string& component : components) {
        // Each component must be one plain name, so a list cannot climb above base with ".." or
        // hide extra levels behind a slash.
        if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> SafePath::FindRearrangeable(const std::string& path, uid_t uid) {
    if (path.empty() || path.front() != '/') {
        return path + " is not an absolute path";
    }
    if (std::optional<std::string> problem = CheckChain(path, uid)) {
        return problem;
    }
    // realpath allocates its result, and the unique_ptr frees it on every return.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return path + " cannot be resolved";
    }
    return CheckChain(resolved.get(), uid);
}

bool SafePath::OthersMayCreateIn(const std::string& path) {
    struct stat info {};
    // A folder that cannot be stat'ed counts as open to others.
    return stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int SafePath::OpenBeneath(int base, const std::vector<std::string>& components, int flags, mode_t mode,
                          bool useOpenat2) {
    if (!ValidComponents(components)) {
        errno = EINVAL;
        return -1;
    }
    if (components.empty()) {
        // The base again, opened with the flags asked for (a base opened
        // O_PATH cannot be listed).
        return openat(base, ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
    }
    if (useOpenat2) {
        std::string relative;
        for (const std::string& component : components) {
            relative += relative.empty() ? component : "/" + component;
        }
        const int fd = Openat2(base, relative, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        // Any other failure, such as ELOOP from a link, is final; only errors meaning openat2 is
        // unavailable fall through to the walk.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
            return fd;
        }
        // No openat2 here (old kernel, or a filter that forbids it).
    }
    return Walk(base, components, flags, mode);
}

int SafePath::OpenParentBeneath(int base, const std::vector<std::string>& components, bool useOpenat2) {
    if (components.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Drops the last component: a one-element list gives an empty parent, which reopens base
    // itself as O_PATH.
    const std::vector<std::string> parent(components.begin(), components.end() - 1);
    return OpenBeneath(base, parent, O_PATH | O_DIRECTORY, 0, useOpenat2);
}

} // namespace kfw
