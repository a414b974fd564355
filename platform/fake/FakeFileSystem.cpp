/*
 * Models drives and a flat map of nodes keyed by an upper-cased "X:\A\B" path, where each node
 * holds its path in the given case, a directory flag and the file bytes. Every public call takes
 * one mutex, parses the path, checks the injected failure rules, then checks the tree, sets a
 * per-thread last error on failure and appends a Record to the log. Because keys sort as strings,
 * all nodes below a folder form one contiguous range, found with lower_bound on the folder key
 * plus a backslash. Free space is a drive's capacity minus the sizes of all its files. CopyFile
 * releases the lock between its steps so that hooks and progress callbacks can call back in.
 */
#include "platform/fake/FakeFileSystem.h"

#include <algorithm>
#include <cctype>

namespace kfw {

namespace {

// Kept per thread, so LastError returns what the calling thread's latest failure set; calls that
// succeed do not reset it.
thread_local uint32_t t_lastError = win32::kSuccess;

// Upper-cases byte by byte; keys built with it make lookups ignore case.
std::string Upper(const std::string& text) {
    std::string result;
    for (char c : text) {
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// Matches pattern[p..] against name[n..] recursively, ignoring case: '?' takes exactly one
// character and '*' tries every split from n to the end. For "*.TXT" against "a.txt", '*' first
// tries k=0 and fails at '.' versus 'a', then tries k=1, where ".TXT" matches ".txt".
bool Matches(const std::string& pattern, size_t p, const std::string& name, size_t n) {
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            for (size_t k = n; k <= name.size(); ++k) {
                if (Matches(pattern, p + 1, name, k)) {
                    return true;
                }
            }
            return false;
        }
        if (n >= name.size() || (pattern[p] != '?' && std::toupper(static_cast<unsigned char>(pattern[p])) !=
                                                          std::toupper(static_cast<unsigned char>(name[n])))) {
            return false;
        }
        ++p;
        ++n;
    }
    // Once the pattern is used up the name must be too, so "a?" rejects "abc".
    return n == name.size();
}

} // namespace

// A path split into its upper-case drive letter and its non-empty components, with trailing set
// when the input ended in a separator.
struct FakeFileSystem::Parsed {
    char drive = 0;
    std::vector<std::string> parts;
    bool trailing = false;

    bool IsRoot() const { return parts.empty(); }
    // Upper-cases the components for lookup, so "c:\Temp\log.txt" gives "C:\TEMP\LOG.TXT"; the
    // drive is already upper-case from Parse, and Display keeps the given case.
    std::string Key() const {
        std::string key{drive, ':'};
        for (const std::string& part : parts) {
            key += '\\' + Upper(part);
        }
        return key;
    }
    std::string Display() const {
        std::string path{drive, ':'};
        for (const std::string& part : parts) {
            path += '\\' + part;
        }
        return path;
    }
    // The parent of the root is the root itself, and callers test for that with IsRoot.
    Parsed Parent() const {
        Parsed parent = *this;
        if (!parent.parts.empty()) {
            parent.parts.pop_back();
        }
        return parent;
    }
};

// A file open for writing; it writes straight into the node.
class FakeFileSystem::File : public IWritableFile {
public:
    // Holds the node key rather than the node, so each Write looks the node up again and sees a
    // removed drive or a deleted file.
    File(FakeFileSystem& owner, std::string key) : m_owner(owner), m_key(std::move(key)) {}
    bool Write(const void* data, size_t size, size_t& written) override {
        if (m_closed) {
            written = 0;
            t_lastError = win32::kInvalidHandle;
            return false;
        }
        return m_owner.WriteToFile(m_key, static_cast<const uint8_t*>(data), size, written);
    }
    // Only marks the file closed, since the bytes are already in the node; later writes fail with
    // kInvalidHandle.
    bool Close() override {
        m_closed = true;
        return true;
    }

private:
    FakeFileSystem& m_owner;
    std::string m_key;
    bool m_closed = false;
};

// Every instance starts with a fixed 1 GiB drive C holding C:\Temp, which is also the temp path.
FakeFileSystem::FakeFileSystem() {
    AddDrive('C', DriveType::Fixed, 1ull << 30);
    AddFolder("C:\\Temp");
    m_tempPath = "C:\\Temp\\";
}

FakeFileSystem::~FakeFileSystem() = default;

// Accepts "X:" followed by nothing or by a path that starts with either slash. Both slashes
// separate components, empty and "." components are dropped, and any ".." or embedded NUL rejects
// the path. "c:/Temp//./a\" gives drive 'C', parts {Temp, a}, trailing true, while "C:foo" is
// rejected.
std::optional<FakeFileSystem::Parsed> FakeFileSystem::Parse(const std::string& path) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])) ||
        path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    Parsed parsed;
    parsed.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const std::string rest = path.substr(2);
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') {
        return std::nullopt;
    }
    parsed.trailing = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    std::string part;
    // Runs one step past the end so the last component is flushed without a closing separator.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            if (part == "..") {
                return std::nullopt;
            }
            if (!part.empty() && part != ".") {
                parsed.parts.push_back(part);
            }
            part.clear();
        } else {
            part += rest[i];
        }
    }
    return parsed;
}

