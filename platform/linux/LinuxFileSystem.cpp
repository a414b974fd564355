#include "platform/linux/LinuxFileSystem.h"

#include "platform/Win32Errors.h"
#include "platform/linux/DosPath.h"
#include "platform/linux/LinuxWritableFile.h"
#include "platform/linux/PrivateDirectory.h"
#include "platform/linux/SafePath.h"
#include "platform/linux/Win32FromErrno.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kfw {

namespace {

// Closes a descriptor on every way out.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() { Reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return m_fd; }
    // Closes now; false when close reported an error.
    bool Reset() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0 || errno == EINTR;
    }

private:
    int m_fd;
};

// An error on the way to the last component: Windows calls a missing
// folder on the way "path not found"; a link where a folder should be is
// refused.
uint32_t WayError(int error) {
    return error == ENOENT || error == ENOTDIR ? win32::kPathNotFound : Win32FromErrno(error);
}

// An error at the last component itself.
uint32_t EntryError(int error) { return error == ENOENT ? win32::kFileNotFound : Win32FromErrno(error); }

std::string BaseName(const std::vector<std::string>& components) { return components.back(); }

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool MatchFrom(const std::string& pattern, size_t p, const std::string& name, size_t n) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            for (size_t k = n; k <= name.size(); ++k) {
                if (MatchFrom(pattern, p + 1, name, k)) {
                    return true;
                }
            }
            return false;
        }
        if (n >= name.size()) {
            return false;
        }
        if (c != '?' &&
            std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(name[n]))) {
            return false;
        }
        ++p;
        ++n;
    }
    return n == name.size();
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Runs its function when it goes out of scope.
template <typename Function>
class OnScopeExit {
public:
    explicit OnScopeExit(Function function) : m_function(std::move(function)) {}
    ~OnScopeExit() { m_function(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    Function m_function;
};

} // namespace

LinuxFileSystem::LinuxFileSystem(DriveTable& drives) : LinuxFileSystem(drives, LinuxFileSystemOptions{}) {}

LinuxFileSystem::LinuxFileSystem(DriveTable& drives, LinuxFileSystemOptions options)
    : m_drives(drives), m_options(std::move(options)), m_names(m_options.cachedFolders), m_uid(geteuid()) {
    if (m_options.copyChunkSize == 0) {
        m_options.copyChunkSize = 1u << 20;
    }
}

LinuxFileSystem::~LinuxFileSystem() {
    if (m_tempFd >= 0) {
        close(m_tempFd);
    }
}

LinuxFileSystem::Location::Location(Location&& other) noexcept
    : base(other.base),
      owned(other.owned),
      below(std::move(other.below)),
      drive(other.drive),
      mountPoint(std::move(other.mountPoint)) {
    other.owned = -1;
}

LinuxFileSystem::Location::~Location() {
    if (owned >= 0) {
        close(owned);
    }
}

std::optional<LinuxFileSystem::Location> LinuxFileSystem::Locate(const DosPath& path, uint32_t missingDriveError) {
    const std::vector<std::string>& components = path.Components();
    Location where;
    if (m_tempFd >= 0 && path.Drive() == 'C' && components.size() >= m_tempComponents.size() &&
        std::equal(m_tempComponents.begin(), m_tempComponents.end(), components.begin())) {
        // Below the temporary folder: from the descriptor opened when it was
        // checked, so renaming the folder or a link in its place changes
        // nothing.
        where.base = m_tempFd;
        where.below.assign(components.begin() + static_cast<std::ptrdiff_t>(m_tempComponents.size()), components.end());
        where.below = m_names.Resolve(where.base, std::move(where.below), m_options.useOpenat2);
        return where;
    }
    bool gone = false;
    const std::optional<LinuxDrive> drive = FindLive(path.Drive(), gone);
    if (!drive) {
        SetLastFileError(gone ? win32::kNotReady : missingDriveError);
        return std::nullopt;
    }
    where.owned = open(drive->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (where.owned < 0) {
        SetLastFileError(errno == ENOENT || errno == ENOTDIR ? missingDriveError : Win32FromErrno(errno));
        return std::nullopt;
    }
    where.base = where.owned;
    where.below = m_names.Resolve(where.base, components, m_options.useOpenat2);
    where.drive = drive->letter;
    where.mountPoint = drive->mountPoint;
    return where;
}

int LinuxFileSystem::OpenBeneath(const Location& where, int flags, mode_t mode) const {
    return SafePath::OpenBeneath(where.base, where.below, flags, mode, m_options.useOpenat2);
}

int LinuxFileSystem::OpenParent(const Location& where) const {
    return SafePath::OpenParentBeneath(where.base, where.below, m_options.useOpenat2);
}

uint32_t LinuxFileSystem::MissingOrRefused(const Location& where, int error) const {
    if (error != ENOENT) {
        return error == ENOTDIR ? win32::kPathNotFound : Win32FromErrno(error);
    }
    // Windows tells a missing file from a missing folder on its way.
    FdGuard parent(where.below.empty() ? -1 : OpenParent(where));
    return parent.Get() >= 0 ? win32::kFileNotFound : win32::kPathNotFound;
}

bool LinuxFileSystem::Fail(uint32_t code) {
    SetLastFileError(code);
    return false;
}

bool LinuxFileSystem::FailOn(const Location& where, int error, uint32_t code) {
    NoteFailure(where.drive, error);
    return Fail(code);
}

void LinuxFileSystem::NoteFailure(char letter, int error) {
    // Only the errors a caller's own mistake explains are left out. A
    // vanishing disk fails in many ways: EIO or ENODEV from the block layer,
    // ENOENT where vfat skips a folder block it could not read, ENOSPC where
    // it could not read the allocation table.
    if (letter == 0 || error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == EINVAL ||
        error == ENAMETOOLONG || error == ELOOP || error == EBADF || error == EINTR) {
        return;
    }
    const std::optional<LinuxDrive> drive = m_drives.Find(letter);
    if (drive && drive->backend) {
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_failedDevices.insert(drive->backend->Identity());
    }
}

bool LinuxFileSystem::DeviceAnswers(const LinuxDrive& drive) {
    const std::string device = drive.backend->Identity();
    {
        std::lock_guard<std::mutex> lock(m_failedMutex);
        if (m_failedDevices.count(device) == 0) {
            return true;
        }
    }
    // Asked again each time rather than written off for good: the same
    // device may come back with the recorder plugged in again.
    const bool answers = m_options.deviceAnswers ? m_options.deviceAnswers(drive) : drive.backend->Answers();
    if (answers) {
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_failedDevices.erase(device);
    }
    return answers;
}

uint32_t LinuxFileSystem::LastError() { return LastFileError(); }

std::optional<LinuxDrive> LinuxFileSystem::FindLive(char letter, bool& gone) {
    std::optional<LinuxDrive> drive = m_drives.Find(letter);
    gone = drive && drive->backend && (drive->backend->DeviceGone() || !DeviceAnswers(*drive));
    return gone ? std::nullopt : drive;
}

std::optional<std::string> LinuxFileSystem::Resolve(const DosPath& path, uint32_t missingDriveError) {
    bool gone = false;
    const std::optional<LinuxDrive> drive = FindLive(path.Drive(), gone);
    if (!drive) {
        SetLastFileError(gone ? win32::kNotReady : missingDriveError);
        return std::nullopt;
    }
    FdGuard root(open(drive->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) {
        return path.ToUnix(drive->mountPoint);
    }
    return path.WithComponents(m_names.Resolve(root.Get(), path.Components(), m_options.useOpenat2))
        .ToUnix(drive->mountPoint);
}

std::optional<std::string> LinuxFileSystem::ToUnixPath(const std::string& dosPath) {
    const std::optional<DosPath> path = DosPath::Parse(dosPath);
    if (!path) {
        SetLastFileError(win32::kInvalidParameter);
        return std::nullopt;
    }
    return Resolve(*path, win32::kPathNotFound);
}

std::optional<LinuxDrive> LinuxFileSystem::ResolveRoot(const std::string& rootPath) {
    const std::optional<DosPath> path = DosPath::Parse(rootPath);
    if (!path || !path->IsRoot()) {
        SetLastFileError(win32::kInvalidParameter);
        return std::nullopt;
    }
    bool gone = false;
    std::optional<LinuxDrive> drive = FindLive(path->Drive(), gone);
    if (!drive) {
        // The letter is gone with its volume, or the volume's device has
        // gone under its mount: the "no medium" answer of a drive whose
        // recorder has dropped off.
        SetLastFileError(win32::kNotReady);
    }
    return drive;
}

std::string LinuxFileSystem::ChooseTempBase() const {
    std::string base = m_options.tempBase;
    if (base.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const bool rearrangeable = SafePath::FindRearrangeable(base, m_uid).has_value();
    if (m_uid == 0) {
        // Root's folder name must not be one somebody else can create first,
        // nor sit where somebody else can swap a folder for a link.
        if (rearrangeable || SafePath::OthersMayCreateIn(base)) {
            return m_options.rootBase;
        }
        return base;
    }
    return rearrangeable ? std::string("/tmp") : base;
}

bool LinuxFileSystem::OpenTempFolder() {
    if (m_tempFd >= 0) {
        // Still the private folder it was when opened? Only its owner can
        // have changed that, but then it is no longer fit either.
        struct stat info {};
        if (fstat(m_tempFd, &info) == 0 && (info.st_mode & 0077) == 0 && info.st_nlink > 0) {
            return true;
        }
        close(m_tempFd);
        m_tempFd = -1;
        m_tempComponents.clear();
        m_tempPath.clear();
    }
    const std::string base = ChooseTempBase();
    if (base == m_options.rootBase && m_uid == 0) {
        const size_t slash = base.find_last_of('/');
        const std::string parent = slash == std::string::npos || slash == 0 ? "/" : base.substr(0, slash);
        if (SafePath::FindRearrangeable(parent, m_uid) ||
            PrivateDirectory::Ensure(base, m_uid) != PrivateDirectory::Check::Ok) {
            return Fail(win32::kAccessDenied);
        }
    } else if (SafePath::FindRearrangeable(base, m_uid)) {
        return Fail(win32::kAccessDenied);
    }
    const std::string name = "kestrel-fwup-" + std::to_string(m_uid);
    const std::string folder = (base == "/" ? "" : base) + "/" + name;
    // A backslash cannot be written in a DOS path; ".." would be refused later.
    const std::optional<DosPath> dos =
        folder.find('\\') == std::string::npos ? DosPath::Parse("C:" + folder) : std::nullopt;
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    FdGuard baseFd(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.Get() < 0) {
        return Fail(win32::kAccessDenied);
    }
    if (mkdirat(baseFd.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(win32::kAccessDenied);
    }
    FdGuard fd(openat(baseFd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != m_uid ||
        (info.st_mode & 0077) != 0) {
        return Fail(win32::kAccessDenied);
    }
    m_tempFd = fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (m_tempFd < 0) {
        return Fail(Win32FromErrno(errno));
    }
    m_tempComponents = dos->Components();
    m_tempPath = "C:" + folder + "/";
    std::replace(m_tempPath.begin(), m_tempPath.end(), '/', '\\');
    return true;
}

std::string LinuxFileSystem::GetTempPath() {
    if (!OpenTempFolder()) {
        return {};
    }
    return m_tempPath;
}

int LinuxFileSystem::OpenForReading(const std::string& dosPath) {
    const std::optional<DosPath> dos = DosPath::Parse(dosPath);
    if (!dos || dos->IsRoot()) {
        SetLastFileError(win32::kInvalidParameter);
        return -1;
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return -1;
    }
    const int fd = OpenBeneath(*where, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        SetLastFileError(MissingOrRefused(*where, errno));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        SetLastFileError(win32::kAccessDenied);
        return -1;
    }
    return fd;
}

std::unique_ptr<IWritableFile> LinuxFileSystem::CreateFile(const std::string& path) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos || dos->IsRoot() || dos->HasTrailingSeparator()) {
        SetLastFileError(win32::kInvalidParameter);
        return nullptr;
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return nullptr;
    }
    if (where->below.empty()) {
        SetLastFileError(win32::kAccessDenied);
        return nullptr;
    }
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        FailOn(*where, errno, WayError(errno));
        return nullptr;
    }
    const std::string name = BaseName(where->below);
    // Replace whatever is there, a planted link included, by a new file:
    // unlink removes the link itself, and O_EXCL|O_NOFOLLOW refuses anything
    // that appears in between.
    if (unlinkat(parent.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        FailOn(*where, errno, errno == EISDIR ? win32::kAccessDenied : Win32FromErrno(errno));
        return nullptr;
    }
    const int fd = openat(parent.Get(), name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, 0600);
    if (fd < 0) {
        FailOn(*where, errno, errno == EEXIST ? win32::kFileExists : Win32FromErrno(errno));
        return nullptr;
    }
    return std::make_unique<LinuxWritableFile>(fd);
}

std::optional<std::vector<uint8_t>> LinuxFileSystem::ReadFile(const std::string& path) {
    FdGuard fd(OpenForReading(path));
    if (fd.Get() < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
        SetLastFileError(Win32FromErrno(errno));
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t count = read(fd.Get(), buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastFileError(Win32FromErrno(errno));
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        data.insert(data.end(), buffer, buffer + count);
    }
    return data;
}

bool LinuxFileSystem::DeleteFile(const std::string& path) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return false;
    }
    if (where->below.empty()) {
        return Fail(win32::kAccessDenied);
    }
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        return Fail(WayError(errno));
    }
    const std::string name = BaseName(where->below);
    struct stat info {};
    if (fstatat(parent.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(EntryError(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return Fail(win32::kAccessDenied);
    }
    if (unlinkat(parent.Get(), name.c_str(), 0) != 0) {
        return FailOn(*where, errno, EntryError(errno));
    }
    return true;
}

bool LinuxFileSystem::CreateDirectory(const std::string& path) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return false;
    }
    if (dos->IsRoot() || where->below.empty()) {
        return Fail(win32::kAlreadyExists);
    }
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        return FailOn(*where, errno, WayError(errno));
    }
    if (mkdirat(parent.Get(), BaseName(where->below).c_str(), 0755) != 0) {
        return FailOn(*where, errno, errno == EEXIST ? win32::kAlreadyExists : Win32FromErrno(errno));
    }
    return true;
}

bool LinuxFileSystem::RemoveDirectory(const std::string& path) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return false;
    }
    if (dos->IsRoot() || where->below.empty()) {
        return Fail(win32::kAccessDenied);
    }
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        return Fail(WayError(errno));
    }
    // A link in the folder's place is not a folder: rmdir refuses it.
    if (unlinkat(parent.Get(), BaseName(where->below).c_str(), AT_REMOVEDIR) != 0) {
        return Fail(errno == EEXIST ? win32::kDirNotEmpty : EntryError(errno));
    }
    return true;
}

