#pragma once
#include "platform/linux/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace kfw {

// The names in folders, read once and then kept current from the kernel's
// change notices (inotify), so that finding a name in another letter case
// does not read the whole folder again for every file created in it: a
// copy of a few hundred files into one folder read it a few hundred times.
//
// A folder's listing is trusted only while a watch on the folder has been in
// place since before it was read; every name created, deleted or moved in or
// out after that is applied from the notices, whoever made the change. The
// notices are read before every answer. Filesystems whose changes may come
// from elsewhere (network and user-space filesystems) are read every time,
// as is everything when the kernel gives no watch (no inotify, a limit
// reached): the answer never depends on the listing being kept.
class FolderListingCache {
public:
    // At most `maxFolders` listings are kept (the least recently asked go).
    explicit FolderListingCache(size_t maxFolders = 64);
    ~FolderListingCache();
    FolderListingCache(const FolderListingCache&) = delete;
    FolderListingCache& operator=(const FolderListingCache&) = delete;

    // The entry of the open folder `folder` (a descriptor that may be read)
    // whose name differs from `name` only in the case of its letters A-Z (the
    // first in name order when several do); `name` itself when it is there.
    // nullopt when there is none, or the folder cannot be read.
    std::optional<std::string> FindIgnoringCase(int folder, const std::string& name);

    // Drops every listing and its watch. The kernel takes a watch down in
    // the background; one still in place when the notices are closed makes
    // the close (and so the end of the process) wait for it.
    void Clear();

    // How many times a folder was read (for tests of the cache itself).
    uint64_t FolderReads() const;
    // How many listings are kept.
    size_t KeptListings() const;

    // `name` with A-Z turned to a-z; two names match when these are equal.
    static std::string Fold(const std::string& name);

private:
    struct Listing {
        // Folded name -> the stored spellings with that folding.
        std::unordered_map<std::string, std::set<std::string>> names;
        uint64_t lastUse = 0;
    };

    // Applies the notices the kernel has queued.
    void DrainLocked();
    void ForgetLocked(int watch);
    std::optional<Listing> ReadFolderLocked(int folder);
    static std::optional<std::string> First(const Listing& listing, const std::string& name);

    const size_t m_maxFolders;
    mutable std::mutex m_mutex;
    UniqueFd m_notify;
    // Watch descriptor -> listing of the watched folder.
    std::map<int, Listing> m_listings;
    uint64_t m_uses = 0;
    uint64_t m_folderReads = 0;
};

} // namespace kfw
