#pragma once
#include "platform/linux/FolderListingCache.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kfw {

// Names below a folder found in any letter case, as the system the DOS paths
// come from and the recorder's FAT volume find them. A Linux folder (the
// virtual recorder's volume, the temporary folder) tells "System" from
// "SYSTEM"; without this a caller that writes "E:\System\Update\" next to an
// existing "SYSTEM\UPDATE" would make a second folder the recorder never
// reads, and a file written again under another spelling would stay twice.
class CaseInsensitiveLookup {
public:
    // Keeps the listings of at most `cachedFolders` folders (0: reads a
    // folder every time it is asked; FolderListingCache).
    explicit CaseInsensitiveLookup(size_t cachedFolders = 64);

    // `components` below the folder `base`, each one that does not exist as
    // spelt replaced by the name of an entry that differs from it only in the
    // case of its letters (A-Z; the first in name order when several do).
    // From the first component that matches nothing on, the rest is kept as
    // given, so that a missing name is created with the caller's spelling.
    // Folders are reached as every other path is: never through a link.
    std::vector<std::string> Resolve(int base, std::vector<std::string> components, bool useOpenat2);

    // Drops the folder listings kept so far.
    void Forget() { m_listings.Clear(); }

private:
    FolderListingCache m_listings;
};

} // namespace kfw