bool LinuxFileSystem::MatchesPattern(const std::string& pattern, const std::string& name) {
    // "*.*" is the old spelling of "everything", dotless names included.
    if (pattern == "*.*") {
        return true;
    }
    return MatchFrom(pattern, 0, name, 0);
}

std::optional<std::vector<FindEntry>> LinuxFileSystem::FindFiles(const std::string& pattern) {
    const std::optional<DosPath> dos = DosPath::Parse(pattern);
    if (!dos || dos->IsRoot() || dos->HasTrailingSeparator()) {
        SetLastFileError(win32::kFileNotFound);
        return std::nullopt;
    }
    const DosPath folder = dos->Parent();
    const std::optional<Location> folderWhere = Locate(folder, win32::kPathNotFound);
    if (!folderWhere) {
        return std::nullopt;
    }
    const std::string& last = dos->Components().back();
    std::vector<FindEntry> entries;

    // Links are listed as what they are (never as folders), so a caller that
    // empties a folder tree deletes a link instead of walking through it.
    auto describe = [](const std::string& name, const struct stat& info) {
        FindEntry entry;
        entry.name = name;
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
        return entry;
    };

    if (!HasWildcard(last)) {
        // Listed with its stored spelling, whatever the pattern's.
        const std::optional<Location> entryWhere = Locate(*dos, win32::kPathNotFound);
        if (!entryWhere) {
            return std::nullopt;
        }
        FdGuard parent(OpenParent(*entryWhere));
        if (parent.Get() < 0) {
            SetLastFileError(WayError(errno));
            return std::nullopt;
        }
        const std::string name = BaseName(entryWhere->below);
        struct stat info {};
        if (fstatat(parent.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            SetLastFileError(EntryError(errno));
            return std::nullopt;
        }
        entries.push_back(describe(name, info));
        return entries;
    }

    // The folder itself is reached without links too: a link named like the
    // work folder must not make a clean-up empty the folder it points to.
    FdGuard directoryFd(OpenBeneath(*folderWhere, O_RDONLY | O_DIRECTORY));
    if (directoryFd.Get() < 0) {
        FailOn(*folderWhere, errno, errno == ENOENT || errno == ENOTDIR ? win32::kPathNotFound : Win32FromErrno(errno));
        return std::nullopt;
    }
    const int copy = fcntl(directoryFd.Get(), F_DUPFD_CLOEXEC, 0);
    DIR* directory = copy >= 0 ? fdopendir(copy) : nullptr;
    if (directory == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            close(copy);
        }
        SetLastFileError(Win32FromErrno(error));
        return std::nullopt;
    }
    while (const dirent* item = readdir(directory)) {
        const std::string name = item->d_name;
        const bool dots = name == "." || name == "..";
        // A drive's root has no "." or ".." entries on the system the
        // callers were written for.
        if ((dots && folder.IsRoot()) || !MatchesPattern(last, name)) {
            continue;
        }
        struct stat info {};
        if (fstatat(directoryFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // removed meanwhile
        }
        entries.push_back(describe(name, info));
    }
    closedir(directory);

    std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) {
        const bool aDots = a.name == "." || a.name == "..";
        const bool bDots = b.name == "." || b.name == "..";
        if (aDots != bDots) {
            return aDots;
        }
        return a.name < b.name;
    });
    if (entries.empty()) {
        SetLastFileError(win32::kFileNotFound);
        return std::nullopt;
    }
    return entries;
}

