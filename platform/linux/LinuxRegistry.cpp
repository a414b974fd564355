/*
 * Keeps each registry hive as a text file: a header line, then tab-separated K lines for keys and
 * V lines for values, with special bytes percent-escaped. Readers load the whole file without
 * locking; Store replaces it by rename, so a reader sees either the old or the new contents. Every
 * change goes through Modify, which checks the folder, flocks a sidecar .lock file with bounded
 * retries, loads, applies the change and writes through a temporary name. Key maps compare
 * caselessly.
 */
#include "platform/linux/LinuxRegistry.h"

#include "platform/IClock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kfw {
namespace {

// Parse requires exactly this as the first line.
constexpr std::string_view kHeader = "kestrel-fwup registry 1";

std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // '%' is escaped so Unescape can reverse everything, and every byte below 0x20 is escaped
        // so a value never splits a cell or a line; e.g. "a<tab>b" becomes "a%09b".
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        // Only the uppercase digits Escape writes are accepted; a '%' followed by fewer than two
        // characters, as in a trailing "%4", rejects the whole text.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = digit(text[i + 1]);
        const int lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Always returns at least one cell: an empty line gives one empty cell, and "K" followed by a tab
// gives "K" and an empty cell.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            cells.push_back(line.substr(start));
            return cells;
        }
        cells.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// A key path names its parent by everything before the last backslash.
bool IsChildOf(const std::string& key, const std::string& parent) {
    // Any deeper key counts, not only a direct child: with parent "A\B", "a\b\C\D" matches
    // caselessly, while "A\BC" does not because its next character is not a backslash.
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           strncasecmp(key.c_str(), parent.c_str(), parent.size()) == 0;
}

bool ValidKey(const std::string& key) {
    // Rejects empty components: a leading or trailing backslash, or two in a row as in A\\B.
    if (key.empty() || key.front() == '\\' || key.back() == '\\')
        return false;
    return key.find("\\\\") == std::string::npos;
}

// The folder holding a hive: a real directory (not a link), owned by the
// expected user, writable by nobody else.
bool OwnedPrivately(const std::string& dir, uid_t owner) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Group and other write bits must be clear; others may still read.
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeFolders(const std::string& dir) {
    // Parents are created as needed, each private to its creator.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

} // namespace

bool LinuxRegistry::Caseless::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

LinuxRegistry::LinuxRegistry(Locations locations, IClock* clock) : locations_(std::move(locations)), clock_(clock) {}

LinuxRegistry::Locations LinuxRegistry::DefaultLocations() {
    Locations where;
    // An override puts both hives in one folder that must belong to the effective user, since
    // systemOwnedByRoot is cleared.
    if (const char* dir = std::getenv("KFW_REGISTRY_DIR"); dir && *dir) {
        where.systemDir = dir;
        where.userDir = dir;
        where.systemOwnedByRoot = false;
        return where;
    }
    where.systemDir = "/var/lib/kestrel-fwup/registry";
    // Only absolute values are used; with neither set, userDir stays empty, so the CurrentUser
    // hive has no path and FolderUsable refuses it.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        where.userDir = std::string(config) + "/kestrel-fwup";
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        where.userDir = std::string(home) + "/.config/kestrel-fwup";
    return where;
}

std::string LinuxRegistry::HivePath(RegistryHive hive) const {
    switch (hive) {
    case RegistryHive::ClassesRoot: return locations_.systemDir + "/classes-root.reg";
    case RegistryHive::LocalMachine: return locations_.systemDir + "/local-machine.reg";
    case RegistryHive::CurrentUser:
        return locations_.userDir.empty() ? std::string() : locations_.userDir + "/current-user.reg";
    }
    return {};
}

bool LinuxRegistry::FolderUsable(RegistryHive hive, bool create) const {
    const bool system = hive != RegistryHive::CurrentUser;
    const std::string& dir = system ? locations_.systemDir : locations_.userDir;
    if (dir.empty() || dir.front() != '/')
        return false;
    // System hives must be root's. A folder is only created when it would be the caller's own, so
    // a non-root process never creates the root-owned system folder.
    const uid_t owner = (system && locations_.systemOwnedByRoot) ? 0 : geteuid();
    if (create && owner == geteuid() && !MakeFolders(dir))
        return false;
    return OwnedPrivately(dir, owner);
}

std::string LinuxRegistry::Serialize(const Hive& hive) {
    std::string text(kHeader);
    text += '\n';
    // Each key's K line comes before its V lines, as Parse requires; a key A with value x=1 gives
    // "K<tab>A" then "V<tab>A<tab>x<tab>1", each ending in a line break.
    for (const auto& [key, values] : hive) {
        text += "K\t" + Escape(key) + '\n';
        for (const auto& [name, value] : values)
            text += "V\t" + Escape(key) + '\t' + Escape(name) + '\t' + Escape(value) + '\n';
    }
    return text;
}

std::optional<LinuxRegistry::Hive> LinuxRegistry::Parse(const std::string& text) {
    Hive hive;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt; // a store always ends with a line break
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (first) {
            if (line != kHeader)
                return std::nullopt;
            first = false;
            continue;
        }
        const auto cells = SplitTabs(line);
        if (cells.size() == 2 && cells[0] == "K") {
            auto key = Unescape(cells[1]);
            if (!key || !ValidKey(*key))
                return std::nullopt;
            // Declares the key with an empty value map, so a key with no values survives a round
            // trip.
            hive[*key];
        } else if (cells.size() == 4 && cells[0] == "V") {
            auto key = Unescape(cells[1]);
            auto name = Unescape(cells[2]);
            auto value = Unescape(cells[3]);
            // A V line for a key without an earlier K line makes the whole text invalid.
            if (!key || !name || !value || hive.find(*key) == hive.end())
                return std::nullopt;
            hive[*key][*name] = *value;
        } else {
            return std::nullopt;
        }
    }
    if (first)
        return std::nullopt;
    return hive;
}

