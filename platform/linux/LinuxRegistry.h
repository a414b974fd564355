#pragma once
#include "platform/IRegistry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kfw {

class IClock;

// A small file-backed registry. Each hive is one text file, rewritten whole
// through a temporary file and a rename, so a reader sees the old or the new
// store, never half of one; a file that does not parse is read as empty.
//
// Where the hives live:
//   HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE: <systemDir>/classes-root.reg and
//     local-machine.reg; systemDir defaults to /var/lib/kestrel-fwup/registry
//     and must be owned by root and writable by nobody else.
//   HKEY_CURRENT_USER: <userDir>/current-user.reg; userDir defaults to
//     $XDG_CONFIG_HOME/kestrel-fwup (or ~/.config/kestrel-fwup) and must be
//     owned by the user and writable by nobody else.
// KFW_REGISTRY_DIR puts all three hives in one folder of the user's own
// (tests, demos). A folder that fails its ownership check is not used: reads
// are empty and writes fail.
//
// A store is only ever a regular file: it is opened with O_NONBLOCK and
// O_NOFOLLOW, so a FIFO or a link in its place cannot stall or redirect the
// updater; such a store reads as empty and cannot be written. Writers take
// the hive's lock with a bounded number of tries through the clock, so a
// process that keeps the lock makes a write fail instead of hang. A line
// that cannot be read is dropped; the good lines around it are kept by the
// next write.
class LinuxRegistry : public IRegistry {
public:
    struct Locations {
        std::string systemDir;
        std::string userDir;
        bool systemOwnedByRoot = true; // false: systemDir belongs to the user
    };

    // `clock` paces the tries for a held lock; without one a held lock fails
    // the write at once. The clock must outlive the registry.
    explicit LinuxRegistry(Locations locations, IClock* clock = nullptr);
    // The documented defaults, with KFW_REGISTRY_DIR honoured.
    static Locations DefaultLocations();

    bool CreateKey(RegistryHive hive, const std::string& key) override;
    bool KeyExists(RegistryHive hive, const std::string& key) override;
    bool SetString(RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& value) override;
    std::optional<std::string> QueryString(RegistryHive hive, const std::string& key, const std::string& name) override;
    bool DeleteKey(RegistryHive hive, const std::string& key) override;

    // Key paths compare without regard to ASCII case, like the system's.
    struct Caseless {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Values = std::map<std::string, std::string, Caseless>;
    using Hive = std::map<std::string, Values, Caseless>;

    static std::string Serialize(const Hive& hive);
    // nullopt when the text is not a well-formed store.
    static std::optional<Hive> Parse(const std::string& text);
    // What can be read of a store: every well-formed key and value line, the
    // others skipped (a value whose key line is lost still counts, a last line
    // without its line break does not).
    static Hive ParseGoodLines(const std::string& text);

    // Tries for a held lock, and the wait between two.
    static constexpr int kLockTries = 20;
    static constexpr uint32_t kLockRetryMs = 100;

private:
    std::string HivePath(RegistryHive hive) const;
    bool FolderUsable(RegistryHive hive, bool create) const;
    Hive Load(RegistryHive hive) const;
    // nullopt when the store exists but is no regular file or cannot be read.
    std::optional<Hive> LoadForWriting(RegistryHive hive) const;
    bool Lock(int fd);
    bool Store(RegistryHive hive, const Hive& data) const;
    template <typename Change>
    bool Modify(RegistryHive hive, Change change);

    Locations locations_;
    IClock* clock_;
};

} // namespace kfw
