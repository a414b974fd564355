/*
 * Creates or checks a folder that must be a real directory owned by one user with no access for
 * group or others, and opens it as a descriptor. Ensure makes it with mode 0700 and then checks it
 * with lstat. Open calls Ensure, then opens with O_NOFOLLOW and checks the opened descriptor
 * again.
 */
#include "platform/linux/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kfw {

namespace {

// The checks run in this order, so a link owned by another user reports NotADirectory, and mode
// 0750 reports TooOpen.
PrivateDirectory::Check Judge(const struct stat& info, uid_t uid) {
    if (!S_ISDIR(info.st_mode)) {
        return PrivateDirectory::Check::NotADirectory;
    }
    if (info.st_uid != uid) {
        return PrivateDirectory::Check::WrongOwner;
    }
    if ((info.st_mode & 0077) != 0) {
        return PrivateDirectory::Check::TooOpen;
    }
    return PrivateDirectory::Check::Ok;
}

} // namespace

PrivateDirectory::Check PrivateDirectory::Verify(const std::string& path, uid_t uid) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return Check::Missing;
    }
    return Judge(info, uid);
}

PrivateDirectory::Check PrivateDirectory::Ensure(const std::string& path, uid_t uid) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return Check::CannotCreate;
    }
    return Verify(path, uid);
}

int PrivateDirectory::Open(const std::string& path, uid_t uid) {
    if (Ensure(path, uid) != Check::Ok) {
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || Judge(info, uid) != Check::Ok) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace kfw