// Salvages what it can: the header and bad lines are skipped, a V line adds its key even without a
// K line, and an unfinished last line is dropped.
LinuxRegistry::Hive LinuxRegistry::ParseGoodLines(const std::string& text) {
    Hive hive;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a line cut short is not trusted
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const auto cells = SplitTabs(line);
        if (cells.size() == 2 && cells[0] == "K") {
            if (auto key = Unescape(cells[1]); key && ValidKey(*key))
                hive[*key];
        } else if (cells.size() == 4 && cells[0] == "V") {
            auto key = Unescape(cells[1]);
            auto name = Unescape(cells[2]);
            auto value = Unescape(cells[3]);
            if (key && name && value && ValidKey(*key))
                hive[*key][*name] = *value;
        }
    }
    return hive;
}

// Any read failure is reported as an empty hive.
LinuxRegistry::Hive LinuxRegistry::Load(RegistryHive hive) const { return LoadForWriting(hive).value_or(Hive{}); }

std::optional<LinuxRegistry::Hive> LinuxRegistry::LoadForWriting(RegistryHive hive) const {
    if (!FolderUsable(hive, false))
        return Hive{};
    // Non-blocking: a FIFO in the store's place must not stall the open.
    const int fd = open(HivePath(hive).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::optional<Hive>(Hive{}) : std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file, or a read error other than EINTR, ends the loop with what was read so far.
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // A store that fails the strict parse is read as its good lines, and the next Store writes
    // just those.
    if (std::optional<Hive> whole = Parse(text))
        return whole;
    return ParseGoodLines(text);
}

bool LinuxRegistry::Store(RegistryHive hive, const Hive& data) const {
    const std::string path = HivePath(hive);
    const std::string temp = path + ".new";
    // Clears a leftover from a run that died before rename; O_EXCL with O_NOFOLLOW then refuses
    // anything that reappears in its place, link or not.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text = Serialize(data);
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // Data is synced before the rename so the name never points at unwritten contents; a failing
    // close also counts as failure.
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    // rename replaces the store in one step; on any failure the old store stays and the temporary
    // file is removed.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// change gets the loaded hive and returns false to abandon the write, as SetString does for a
// missing key; nothing is stored then, and Modify returns false.
template <typename Change>
bool LinuxRegistry::Modify(RegistryHive hive, Change change) {
    if (!FolderUsable(hive, true))
        return false;
    // One writer at a time per hive, across processes.
    const std::string lockPath = HivePath(hive) + ".lock";
    // O_NONBLOCK keeps a FIFO at this name from stalling the open; fstat below then demands a
    // regular file.
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    struct stat info {};
    bool ok = false;
    if (fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && Lock(lock)) {
        std::optional<Hive> data = LoadForWriting(hive);
        if (data && change(*data))
            ok = Store(hive, *data);
        flock(lock, LOCK_UN);
    }
    close(lock);
    return ok;
}

// Makes at most kLockTries attempts, sleeping kLockRetryMs between them but not after the last;
// without a clock it tries once. EINTR is retried like a busy lock, and any other error fails at
// once.
bool LinuxRegistry::Lock(int fd) {
    // A holder that never lets go must not hang the updater before it has
    // shown anything: a bounded number of tries, paced by the clock.
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (clock_ == nullptr)
            return false;
        if (attempt + 1 < kLockTries)
            clock_->Sleep(kLockRetryMs);
    }
    return false;
}

bool LinuxRegistry::CreateKey(RegistryHive hive, const std::string& key) {
    if (!ValidKey(key))
        return false;
    // E.g. A\B\C ensures A, A\B and A\B\C all exist; keys already present keep their values, and
    // the call succeeds even when the key existed.
    return Modify(hive, [&](Hive& data) {
        // Creating a key creates its missing parents, as the system does.
        for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
            data[key.substr(0, pos)];
        data[key];
        return true;
    });
}

bool LinuxRegistry::KeyExists(RegistryHive hive, const std::string& key) {
    const Hive data = Load(hive);
    return data.find(key) != data.end();
}

bool LinuxRegistry::SetString(RegistryHive hive, const std::string& key, const std::string& name,
                              const std::string& value) {
    return Modify(hive, [&](Hive& data) {
        // SetString never creates a key; a missing key returns false and nothing is written.
        auto it = data.find(key);
        if (it == data.end())
            return false;
        it->second[name] = value;
        return true;
    });
}

std::optional<std::string> LinuxRegistry::QueryString(RegistryHive hive, const std::string& key,
                                                      const std::string& name) {
    const Hive data = Load(hive);
    const auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    const auto value = it->second.find(name);
    if (value == it->second.end())
        return std::nullopt;
    return value->second;
}

bool LinuxRegistry::DeleteKey(RegistryHive hive, const std::string& key) {
    return Modify(hive, [&](Hive& data) {
        const auto it = data.find(key);
        if (it == data.end())
            return false;
        // Scans every key, so a key with any descendant stays, whatever its letter case.
        for (const auto& [other, values] : data) {
            (void)values;
            if (IsChildOf(other, key))
                return false; // only keys without subkeys can go
        }
        data.erase(it);
        return true;
    });
}

} // namespace kfw