// Returns false so callers can write return Fail(...).
bool FakeFileSystem::Fail(uint32_t error) {
    t_lastError = error;
    return false;
}

uint32_t FakeFileSystem::LastError() { return t_lastError; }

// Every count rule for this operation that has calls left is counted down, even after one has
// fired, and the first to reach zero supplies the error. Path rules are checked only when no count
// rule fired: an empty key matches any path, and any other key must equal one of the keys passed
// in. FailNthCall(ReadFile, 2, e) lets the first read through and fails the second.
bool FakeFileSystem::Injected(Operation operation, const std::vector<std::string>& keys, uint32_t& error) {
    bool failed = false;
    for (CountFailure& rule : m_countFailures) {
        if (rule.operation == operation && rule.remaining > 0 && --rule.remaining == 0 && !failed) {
            failed = true;
            error = rule.error;
        }
    }
    for (const PathFailure& rule : m_pathFailures) {
        if (failed || rule.operation != operation) {
            continue;
        }
        if (rule.key.empty() || std::find(keys.begin(), keys.end(), rule.key) != keys.end()) {
            failed = true;
            error = rule.error;
        }
    }
    return failed;
}

// The error is taken from the thread's last error, so each failing path must call Fail before Log.
void FakeFileSystem::Log(Operation operation, const std::string& path, const std::string& destination, bool result) {
    m_records.push_back(Record{operation, path, destination, result, result ? win32::kSuccess : t_lastError});
}

// A path just under the root needs only its drive; a deeper path needs an existing directory node
// as its parent.
bool FakeFileSystem::ParentExists(const Parsed& path) const {
    const Parsed parent = path.Parent();
    if (parent.IsRoot()) {
        return m_drives.count(path.drive) != 0;
    }
    const auto found = m_nodes.find(parent.Key());
    return found != m_nodes.end() && found->second.isDirectory;
}

// A missing last component under an existing parent gives kFileNotFound; a missing or
// non-directory parent gives kPathNotFound.
uint32_t FakeFileSystem::MissingError(const Parsed& path) const {
    return ParentExists(path) ? win32::kFileNotFound : win32::kPathNotFound;
}

// Every key of a drive starts with "X:", so a scan from lower_bound while the first two characters
// match visits all its nodes; directories have empty data and add nothing.
uint64_t FakeFileSystem::UsedBytesLocked(char letter) const {
    const std::string prefix{letter, ':'};
    uint64_t used = 0;
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, 2, prefix) == 0; ++it) {
        used += it->second.data.size();
    }
    return used;
}

uint64_t FakeFileSystem::FreeBytesLocked(char letter) const {
    const auto drive = m_drives.find(letter);
    if (drive == m_drives.end()) {
        return 0;
    }
    const uint64_t used = UsedBytesLocked(letter);
    // Clamped at zero, because AddFile ignores capacity and can push usage above it.
    return drive->second.capacity > used ? drive->second.capacity - used : 0;
}

