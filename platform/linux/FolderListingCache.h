#pragma once
#include "platform/linux/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace kfw {

// The names in folders, read once and then kept current with the kernel's
// change notices (inotify), so that finding a name in another letter case
// does not read the whole folder again for every file created in it: a
// copy of a few hundred files into one folder read it a few hundred times.
//
// A folder's listing is kept only while a watch on the folder has been in
// place since before it was read. A notice is not taken at its word (a swap
// of two names arrives as four moves whose order does not tell the end
// state): every name a notice mentions is looked up again in the folder
// before the listing answers. Filesystems whose changes may come from
// elsewhere (network and user-space filesystems) are read every time, as is
// everything when the kernel gives no watch (no inotify, a limit reached).
// A folder is read, and names are looked up, without holding the cache, so
// a read that hangs on a dying disk holds up only its own caller.
class FolderListingCache {
public:
    // At most `maxFolders` listings are kept (the least recently asked go);
    // 0 keeps none.
    explicit FolderListingCache(size_t maxFolders = 64);
    ~FolderListingCache();
    FolderListingCache(const FolderListingCache&) = delete;
    FolderListingCache& operator=(const FolderListingCache&) = delete;

    // The entry of the open folder `folder` (a descriptor that may be read)
    // whose name differs from `name` at most in the case of its letters A-Z;
    // of several such entries the first in byte order. nullopt when there is
    // none, or the folder cannot be read.
    std::optional<std::string> FindIgnoringCase(int folder, const std::string& name);

    // Drops every listing and every watch. The kernel takes a watch down in
    // the background; one still in place when the notices are closed makes
    // the close (and so the end of the process) wait for it.
    void Clear();

    // How many times a folder was read, how many listings are kept and how
    // many watches are in place (for tests of the cache itself).
    uint64_t FolderReads() const;
    size_t KeptListings() const;
    size_t Watches() const;

    // `name` with A-Z turned to a-z; two names match when these are equal.
    static std::string Fold(const std::string& name);

private:
    // Folded name -> the stored spellings with that folding.
    using Names = std::unordered_map<std::string, std::set<std::string>>;
    struct Listing {
        Names names;
        // Names that notices mentioned since they were last looked up.
        std::set<std::string> unsettled;
        // Which read made this listing: a reader that comes back to a
        // listing of another generation has lost its own.
        uint64_t generation = 0;
        bool complete = false; // false while the folder is being read
        bool settling = false; // names of it are being looked up
        uint64_t lastUse = 0;
    };

    std::optional<Names> ReadFolder(int folder);
    std::optional<std::string> ReadAndFind(int folder, const std::string& name);
    // Applies the notices the kernel has queued.
    void DrainLocked();
    void RemoveWatchLocked(int watch);
    void EvictLocked();
    static std::optional<std::string> First(const Names& names, const std::string& name);

    const size_t m_maxFolders;
    mutable std::mutex m_mutex;
    UniqueFd m_notify;
    // Watch descriptor -> listing of the watched folder.
    std::map<int, Listing> m_listings;
    // Every watch in place, with a listing or not.
    std::set<int> m_watches;
    uint64_t m_uses = 0;
    uint64_t m_generations = 0;
    std::atomic<uint64_t> m_folderReads{0};
};

} // namespace kfw
