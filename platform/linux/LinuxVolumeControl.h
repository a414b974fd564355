#pragma once
#include "platform/IDeviceIo.h"
#include "platform/IVolumeControl.h"
#include "platform/linux/EjectProcedure.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

// Locking and ejecting drives. A mounted block device is "locked" when no
// process other than this one holds a file, a working or root directory or a
// mapping below its mount point, nothing is mounted inside it, and this
// process may release it (it may unmount, or the disk manager runs); nothing
// is unmounted by the test. The virtual recorder's volumes answer over their
// own endpoint through the functions given for them.
class LinuxVolumeControl : public IVolumeControl {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;
    using SimOpener = std::function<std::unique_ptr<IDeviceHandle>(const LinuxDrive&)>;
    using SimEjector = std::function<bool(const LinuxDrive&)>;

    struct LockTest {
        std::string procRoot = "/proc";
        // May this process release a volume (unmount it itself, or have the
        // disk manager do it)?
        std::function<bool()> canRelease;

        static LockTest System();
    };

    LinuxVolumeControl(DriveLookup lookup, SimOpener simOpener, SimEjector simEjector,
                       EjectProcedure ejector = EjectProcedure(EjectOperations::System()),
                       LockTest lockTest = LockTest::System());

    std::unique_ptr<IVolumeHandle> Open(const std::string& drive) override;
    bool Eject(const std::string& drive) override;

private:
    std::optional<LinuxDrive> Lookup(const std::string& drive) const;

    DriveLookup m_lookup;
    SimOpener m_simOpener;
    SimEjector m_simEjector;
    EjectProcedure m_ejector;
    LockTest m_lockTest;
};

} // namespace kfw