// Creates each missing folder along the path, and the last component too when asked; try_emplace
// leaves an existing file or folder untouched. For "C:\a\b\c.txt" with includingLast false it
// ensures C:\A and C:\A\B.
void FakeFileSystem::EnsureFoldersLocked(const Parsed& path, bool includingLast) {
    Parsed walk;
    walk.drive = path.drive;
    const size_t count = includingLast ? path.parts.size() : (path.parts.empty() ? 0 : path.parts.size() - 1);
    for (size_t i = 0; i < count; ++i) {
        walk.parts.push_back(path.parts[i]);
        m_nodes.try_emplace(walk.Key(), Node{walk.Display(), true, {}});
    }
}

// Appends as much as the drive has room for, and a short write fails with kDiskFull while written
// holds the bytes taken: 10 bytes free and a 16-byte write stores 10 and returns false. An
// injected Write failure stores nothing.
bool FakeFileSystem::WriteToFile(const std::string& key, const uint8_t* data, size_t size, size_t& written) {
    std::lock_guard<std::mutex> lock(m_mutex);
    written = 0;
    const auto node = m_nodes.find(key);
    uint32_t error = win32::kSuccess;
    bool ok = false;
    if (Injected(Operation::Write, {key}, error)) {
        Fail(error);
    } else if (node == m_nodes.end() || m_drives.count(key[0]) == 0) {
        Fail(win32::kNotReady); // the drive went away under the open file
    } else {
        const uint64_t room = FreeBytesLocked(key[0]);
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(room, size));
        node->second.data.insert(node->second.data.end(), data, data + taken);
        written = taken;
        ok = taken == size;
        if (!ok) {
            Fail(win32::kDiskFull);
        }
    }
    // Logs the node's display path while the node exists, otherwise the raw key.
    Log(Operation::Write, node != m_nodes.end() ? node->second.path : key, {}, ok);
    return ok;
}

std::string FakeFileSystem::GetTempPath() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tempPath;
}

// Roots and paths ending in a separator are rejected before any rule is checked, so an injected
// rule cannot change that error. An existing file is truncated to empty, and a directory at the
// path is refused.
std::unique_ptr<IWritableFile> FakeFileSystem::CreateFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    std::unique_ptr<IWritableFile> file;
    uint32_t error = win32::kSuccess;
    if (!parsed || parsed->IsRoot() || parsed->trailing) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::CreateFile, {parsed->Key()}, error)) {
        Fail(error);
    } else if (!ParentExists(*parsed)) {
        Fail(win32::kPathNotFound);
    } else {
        const auto existing = m_nodes.find(parsed->Key());
        if (existing != m_nodes.end() && existing->second.isDirectory) {
            Fail(win32::kAccessDenied);
        } else {
            if (existing != m_nodes.end()) {
                existing->second.data.clear();
            } else {
                m_nodes.emplace(parsed->Key(), Node{parsed->Display(), false, {}});
            }
            file = std::make_unique<File>(*this, parsed->Key());
        }
    }
    Log(Operation::CreateFile, path, {}, file != nullptr);
    return file;
}

// Returns a copy of the bytes; a root has no node and so reports kFileNotFound when its drive
// exists.
std::optional<std::vector<uint8_t>> FakeFileSystem::ReadFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    std::optional<std::vector<uint8_t>> data;
    uint32_t error = win32::kSuccess;
    if (!parsed) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::ReadFile, {parsed->Key()}, error)) {
        Fail(error);
    } else {
        const auto found = m_nodes.find(parsed->Key());
        if (found == m_nodes.end()) {
            Fail(MissingError(*parsed));
        } else if (found->second.isDirectory) {
            Fail(win32::kAccessDenied);
        } else {
            data = found->second.data;
        }
    }
    Log(Operation::ReadFile, path, {}, data.has_value());
    return data;
}

// Deletes files only; a directory gives kAccessDenied and has to go through RemoveDirectory.
bool FakeFileSystem::DeleteFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed || parsed->IsRoot()) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::DeleteFile, {parsed->Key()}, error)) {
        Fail(error);
    } else {
        const auto found = m_nodes.find(parsed->Key());
        if (found == m_nodes.end()) {
            Fail(MissingError(*parsed));
        } else if (found->second.isDirectory) {
            Fail(win32::kAccessDenied);
        } else {
            m_nodes.erase(found);
            ok = true;
        }
    }
    Log(Operation::DeleteFile, path, {}, ok);
    return ok;
}