bool LinuxFileSystem::FileExists(const std::string& path) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return false;
    }
    if (where->below.empty()) {
        return true;
    }
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        return Fail(WayError(errno));
    }
    struct stat info {};
    if (fstatat(parent.Get(), BaseName(where->below).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(EntryError(errno));
    }
    return true;
}

bool LinuxFileSystem::GetDiskFreeSpace(const std::string& path, uint64_t& availableToCaller) {
    const std::optional<DosPath> dos = DosPath::Parse(path);
    if (!dos) {
        return Fail(win32::kInvalidParameter);
    }
    const std::optional<Location> where = Locate(*dos, win32::kPathNotFound);
    if (!where) {
        return false;
    }
    FdGuard fd(OpenBeneath(*where, O_PATH));
    struct statvfs info {};
    if (fd.Get() < 0 || fstatvfs(fd.Get(), &info) != 0) {
        // A folder that does not exist yet has no free space to report.
        return Fail(errno == ENOENT || errno == ENOTDIR ? win32::kPathNotFound : Win32FromErrno(errno));
    }
    availableToCaller = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

bool LinuxFileSystem::GetVolumeInformation(const std::string& rootPath) {
    const std::optional<LinuxDrive> drive = ResolveRoot(rootPath);
    if (!drive) {
        return false;
    }
    const bool medium = !drive->backend || drive->backend->MediumPresent();
    struct statvfs info {};
    if (!medium || statvfs(drive->mountPoint.c_str(), &info) != 0) {
        return Fail(win32::kNotReady);
    }
    return true;
}

bool LinuxFileSystem::CopyFile(const std::string& source, const std::string& destination,
                               const CopyProgress& progress) {
    const std::optional<DosPath> destinationDos = DosPath::Parse(destination);
    if (!destinationDos || destinationDos->IsRoot() || destinationDos->HasTrailingSeparator()) {
        return Fail(win32::kInvalidParameter);
    }
    // However the copy fails, the destination's device may be behind it
    // (vfat turns an unreadable disk into missing folders and files, into
    // files that vanish after they were written): its device is asked at
    // the next lookup. The last error stays the copy's.
    bool copied = false;
    const OnScopeExit markOnFailure([&] {
        if (!copied) {
            const uint32_t error = LastFileError();
            NoteFailure(destinationDos->Drive(), EIO);
            SetLastFileError(error);
        }
    });
    FdGuard in(OpenForReading(source));
    if (in.Get() < 0) {
        return false;
    }
    const std::optional<Location> where = Locate(*destinationDos, win32::kPathNotFound);
    if (!where || where->below.empty()) {
        return where ? Fail(win32::kAccessDenied) : false;
    }
    // The folder the file goes into, reached without links: a volume can
    // present a link where System or Update should be.
    FdGuard parent(OpenParent(*where));
    if (parent.Get() < 0) {
        return FailOn(*where, errno, WayError(errno));
    }
    const std::string name = BaseName(where->below);
    struct stat sourceInfo {};
    if (fstat(in.Get(), &sourceInfo) != 0) {
        return Fail(Win32FromErrno(errno));
    }
    struct stat existing {};
    if (fstatat(parent.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(existing, sourceInfo)) {
        // Truncating the destination would destroy the source.
        return Fail(win32::kSharingViolation);
    }

    FdGuard out(openat(parent.Get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        return FailOn(*where, errno, EntryError(errno));
    }
    struct stat written {};
    if (fstat(out.Get(), &written) != 0) {
        return Fail(Win32FromErrno(errno));
    }
    // A failed copy leaves no half file behind, as long as the path still
    // names the file this call wrote.
    auto failAndRemove = [&](uint32_t code) {
        out.Reset();
        struct stat now {};
        if (fstatat(parent.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, written)) {
            unlinkat(parent.Get(), name.c_str(), 0);
        }
        return Fail(code);
    };

    const uint64_t total = static_cast<uint64_t>(sourceInfo.st_size);
    uint64_t transferred = 0;
    if (progress && !progress(0, total)) {
        return failAndRemove(win32::kRequestAborted);
    }
    std::lock_guard<std::mutex> bufferLock(m_copyMutex);
    if (!m_copyBuffer) {
        m_copyBuffer.reset(new uint8_t[m_options.copyChunkSize]);
    }
    uint8_t* const buffer = m_copyBuffer.get();
    for (;;) {
        const ssize_t count = read(in.Get(), buffer, m_options.copyChunkSize);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failAndRemove(Win32FromErrno(errno));
        }
        if (count == 0) {
            break;
        }
        size_t done = 0;
        while (done < static_cast<size_t>(count)) {
            const ssize_t put = write(out.Get(), buffer + done, static_cast<size_t>(count) - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                NoteFailure(where->drive, error);
                return failAndRemove(Win32FromErrno(error));
            }
            done += static_cast<size_t>(put);
        }
        transferred += static_cast<uint64_t>(count);
        if (progress && !progress(transferred, total)) {
            return failAndRemove(win32::kRequestAborted);
        }
    }

    // No fsync here: the data becomes durable with FlushVolume, which every
    // writer calls once after its files and before it tells the recorder to
    // read them. One flush of the volume instead of one per file, which on a
    // recorder is one device cache flush per file.
    if (!out.Reset()) {
        const int error = errno;
        NoteFailure(where->drive, error);
        return failAndRemove(Win32FromErrno(error));
    }

    // The volume may have gone (or been replaced by another at the same
    // place) while the data was being written: the name must still lead to
    // the file written, from the drive's mount point as it is now.
    if (where->drive != 0) {
        bool gone = false;
        const std::optional<LinuxDrive> drive = FindLive(where->drive, gone);
        if (!drive || drive->mountPoint != where->mountPoint) {
            return Fail(win32::kNotReady);
        }
    }
    FdGuard root(where->drive != 0 ? open(where->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    const int base = where->drive != 0 ? root.Get() : where->base;
    FdGuard after(base >= 0 ? SafePath::OpenBeneath(base, where->below, O_PATH, 0, m_options.useOpenat2) : -1);
    struct stat now {};
    if (after.Get() < 0 || fstat(after.Get(), &now) != 0 || !SameFile(now, written)) {
        return Fail(win32::kNotReady);
    }
    copied = true;
    return true;
}

bool LinuxFileSystem::FlushVolume(const std::string& rootPath) {
    // A flush ends a batch of writes: the volume goes to the recorder, which
    // changes its folders itself, and what is left to do (clean-up) uses
    // names as they were made. The folder listings kept for the writes go,
    // and their kernel watches with them, long before the exit would have
    // to wait for them to be taken down.
    m_names.Forget();
    const std::optional<LinuxDrive> drive = ResolveRoot(rootPath);
    if (!drive) {
        return false;
    }
    FdGuard fd(open(drive->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return Fail(win32::kNotReady);
    }
    if (syncfs(fd.Get()) != 0) {
        const int error = errno;
        NoteFailure(drive->letter, error);
        return Fail(Win32FromErrno(error));
    }
    // syncfs writes and waits for every file's data and the folders' blocks
    // (and reports the writeback errors of the copies) but, on vfat, sends
    // the device no flush; an fsync does, and on a journalling filesystem it
    // commits. One for the volume covers everything written before it.
    if (fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        NoteFailure(drive->letter, error);
        return Fail(Win32FromErrno(error));
    }
    return true;
}

uint32_t LinuxFileSystem::GetLogicalDrives() { return m_drives.GetLogicalDrives(); }

DriveType LinuxFileSystem::GetDriveType(const std::string& rootPath) {
    const std::optional<DosPath> path = DosPath::Parse(rootPath);
    if (!path) {
        return DriveType::Unknown;
    }
    if (!path->IsRoot()) {
        return DriveType::NoRootDir;
    }
    bool gone = false;
    const std::optional<LinuxDrive> drive = FindLive(path->Drive(), gone);
    return drive ? drive->type : DriveType::NoRootDir;
}

} // namespace kfw
