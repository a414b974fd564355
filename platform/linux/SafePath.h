#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kfw {

// Paths and descriptors that another local user cannot turn against a
// process running as root.
class SafePath {
public:
    // The first folder on an absolute path (the path itself, its parents, and
    // the same for the path links resolve to) that a user other than `uid`
    // and root could rearrange: one owned by somebody else, or one that group
    // or others may write without the sticky bit. nullopt when there is none.
    // The text names the folder and says why.
    static std::optional<std::string> FindRearrangeable(const std::string& path, uid_t uid);
    // Whether users other than the owner may create names in the folder
    // (sticky or not): a predictable name in it can be taken first.
    static bool OthersMayCreateIn(const std::string& path);

    // Opens `components` below the folder `base`, never through a link and
    // never above `base` (openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS,
    // or a walk of one O_NOFOLLOW open per folder where openat2 is missing).
    // An empty list opens `base` again. -1 with errno set on failure; a link
    // anywhere on the way fails with ELOOP or ENOTDIR.
    static int OpenBeneath(int base, const std::vector<std::string>& components, int flags, mode_t mode = 0,
                           bool useOpenat2 = true);
    // The folder holding the last component, opened O_PATH the same way.
    static int OpenParentBeneath(int base, const std::vector<std::string>& components, bool useOpenat2 = true);
};

} // namespace kfw