// The order of the checks chooses the error: an unknown drive gives path-not-found, a root or any
// existing node gives already-exists, and a missing parent gives path-not-found. Each call creates
// one level only.
bool FakeFileSystem::CreateDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::CreateDirectory, {parsed->Key()}, error)) {
        Fail(error);
    } else if (m_drives.count(parsed->drive) == 0) {
        Fail(win32::kPathNotFound);
    } else if (parsed->IsRoot() || m_nodes.count(parsed->Key()) != 0) {
        Fail(win32::kAlreadyExists);
    } else if (!ParentExists(*parsed)) {
        Fail(win32::kPathNotFound);
    } else {
        m_nodes.emplace(parsed->Key(), Node{parsed->Display(), true, {}});
        ok = true;
    }
    Log(Operation::CreateDirectory, path, {}, ok);
    return ok;
}

// A folder counts as empty when no key starts with its key plus a backslash, and lower_bound lands
// on the first such key if there is one. A file given here is an invalid parameter.
bool FakeFileSystem::RemoveDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::RemoveDirectory, {parsed->Key()}, error)) {
        Fail(error);
    } else if (parsed->IsRoot()) {
        Fail(win32::kAccessDenied);
    } else {
        const auto found = m_nodes.find(parsed->Key());
        const std::string childPrefix = parsed->Key() + "\\";
        const auto child = m_nodes.lower_bound(childPrefix);
        if (found == m_nodes.end()) {
            Fail(MissingError(*parsed));
        } else if (!found->second.isDirectory) {
            Fail(win32::kInvalidParameter);
        } else if (child != m_nodes.end() && child->first.compare(0, childPrefix.size(), childPrefix) == 0) {
            Fail(win32::kDirNotEmpty);
        } else {
            m_nodes.erase(found);
            ok = true;
        }
    }
    Log(Operation::RemoveDirectory, path, {}, ok);
    return ok;
}

// Lists the direct children of the pattern's folder whose names match its last component; outside
// the root, "." and ".." come first when they match. "*.*" is treated as match-all, so names with
// no dot such as "README" are listed too. An empty result fails with kFileNotFound, and so do
// malformed, root and trailing-separator patterns.
std::optional<std::vector<FindEntry>> FakeFileSystem::FindFiles(const std::string& pattern) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(pattern);
    std::optional<std::vector<FindEntry>> result;
    uint32_t error = win32::kSuccess;
    if (!parsed || parsed->IsRoot() || parsed->trailing) {
        Fail(win32::kFileNotFound);
    } else if (Injected(Operation::FindFiles, {parsed->Key()}, error)) {
        Fail(error);
    } else if (!ParentExists(*parsed)) {
        Fail(win32::kPathNotFound);
    } else {
        const Parsed folder = parsed->Parent();
        const std::string last = parsed->parts.back();
        std::vector<FindEntry> entries;
        if (!folder.IsRoot()) {
            for (const char* dots : {".", ".."}) {
                if (last == "*" || last == "*.*" || Matches(last, 0, dots, 0)) {
                    entries.push_back(FindEntry{dots, true, 0});
                }
            }
        }
        const std::string childPrefix = folder.Key() + "\\";
        for (auto it = m_nodes.lower_bound(childPrefix);
             it != m_nodes.end() && it->first.compare(0, childPrefix.size(), childPrefix) == 0; ++it) {
            if (it->first.find('\\', childPrefix.size()) != std::string::npos) {
                continue; // deeper down
            }
            // The name is taken from the display path so entries keep their given case, while the
            // match ignores case.
            const std::string name = it->second.path.substr(it->second.path.rfind('\\') + 1);
            if (last == "*.*" || Matches(last, 0, name, 0)) {
                entries.push_back(FindEntry{name, it->second.isDirectory, it->second.data.size()});
            }
        }
        if (entries.empty()) {
            Fail(win32::kFileNotFound);
        } else {
            result = std::move(entries);
        }
    }
    Log(Operation::FindFiles, pattern, {}, result.has_value());
    return result;
}

