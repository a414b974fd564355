#pragma once
#include "platform/IMessageLoop.h"
#include "platform/IVolumeMounter.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace kfw {
class IDeviceNotifier;
class IDiagnosticLog;
} // namespace kfw

// Mounts recorder volumes that nobody else will: a volume is mounted when
// it is a recorder's, holds a filesystem, is not mounted, and the desktop
// was told to leave it alone (the udev rule). Each volume gets one attempt
// per arrival: one that was mounted once and is then unmounted (by the user,
// or by the updater's own ejection) stays unmounted.
//
// Runs on one window's loop: device notices (any arrival or removal of a USB
// device, disk, partition or medium) make it look again; a volume the disk
// manager does not know yet (it takes devices up after udev) is tried again
// every kRetryMs, at most kRetries times after the last notice.
class RecorderVolumeMounter {
public:
    static constexpr uintptr_t kRetryTimer = 1;
    static constexpr uint32_t kRetryMs = 250;
    static constexpr int kRetries = 20;

    // The ports are not owned and must outlive this object.
    RecorderVolumeMounter(kfw::IVolumeMounter& mounter, kfw::IDeviceNotifier& notifier, kfw::IMessageLoop& loop,
                          kfw::IDiagnosticLog& log);
    ~RecorderVolumeMounter();
    RecorderVolumeMounter(const RecorderVolumeMounter&) = delete;
    RecorderVolumeMounter& operator=(const RecorderVolumeMounter&) = delete;

    // On the loop's thread: registers for device notices and mounts what is
    // there already. The notifier is started by the caller.
    void Start();
    void Stop();
    // Every message of the loop goes through here.
    void OnMessage(const kfw::WindowMessage& message);

    // A volume of a recorder the updater looks for: a product-ID recorder
    // (vendor 0x2C7D, a product ID the AutoPlay decision counts) or a
    // device-ID recorder (its SCSI vendor begins with the maker's name, as
    // the updater's INQUIRY test asks).
    static bool IsRecorderVolume(const kfw::BlockVolume& volume);

private:
    using Key = std::tuple<uint32_t, uint32_t, uint64_t>;
    static Key KeyOf(const kfw::BlockVolume& volume);
    // Looks at every volume; true when one should be tried again.
    bool MountNewRecorderVolumes();
    void Look();

    kfw::IVolumeMounter& m_mounter;
    kfw::IDeviceNotifier& m_notifier;
    kfw::IMessageLoop& m_loop;
    kfw::IDiagnosticLog& m_log;
    std::vector<uintptr_t> m_registrations;
    // Volumes seen mounted or given their attempt, while they last.
    std::set<Key> m_done;
    int m_retriesLeft = 0;
    bool m_started = false;
    bool m_serviceMissingLogged = false;
};
