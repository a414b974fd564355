#include "platform/linux/FolderListingCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kfw {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// Filesystems on which every change is seen by this kernel's notices: the
// usual kinds of the root filesystem and the temporary folder. The
// recorder's FAT volume changes under the recorder's own hand once it has
// the volume, which no notice reports; it is safe all the same, because the
// kernel's FAT lookups ignore letter case themselves: a listing kept there
// can at worst choose the spelling of a name, never miss a file.
bool ChangesAreAllSeen(long type) {
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x01021994UL: // tmpfs
    case 0x9123683EUL: // btrfs
    case 0x58465342UL: // xfs
    case 0xF2F52010UL: // f2fs
    case 0x4D44UL:     // vfat, msdos
    case 0x2011BAB0UL: // exfat
        return true;
    default: return false;
    }
}

} // namespace

FolderListingCache::FolderListingCache(size_t maxFolders) : m_maxFolders(maxFolders) {
    if (m_maxFolders > 0) {
        m_notify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }
}

FolderListingCache::~FolderListingCache() = default;

std::string FolderListingCache::Fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

uint64_t FolderListingCache::FolderReads() const { return m_folderReads.load(); }

size_t FolderListingCache::KeptListings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t complete = 0;
    for (const auto& [watch, listing] : m_listings) {
        complete += listing.complete ? 1 : 0;
    }
    return complete;
}

size_t FolderListingCache::Watches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watches.size();
}

void FolderListingCache::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const int watch : m_watches) {
        inotify_rm_watch(m_notify.Get(), watch);
    }
    m_watches.clear();
    m_listings.clear();
}

void FolderListingCache::RemoveWatchLocked(int watch) {
    inotify_rm_watch(m_notify.Get(), watch);
    m_watches.erase(watch);
    m_listings.erase(watch);
}

std::optional<std::string> FolderListingCache::First(const Names& names, const std::string& name) {
    const auto found = names.find(Fold(name));
    if (found == names.end() || found->second.empty()) {
        return std::nullopt;
    }
    return *found->second.begin();
}

std::optional<FolderListingCache::Names> FolderListingCache::ReadFolder(int folder) {
    ++m_folderReads;
    // A copy of the descriptor, since closedir closes what it was given; the
    // copy shares the read position, so the listing starts from the top.
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = copy >= 0 ? fdopendir(copy) : nullptr;
    if (directory == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return std::nullopt;
    }
    rewinddir(directory);
    Names names;
    for (;;) {
        errno = 0;
        const dirent* item = readdir(directory);
        if (item == nullptr) {
            // A folder block that could not be read (a disk going away) ends
            // the listing early: a part of a listing is no listing.
            const bool failed = errno != 0;
            closedir(directory);
            if (failed) {
                return std::nullopt;
            }
            return names;
        }
        const std::string entry = item->d_name;
        if (entry != "." && entry != "..") {
            names[Fold(entry)].insert(entry);
        }
    }
}

void FolderListingCache::DrainLocked() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t count = read(m_notify.Get(), buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            return; // EAGAIN: nothing more queued
        }
        for (ssize_t offset = 0; offset < count;) {
            inotify_event event{};
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof(inotify_event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Notices were lost: no listing can be trusted any more.
                for (const int watch : m_watches) {
                    inotify_rm_watch(m_notify.Get(), watch);
                }
                m_watches.clear();
                m_listings.clear();
                continue;
            }
            if ((event.mask & IN_IGNORED) != 0) {
                m_watches.erase(event.wd);
                m_listings.erase(event.wd);
                continue;
            }
            if ((event.mask & (IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
                m_listings.erase(event.wd);
                continue;
            }
            const auto listing = m_listings.find(event.wd);
            if (listing != m_listings.end() && event.len > 0) {
                listing->second.unsettled.insert(std::string(name, strnlen(name, event.len)));
            }
        }
    }
}

bool FolderListingCache::SettleLocked(int folder, int watch) {
    Listing& listing = m_listings.at(watch);
    for (const std::string& entry : listing.unsettled) {
        struct stat info {};
        const bool there = fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) {
            m_listings.erase(watch);
            return false;
        }
        const std::string folded = Fold(entry);
        if (there) {
            listing.names[folded].insert(entry);
            continue;
        }
        const auto spellings = listing.names.find(folded);
        if (spellings != listing.names.end()) {
            spellings->second.erase(entry);
            if (spellings->second.empty()) {
                listing.names.erase(spellings);
            }
        }
    }
    listing.unsettled.clear();
    listing.lastUse = ++m_uses;
    return true;
}

void FolderListingCache::EvictLocked() {
    size_t complete = 0;
    for (const auto& [watch, listing] : m_listings) {
        complete += listing.complete ? 1 : 0;
    }
    while (complete > m_maxFolders) {
        auto oldest = m_listings.end();
        for (auto it = m_listings.begin(); it != m_listings.end(); ++it) {
            if (it->second.complete && (oldest == m_listings.end() || it->second.lastUse < oldest->second.lastUse)) {
                oldest = it;
            }
        }
        RemoveWatchLocked(oldest->first);
        --complete;
    }
}

std::optional<std::string> FolderListingCache::FindIgnoringCase(int folder, const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    struct statfs filesystem {};
    int watch = -1;
    if (m_notify.Valid() && fstatfs(folder, &filesystem) == 0 && ChangesAreAllSeen(filesystem.f_type)) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", folder);
        // The folder itself, whatever its name is by now; an existing watch
        // on it is returned again.
        watch = inotify_add_watch(m_notify.Get(), path, kWatchMask);
    }
    if (watch < 0) {
        lock.unlock();
        const std::optional<Names> names = ReadFolder(folder);
        return names ? First(*names, name) : std::nullopt;
    }
    m_watches.insert(watch);
    DrainLocked();
    auto kept = m_listings.find(watch);
    if (kept != m_listings.end()) {
        if (kept->second.complete && SettleLocked(folder, watch)) {
            return First(m_listings.at(watch).names, name);
        }
        // Another caller is reading the folder right now, or the folder did
        // not answer for a name: this answer comes from a read of its own.
        lock.unlock();
        const std::optional<Names> names = ReadFolder(folder);
        return names ? First(*names, name) : std::nullopt;
    }
    // The watch is in place before the read: a change after the read is
    // among the notices, and one during it is looked up again afterwards.
    m_listings[watch];
    lock.unlock();
    std::optional<Names> names = ReadFolder(folder);
    lock.lock();
    DrainLocked();
    kept = m_listings.find(watch);
    if (!names) {
        if (kept != m_listings.end() && !kept->second.complete) {
            m_listings.erase(kept);
        }
        return std::nullopt;
    }
    if (kept == m_listings.end() || kept->second.complete) {
        // Dropped meanwhile (notices lost, the folder gone, a Clear), or
        // filled by somebody else: the read just made answers this call.
        return First(*names, name);
    }
    kept->second.names = std::move(*names);
    kept->second.complete = true;
    if (!SettleLocked(folder, watch)) {
        return std::nullopt;
    }
    std::optional<std::string> answer = First(m_listings.at(watch).names, name);
    EvictLocked();
    return answer;
}

} // namespace kfw