// Unlike the logged operations, this call checks no injected rules and writes no Record, and it
// answers true for files and folders alike.
bool FakeFileSystem::FileExists(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (!parsed) {
        return Fail(win32::kInvalidParameter);
    }
    if (parsed->IsRoot() ? m_drives.count(parsed->drive) != 0 : m_nodes.count(parsed->Key()) != 0) {
        return true;
    }
    return Fail(MissingError(*parsed));
}

// A value set with SetReportedFreeSpace replaces the computed one in the answer, but writes and
// copies are still limited by the computed space.
bool FakeFileSystem::GetDiskFreeSpace(const std::string& path, uint64_t& availableToCaller) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::GetDiskFreeSpace, {parsed->Key()}, error)) {
        Fail(error);
    } else if (m_drives.count(parsed->drive) == 0 || (!parsed->IsRoot() && m_nodes.count(parsed->Key()) == 0)) {
        Fail(win32::kPathNotFound); // a folder that does not exist yet has no free space
    } else {
        const Drive& drive = m_drives.at(parsed->drive);
        availableToCaller = drive.reportedFree ? *drive.reportedFree : FreeBytesLocked(parsed->drive);
        ok = true;
    }
    Log(Operation::GetDiskFreeSpace, path, {}, ok);
    return ok;
}

// Fails with kNotReady when the drive is absent, or with the drive's own error after
// SetVolumeAnswers turned answers off.
bool FakeFileSystem::GetVolumeInformation(const std::string& rootPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(rootPath);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed || !parsed->IsRoot()) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::GetVolumeInformation, {parsed->Key()}, error)) {
        Fail(error);
    } else if (m_drives.count(parsed->drive) == 0) {
        Fail(win32::kNotReady);
    } else if (!m_drives.at(parsed->drive).volumeAnswers) {
        Fail(m_drives.at(parsed->drive).volumeError);
    } else {
        ok = true;
    }
    Log(Operation::GetVolumeInformation, rootPath, {}, ok);
    return ok;
}

// Runs in three phases: validation and a copy of the source bytes under the lock, then progress
// callbacks and hook calls with the lock released, then a locked step that stores the data. The
// hook is read once at the start, so one set during the copy is not used. Between phases a hook
// may remove the drive or change nodes, and only the drive's presence is checked again before
// storing.
bool FakeFileSystem::CopyFile(const std::string& source, const std::string& destination, const CopyProgress& progress) {
    CopyHook hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_copyHook;
    }
    if (hook) {
        // Before fires ahead of any validation, so it also runs for copies that then fail.
        hook(CopyMoment::Before, source, destination);
    }

    std::vector<uint8_t> data;
    std::string destinationKey;
    std::string destinationDisplay;
    char destinationDrive = 0;
    int chunks = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::optional<Parsed> from = Parse(source);
        const std::optional<Parsed> to = Parse(destination);
        uint32_t error = win32::kSuccess;
        bool ok = false;
        if (!from || !to || to->IsRoot() || to->trailing) {
            Fail(win32::kInvalidParameter);
        } else if (Injected(Operation::CopyFile, {from->Key(), to->Key()}, error)) {
            Fail(error);
        } else if (m_nodes.count(from->Key()) == 0 || m_nodes.at(from->Key()).isDirectory) {
            // A missing source gives file-not-found or path-not-found depending on its parent; a
            // folder as source gives kAccessDenied.
            Fail(m_nodes.count(from->Key()) == 0 ? MissingError(*from) : win32::kAccessDenied);
        } else if (!ParentExists(*to)) {
            Fail(win32::kPathNotFound);
        } else if (m_nodes.count(to->Key()) != 0 && m_nodes.at(to->Key()).isDirectory) {
            Fail(win32::kAccessDenied);
        } else {
            data = m_nodes.at(from->Key()).data;
            const auto existing = m_nodes.find(to->Key());
            const uint64_t replaced = existing != m_nodes.end() ? existing->second.data.size() : 0;
            // The destination's current bytes count as free because they will be replaced: with
            // 100 free and 40 in the old destination, a 130-byte source fits.
            if (FreeBytesLocked(to->drive) + replaced < data.size()) {
                Fail(win32::kDiskFull);
            } else {
                ok = true;
                destinationKey = to->Key();
                destinationDisplay = existing != m_nodes.end() ? existing->second.path : to->Display();
                destinationDrive = to->drive;
                chunks = m_copyChunks;
            }
        }
        if (!ok) {
            // Failures found before any data moves are logged once and return without calling
            // progress or the After hook.
            Log(Operation::CopyFile, source, destination, false);
            return false;
        }
    }

    const uint64_t total = data.size();
    // Progress gets the bytes done so far and the total, starting with 0, and a false return
    // cancels the copy; with 3 chunks and 100 bytes it sees 0, 33, 66, 100.
    bool ok = !progress || progress(0, total);
    for (int chunk = 1; ok && chunk <= chunks; ++chunk) {
        // Fires before each chunk after the first, so chunks minus one times when nothing cancels.
        if (chunk > 1 && hook) {
            hook(CopyMoment::BetweenChunks, source, destination);
        }
        ok = !progress || progress(total * static_cast<uint64_t>(chunk) / static_cast<uint64_t>(chunks), total);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ok) {
            Fail(win32::kRequestAborted);
        } else if (m_drives.count(destinationDrive) == 0) {
            ok = Fail(win32::kNotReady); // pulled out during the copy
        } else {
            // Replaces or creates the node in one step; nothing is stored before this point, so a
            // cancelled or failed copy leaves the destination as it was.
            m_nodes[destinationKey] = Node{destinationDisplay, false, std::move(data)};
        }
        Log(Operation::CopyFile, source, destination, ok);
    }
    if (ok && hook) {
        hook(CopyMoment::After, source, destination);
    }
    return ok;
}

