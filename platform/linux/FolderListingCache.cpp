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
#include <utility>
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
    // An open of its own, with its own read position: closedir closes what
    // it was given, and a copy of the caller's descriptor would share (and
    // move) the caller's position.
    const int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = own >= 0 ? fdopendir(own) : nullptr;
    if (directory == nullptr) {
        if (own >= 0) {
            close(own);
        }
        return std::nullopt;
    }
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

void FolderListingCache::EvictLocked() {
    size_t complete = 0;
    for (const auto& [watch, listing] : m_listings) {
        complete += listing.complete && !listing.settling ? 1 : 0;
    }
    while (complete > m_maxFolders) {
        auto oldest = m_listings.end();
        for (auto it = m_listings.begin(); it != m_listings.end(); ++it) {
            if (it->second.complete && !it->second.settling &&
                (oldest == m_listings.end() || it->second.lastUse < oldest->second.lastUse)) {
                oldest = it;
            }
        }
        RemoveWatchLocked(oldest->first);
        --complete;
    }
}

std::optional<std::string> FolderListingCache::ReadAndFind(int folder, const std::string& name) {
    const std::optional<Names> names = ReadFolder(folder);
    return names ? First(*names, name) : std::nullopt;
}

std::optional<std::string> FolderListingCache::FindIgnoringCase(int folder, const std::string& name) {
    // Asked before the cache is held: on a network filesystem even this may
    // wait for a server.
    struct statfs filesystem {};
    const bool watchable =
        m_notify.Valid() && fstatfs(folder, &filesystem) == 0 && ChangesAreAllSeen(filesystem.f_type);
    std::unique_lock<std::mutex> lock(m_mutex);
    int watch = -1;
    if (watchable) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", folder);
        // The folder itself, whatever its name is by now; an existing watch
        // on it is returned again. IN_MASK_ADD, because without it the kernel
        // sets the watch's events anew and for a moment to none: a name made
        // by another thread at that moment would go unreported.
        watch = inotify_add_watch(m_notify.Get(), path, kWatchMask | IN_MASK_ADD);
    }
    if (watch < 0) {
        lock.unlock();
        return ReadAndFind(folder, name);
    }
    m_watches.insert(watch);
    DrainLocked();
    auto kept = m_listings.find(watch);
    uint64_t generation = 0;
    if (kept == m_listings.end()) {
        // The watch is in place before the read: a change after the read is
        // among the notices, and one during it is looked up again afterwards.
        generation = ++m_generations;
        m_listings[watch].generation = generation;
        lock.unlock();
        std::optional<Names> names = ReadFolder(folder);
        lock.lock();
        DrainLocked();
        kept = m_listings.find(watch);
        const bool mine = kept != m_listings.end() && kept->second.generation == generation;
        if (!names) {
            if (mine) {
                RemoveWatchLocked(watch);
            }
            return std::nullopt;
        }
        if (!mine) {
            // Dropped meanwhile (notices lost, the folder gone, a Clear):
            // the read just made answers this call.
            return First(*names, name);
        }
        kept->second.names = std::move(*names);
        kept->second.complete = true;
        kept->second.lastUse = ++m_uses;
        EvictLocked();
    } else if (!kept->second.complete || kept->second.settling) {
        // Somebody else is reading the folder or looking its names up right
        // now: this answer comes from a read of its own.
        lock.unlock();
        return ReadAndFind(folder, name);
    } else {
        generation = kept->second.generation;
    }

    // The names notices mentioned are looked up before the listing answers,
    // outside the cache; a name mentioned again meanwhile waits for the next
    // round. Notices that keep coming faster than that end in a read.
    for (int round = 0; round < 4; ++round) {
        kept = m_listings.find(watch);
        if (kept == m_listings.end() || kept->second.generation != generation) {
            break;
        }
        if (kept->second.unsettled.empty()) {
            kept->second.lastUse = ++m_uses;
            return First(kept->second.names, name);
        }
        std::set<std::string> asked;
        asked.swap(kept->second.unsettled);
        kept->second.settling = true;
        lock.unlock();
        std::vector<std::pair<std::string, bool>> found;
        bool failed = false;
        for (const std::string& entry : asked) {
            struct stat info {};
            const bool there = fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            failed = failed || (!there && errno != ENOENT);
            found.emplace_back(entry, there);
        }
        // A change during the look-ups is still among the queued notices:
        // the next question marks its name again, so it needs no drain here.
        lock.lock();
        kept = m_listings.find(watch);
        if (kept == m_listings.end() || kept->second.generation != generation) {
            break;
        }
        kept->second.settling = false;
        if (failed) {
            // The folder did not answer for a name: the listing cannot be
            // kept up to date.
            RemoveWatchLocked(watch);
            break;
        }
        Names& names = kept->second.names;
        for (const auto& [entry, there] : found) {
            if (kept->second.unsettled.count(entry) != 0) {
                continue;
            }
            const std::string folded = Fold(entry);
            if (there) {
                names[folded].insert(entry);
                continue;
            }
            const auto spellings = names.find(folded);
            if (spellings != names.end()) {
                spellings->second.erase(entry);
                if (spellings->second.empty()) {
                    names.erase(spellings);
                }
            }
        }
    }
    lock.unlock();
    return ReadAndFind(folder, name);
}

} // namespace kfw
