#include "platform/linux/FolderListingCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kfw {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// Filesystems whose every change is made by this kernel, and so reported by
// it: the root filesystem's usual kinds, the temporary folder's, and the
// recorder's FAT volume. Network and user-space filesystems are not here.
bool ChangesAreAllLocal(long type) {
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

uint64_t FolderListingCache::FolderReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderReads;
}

size_t FolderListingCache::KeptListings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listings.size();
}

void FolderListingCache::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [watch, listing] : m_listings) {
        inotify_rm_watch(m_notify.Get(), watch);
    }
    m_listings.clear();
}

std::optional<std::string> FolderListingCache::First(const Listing& listing, const std::string& name) {
    const auto found = listing.names.find(Fold(name));
    if (found == listing.names.end() || found->second.empty()) {
        return std::nullopt;
    }
    return *found->second.begin();
}

std::optional<FolderListingCache::Listing> FolderListingCache::ReadFolderLocked(int folder) {
    // `folder` is a descriptor opened for this call: its copy starts at the
    // beginning of the folder.
    ++m_folderReads;
    // A copy of the descriptor, since closedir closes what it was given.
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = copy >= 0 ? fdopendir(copy) : nullptr;
    if (directory == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return std::nullopt;
    }
    Listing listing;
    while (const dirent* item = readdir(directory)) {
        const std::string entry = item->d_name;
        if (entry != "." && entry != "..") {
            listing.names[Fold(entry)].insert(entry);
        }
    }
    closedir(directory);
    return listing;
}

void FolderListingCache::ForgetLocked(int watch) { m_listings.erase(watch); }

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
                m_listings.clear();
                continue;
            }
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
                ForgetLocked(event.wd);
                continue;
            }
            const auto listing = m_listings.find(event.wd);
            if (listing == m_listings.end() || event.len == 0) {
                continue;
            }
            const std::string entry(name, strnlen(name, event.len));
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                listing->second.names[Fold(entry)].insert(entry);
            } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                const auto spellings = listing->second.names.find(Fold(entry));
                if (spellings != listing->second.names.end()) {
                    spellings->second.erase(entry);
                    if (spellings->second.empty()) {
                        listing->second.names.erase(spellings);
                    }
                }
            }
        }
    }
}

std::optional<std::string> FolderListingCache::FindIgnoringCase(int folder, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    struct statfs filesystem {};
    int watch = -1;
    if (m_notify.Valid() && fstatfs(folder, &filesystem) == 0 && ChangesAreAllLocal(filesystem.f_type)) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", folder);
        // The folder itself, whatever its name is by now; an existing watch
        // on it is returned again.
        watch = inotify_add_watch(m_notify.Get(), path, kWatchMask);
    }
    if (watch < 0) {
        const std::optional<Listing> listing = ReadFolderLocked(folder);
        return listing ? First(*listing, name) : std::nullopt;
    }
    DrainLocked();
    auto kept = m_listings.find(watch);
    if (kept == m_listings.end()) {
        // The watch is in place before the read, so every change after the
        // read is among the notices; one before it is applied again, which
        // leaves the listing as it is.
        std::optional<Listing> listing = ReadFolderLocked(folder);
        if (!listing) {
            return std::nullopt;
        }
        kept = m_listings.emplace(watch, std::move(*listing)).first;
        DrainLocked();
        kept = m_listings.find(watch);
        if (kept == m_listings.end()) {
            // Gone or overflowed while being read: answer from a fresh read.
            const std::optional<Listing> again = ReadFolderLocked(folder);
            return again ? First(*again, name) : std::nullopt;
        }
    }
    kept->second.lastUse = ++m_uses;
    std::optional<std::string> answer = First(kept->second, name);
    while (m_listings.size() > m_maxFolders) {
        auto oldest = m_listings.begin();
        for (auto it = m_listings.begin(); it != m_listings.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        inotify_rm_watch(m_notify.Get(), oldest->first);
        m_listings.erase(oldest);
    }
    return answer;
}

} // namespace kfw