// Succeeds for the root of any present drive; no data is held back to flush.
bool FakeFileSystem::FlushVolume(const std::string& rootPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(rootPath);
    bool ok = false;
    uint32_t error = win32::kSuccess;
    if (!parsed || !parsed->IsRoot()) {
        Fail(win32::kInvalidParameter);
    } else if (Injected(Operation::FlushVolume, {parsed->Key()}, error)) {
        Fail(error);
    } else if (m_drives.count(parsed->drive) == 0) {
        Fail(win32::kNotReady);
    } else {
        ok = true;
    }
    Log(Operation::FlushVolume, rootPath, {}, ok);
    return ok;
}

// Bit 0 is A, bit 1 is B and so on, so drive C alone gives 0x4.
uint32_t FakeFileSystem::GetLogicalDrives() {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t mask = 0;
    for (const auto& [letter, drive] : m_drives) {
        mask |= 1u << (letter - 'A');
    }
    return mask;
}

// An unparseable path gives Unknown; a non-root path or an absent drive gives NoRootDir.
DriveType FakeFileSystem::GetDriveType(const std::string& rootPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(rootPath);
    if (!parsed) {
        return DriveType::Unknown;
    }
    const auto drive = m_drives.find(parsed->drive);
    if (!parsed->IsRoot() || drive == m_drives.end()) {
        return DriveType::NoRootDir;
    }
    return drive->second.type;
}

// Assigning a freshly built Drive replaces all earlier settings for that letter, while its files
// stay because nodes are held separately.
void FakeFileSystem::AddDrive(char letter, DriveType type, uint64_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    Drive drive;
    drive.type = type;
    drive.capacity = capacity;
    m_drives[upper] = drive;
}

// Drops the drive and every node on it, so open files then fail with kNotReady and copies in
// progress fail before storing.
void FakeFileSystem::RemoveDrive(char letter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    m_drives.erase(upper);
    const std::string prefix{upper, ':'};
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, 2, prefix) == 0;) {
        it = m_nodes.erase(it);
    }
}

bool FakeFileSystem::HasDrive(char letter) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_drives.count(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) != 0;
}

// Sets capacity so that free space equals the bytes asked for at current usage: 300 used and 100
// asked gives capacity 400. Later writes then use up free space as usual, and unknown letters are
// ignored.
void FakeFileSystem::SetFreeSpace(char letter, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const auto drive = m_drives.find(upper);
    if (drive != m_drives.end()) {
        drive->second.capacity = UsedBytesLocked(upper) + bytes;
    }
}

