#pragma once
#include "platform/INamedMutexFactory.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kfw {

// Named mutexes as lock files held with flock(LOCK_EX|LOCK_NB). The lock
// belongs to the open file description, so a second Create of the same name
// fails even inside the same process, and the kernel drops the lock when the
// last handle closes or the holder dies: exactly the "name exists while a
// handle is open" rule the callers rely on.
//
// Where the lock files live (per user, like a Windows session namespace, so
// the maker's other programs of the same user see the same names):
//   /run/kestrel-fwup/                 for root, whatever the environment says:
//                                      one namespace per machine, in a place
//                                      only root can create;
//   $XDG_RUNTIME_DIR/kestrel-fwup/     when XDG_RUNTIME_DIR is an absolute path
//                                      to a folder owned by the effective user
//                                      with mode 0700 (a login session's
//                                      runtime folder; under sudo it belongs to
//                                      the invoking user and is skipped);
//   /tmp/kestrel-fwup-locks-<euid>/    otherwise; deliberately not TMPDIR, so
//                                      every program of the user finds it.
// The folder is created 0700 and must be a real folder owned by the user
// with no group or other access, and no other user may be able to rearrange
// the folders above it; otherwise Create fails (no handle, not "already
// existed", a failure text). Lock files are never deleted: unlinking a lock file
// races with a process that has just opened it.
class LinuxNamedMutexFactory : public INamedMutexFactory {
public:
    // The folder chosen from the environment for the effective user.
    LinuxNamedMutexFactory();
    // A given folder (tests); it is checked like the default one.
    explicit LinuxNamedMutexFactory(std::string directory);

    NamedMutexResult Create(const std::string& name) override;

    const std::string& Directory() const { return m_directory; }

    static constexpr const char* kRootDirectory = "/run/kestrel-fwup";

    // The folder for a user given the value of XDG_RUNTIME_DIR (may be null).
    static std::string ChooseDirectory(const char* xdgRuntimeDir, uid_t uid);
    // A file name that stands for `name` alone: letters, digits, '_' and '-'
    // stay, every other byte becomes %XX. nullopt when it would be too long.
    static std::optional<std::string> LockFileName(std::string_view name);

private:
    std::string m_directory;
    uid_t m_uid;
};

} // namespace kfw
