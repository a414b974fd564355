#pragma once
#include <sys/types.h>

#include <string>

namespace kfw {

// A folder only one user can reach: used for lock files and for the
// temporary folder, which other local users must not be able to plant files
// or links in.
class PrivateDirectory {
public:
    enum class Check {
        Ok,
        Missing,
        NotADirectory, // a symlink or anything else that is not a plain folder
        WrongOwner,
        TooOpen, // group or others have any access
        CannotCreate,
    };

    // Checks an existing folder with lstat: a real folder, owned by `uid`,
    // no access for group or others.
    static Check Verify(const std::string& path, uid_t uid);
    // Creates the folder with mode 0700 when missing (its parent must exist),
    // then verifies it. An existing folder that fails is never repaired.
    static Check Ensure(const std::string& path, uid_t uid);
    // Opens a verified folder (O_DIRECTORY|O_NOFOLLOW) and checks the opened
    // folder again, so that it cannot be swapped between check and use.
    // -1 on failure.
    static int Open(const std::string& path, uid_t uid);
};

} // namespace kfw