// std::nullopt goes back to reporting the computed free space.
void FakeFileSystem::SetReportedFreeSpace(char letter, std::optional<uint64_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto drive = m_drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (drive != m_drives.end()) {
        drive->second.reportedFree = bytes;
    }
}

void FakeFileSystem::SetVolumeAnswers(char letter, bool answers, uint32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto drive = m_drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    if (drive != m_drives.end()) {
        drive->second.volumeAnswers = answers;
        drive->second.volumeError = error;
    }
}

void FakeFileSystem::SetTempPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tempPath = std::move(path);
}

// Test setup: creates missing parent folders and overwrites any node at the path, even a folder.
// It is neither checked against free space nor logged, and does nothing for malformed paths, roots
// or absent drives.
void FakeFileSystem::AddFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (!parsed || parsed->IsRoot() || m_drives.count(parsed->drive) == 0) {
        return;
    }
    EnsureFoldersLocked(*parsed, false);
    m_nodes[parsed->Key()] = Node{parsed->Display(), false, data};
}

void FakeFileSystem::AddFile(const std::string& path, const std::string& text) {
    AddFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Creates the folder and every missing ancestor, leaving existing nodes alone.
void FakeFileSystem::AddFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (parsed && m_drives.count(parsed->drive) != 0) {
        EnsureFoldersLocked(*parsed, true);
    }
}

// Same answer as FileExists, but no last error is set.
bool FakeFileSystem::Exists(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (!parsed) {
        return false;
    }
    return parsed->IsRoot() ? m_drives.count(parsed->drive) != 0 : m_nodes.count(parsed->Key()) != 0;
}

bool FakeFileSystem::IsFolder(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (!parsed) {
        return false;
    }
    if (parsed->IsRoot()) {
        return m_drives.count(parsed->drive) != 0;
    }
    const auto found = m_nodes.find(parsed->Key());
    return found != m_nodes.end() && found->second.isDirectory;
}

std::optional<std::vector<uint8_t>> FakeFileSystem::Contents(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::optional<Parsed> parsed = Parse(path);
    if (!parsed) {
        return std::nullopt;
    }
    const auto found = m_nodes.find(parsed->Key());
    if (found == m_nodes.end() || found->second.isDirectory) {
        return std::nullopt;
    }
    return found->second.data;
}

// Lists every file at any depth below the folder, in key order, by display path; folders are left
// out.
std::vector<std::string> FakeFileSystem::FilesUnder(const std::string& folder) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> files;
    const std::optional<Parsed> parsed = Parse(folder);
    if (!parsed) {
        return files;
    }
    const std::string prefix = parsed->Key() + "\\";
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (!it->second.isDirectory) {
            files.push_back(it->second.path);
        }
    }
    return files;
}

uint64_t FakeFileSystem::UsedBytes(char letter) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return UsedBytesLocked(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

// An empty path makes a rule that fails every call of that operation, and an unparseable path is
// stored upper-cased as given. Path rules keep firing on every matching call until ClearFailures.
void FakeFileSystem::FailOperation(Operation operation, const std::string& path, uint32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string key;
    if (!path.empty()) {
        const std::optional<Parsed> parsed = Parse(path);
        key = parsed ? parsed->Key() : Upper(path);
    }
    m_pathFailures.push_back(PathFailure{operation, key, error});
}

// Fails the nth matching call counted from now; an n below 1 never fires.
void FakeFileSystem::FailNthCall(Operation operation, int n, uint32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_countFailures.push_back(CountFailure{operation, n, error});
}

void FakeFileSystem::ClearFailures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pathFailures.clear();
    m_countFailures.clear();
}

void FakeFileSystem::SetCopyHook(CopyHook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_copyHook = std::move(hook);
}

// At least one chunk, so progress is always called with the full total.
void FakeFileSystem::SetCopyChunks(int chunks) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_copyChunks = std::max(1, chunks);
}

std::vector<FakeFileSystem::Record> FakeFileSystem::Operations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

// Filters the log while keeping its order.
std::vector<FakeFileSystem::Record> FakeFileSystem::Operations(Operation operation) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Record> records;
    for (const Record& record : m_records) {
        if (record.operation == operation) {
            records.push_back(record);
        }
    }
    return records;
}

void FakeFileSystem::ClearOperations() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

} // namespace kfw
