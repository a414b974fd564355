/*
 * Hands out named mutexes as lock files in one per-user folder, which ChooseDirectory picks at
 * construction. Create escapes the name with LockFileName and checks the folders above and the
 * folder itself. It then opens the file relative to the folder's descriptor, checks it on its own
 * descriptor and locks it without waiting. A lock held elsewhere reports the name as already
 * existing rather than as a failure.
 */
#include "platform/linux/LinuxNamedMutexFactory.h"

#include "platform/linux/LinuxNamedMutex.h"
#include "platform/linux/PrivateDirectory.h"
#include "platform/linux/SafePath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kfw {

namespace {

// LockFileName refuses a result longer than this, the usual limit on one path component.
constexpr size_t kMaxFileName = 255;
constexpr std::string_view kSuffix = ".lock";

bool IsRuntimeDirUsable(const char* path, uid_t uid) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    struct stat info {};
    // lstat rejects a link in the folder's place, and masking with 07777 also catches setuid,
    // setgid and sticky bits, so only plain 0700 passes.
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 07777) == 0700;
}

} // namespace

LinuxNamedMutexFactory::LinuxNamedMutexFactory()
    : LinuxNamedMutexFactory(ChooseDirectory(std::getenv("XDG_RUNTIME_DIR"), geteuid())) {}

LinuxNamedMutexFactory::LinuxNamedMutexFactory(std::string directory)
    : m_directory(std::move(directory)), m_uid(geteuid()) {}

std::string LinuxNamedMutexFactory::ChooseDirectory(const char* xdgRuntimeDir, uid_t uid) {
    // Root's names are the machine's: a sudo run, a cron job and a root login
    // must see each other whatever their environment says, and the place must
    // be one no other user can create or replace.
    if (uid == 0) {
        return kRootDirectory;
    }
    if (IsRuntimeDirUsable(xdgRuntimeDir, uid)) {
        std::string base(xdgRuntimeDir);
        // base cannot be empty here, because IsRuntimeDirUsable demanded a leading '/'.
        if (base.back() != '/') {
            base += '/';
        }
        return base + "kestrel-fwup";
    }
    return "/tmp/kestrel-fwup-locks-" + std::to_string(uid);
}

std::optional<std::string> LinuxNamedMutexFactory::LockFileName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (char c : name) {
        // Unsigned, so a byte above 0x7F splits into two nibbles 0-15 instead of a negative index;
        // '.' becomes %2E and '%' itself becomes %25, so distinct names never share a file.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '_' || byte == '-') {
            file += c;
        } else {
            file += '%';
            file += kHex[byte >> 4];
            file += kHex[byte & 0xF];
        }
    }
    file += kSuffix;
    // E.g. 251 plain letters plus ".lock" make 256 bytes, over the limit.
    if (file.size() > kMaxFileName) {
        return std::nullopt;
    }
    return file;
}

NamedMutexResult LinuxNamedMutexFactory::Create(const std::string& name) {
    NamedMutexResult result;
    if (name.empty()) {
        // An unnamed mutex is never shared, so it can never exist already.
        result.handle = std::make_unique<LinuxNamedMutex>(-1);
        return result;
    }
    const std::optional<std::string> fileName = LockFileName(name);
    if (!fileName) {
        result.failure = "the name " + name + " is too long for a lock file";
        return result;
    }
    const size_t slash = m_directory.find_last_of('/');
    // E.g. "/tmp/kestrel-fwup-locks-1000" gives "/tmp"; a folder right under the root, or a path
    // without a slash, gives "/".
    const std::string parent = slash == std::string::npos || slash == 0 ? "/" : m_directory.substr(0, slash);
    if (std::optional<std::string> problem = SafePath::FindRearrangeable(parent, m_uid)) {
        result.failure = "lock folder " + m_directory + " unusable: " + *problem;
        return result;
    }
    const int directoryFd = PrivateDirectory::Open(m_directory, m_uid);
    if (directoryFd < 0) {
        result.failure = "lock folder " + m_directory +
                         " unusable: it must be a folder of the user's own that nobody else may enter";
        return result;
    }
    const int fd = openat(directoryFd, fileName->c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Saved before close, which may overwrite errno.
    const int openError = errno;
    close(directoryFd);
    if (fd < 0) {
        result.failure = "lock file " + m_directory + "/" + *fileName + " cannot be opened: " + strerror(openError);
        return result;
    }
    struct stat info {};
    // The file may already exist from an earlier run, so its type and owner are checked on the
    // open descriptor, not on the name.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != m_uid) {
        close(fd);
        result.failure = "lock file " + m_directory + "/" + *fileName + " is not a file of the user's own";
        return result;
    }
    int locked;
    // A signal interrupting flock is retried; LOCK_NB means it never waits for another holder.
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int lockError = errno;
        close(fd);
        // EWOULDBLOCK means another open file description holds the lock, so the name exists and
        // there is no failure text; any other error is a failure.
        result.alreadyExisted = lockError == EWOULDBLOCK;
        if (!result.alreadyExisted) {
            result.failure = "lock file " + m_directory + "/" + *fileName + " cannot be locked: " + strerror(lockError);
        }
        return result;
    }
    result.handle = std::make_unique<LinuxNamedMutex>(fd);
    return result;
}

} // namespace kfw
