#pragma once
#include "platform/linux/LinuxDrive.h"
#include "platform/linux/UniqueFd.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kfw {

// The volumes a virtual recorder publishes, as drives with a SimVolumeBackend. The directory is
// trusted only while it and its volumes/ folder belong to this process's user
// and nobody else may write them: anyone able to plant entries there could
// point the updater at files and sockets of their choosing.
class SimDriveSource : public IDriveSource {
public:
    // Looks in `directory`; nullopt looks nowhere.
    explicit SimDriveSource(std::optional<std::string> directory, uid_t owner);
    // Looks in $KFW_SIM_DIR when it is set, nowhere otherwise.
    static SimDriveSource FromEnvironment();

    std::vector<LinuxDrive> Drives() override;
    // Inotify on the directory and its volumes/ folder: the recorder
    // publishes and withdraws a volume by renaming its entry in or out.
    bool MayHaveChanged() override;

    // Why the last Drives() found the directory untrustworthy; empty when it
    // was trusted or not configured.
    const std::string& Refusal() const { return m_refusal; }

private:
    void Watch(const std::string& volumes);

    std::optional<std::string> m_directory;
    uid_t m_owner;
    std::string m_refusal;
    UniqueFd m_inotify;
    // Both folders are watched; otherwise every call counts as a change.
    bool m_watching = false;
};

} // namespace kfw
