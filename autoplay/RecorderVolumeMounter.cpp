/*
 * Mounts each unmounted, auto-mount-off recorder volume once per appearance, driven by device
 * notices and a retry timer on one message loop. A notice resets the retry budget and looks again,
 * and the timer repeats the look while the disk manager does not know a volume yet. Volumes are
 * keyed by device numbers plus disk sequence and stay in m_done until they leave the listing.
 */
#include "autoplay/RecorderVolumeMounter.h"

#include "autoplay/CQueryCancelAutoplay.h"
#include "platform/IDeviceNotifier.h"
#include "platform/IDiagnosticLog.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// What the updater's INQUIRY test compares: the first seven vendor bytes
// (the eighth differs between models).
constexpr std::string_view kRecorderScsiVendor = "KESTREL";

// Produces the name followed by " (USB 2c7d:0201, vendor ...)"; %04x pads each ID to four
// lower-case hex digits, and the vendor part is dropped when it is empty.
std::string Describe(const kfw::BlockVolume& volume) {
    char ids[64];
    std::snprintf(ids, sizeof ids, " (USB %04x:%04x", volume.usbVendorId, volume.usbProductId);
    std::string text = volume.name + ids;
    if (!volume.scsiVendor.empty())
        text += ", vendor " + volume.scsiVendor;
    return text + ")";
}

} // namespace

RecorderVolumeMounter::RecorderVolumeMounter(kfw::IVolumeMounter& mounter, kfw::IDeviceNotifier& notifier,
                                             kfw::IMessageLoop& loop, kfw::IDiagnosticLog& log)
    : m_mounter(mounter), m_notifier(notifier), m_loop(loop), m_log(log) {}

RecorderVolumeMounter::~RecorderVolumeMounter() { Stop(); }

bool RecorderVolumeMounter::IsRecorderVolume(const kfw::BlockVolume& volume) {
    if (volume.usbVendorId == CQueryCancelAutoplay::kRecorderVendorId &&
        CQueryCancelAutoplay::IsRecorderProductId(volume.usbProductId))
        return true;
    // Only the first seven bytes are compared; a shorter or empty vendor string stays shorter than
    // the prefix and never matches.
    return std::string_view(volume.scsiVendor).substr(0, kRecorderScsiVendor.size()) == kRecorderScsiVendor;
}

void RecorderVolumeMounter::Start() {
    if (m_started)
        return;
    m_started = true;
    for (const kfw::DeviceInterfaceClass interfaceClass :
         {kfw::DeviceInterfaceClass::UsbDevice, kfw::DeviceInterfaceClass::Disk,
          kfw::DeviceInterfaceClass::BlockMedium}) {
        // A zero handle is a refused registration and is not kept, so Stop unregisters only what
        // was granted.
        if (const uintptr_t handle = m_notifier.RegisterInterface(interfaceClass))
            m_registrations.push_back(handle);
    }
    Look();
}

void RecorderVolumeMounter::Stop() {
    if (!m_started)
        return;
    m_started = false;
    for (const uintptr_t handle : m_registrations) m_notifier.UnregisterInterface(handle);
    m_registrations.clear();
    // m_done is kept, so after a restart volumes already handled are skipped while they remain
    // listed.
    m_loop.KillTimer(kRetryTimer);
}

void RecorderVolumeMounter::OnMessage(const kfw::WindowMessage& message) {
    if (!m_started)
        return;
    if (message.message == kfw::kWmDeviceChange) {
        Look();
    } else if (message.message == kfw::kWmTimer && message.wParam == kRetryTimer) {
        // With kRetries 20 and kRetryMs 250, the retries end after 20 ticks, about five seconds
        // after the last notice, or sooner once nothing is pending.
        if (!MountNewRecorderVolumes() || --m_retriesLeft <= 0)
            m_loop.KillTimer(kRetryTimer);
    }
}

void RecorderVolumeMounter::Look() {
    // Each look restarts the full budget, and a look that leaves nothing pending stops a running
    // timer.
    m_retriesLeft = kRetries;
    if (MountNewRecorderVolumes())
        m_loop.SetTimer(kRetryTimer, kRetryMs);
    else
        m_loop.KillTimer(kRetryTimer);
}

RecorderVolumeMounter::Key RecorderVolumeMounter::KeyOf(const kfw::BlockVolume& volume) {
    return {volume.major, volume.minor, volume.diskSequence};
}

bool RecorderVolumeMounter::MountNewRecorderVolumes() {
    const std::vector<kfw::BlockVolume> volumes = m_mounter.Volumes();
    // A volume that went (or whose disk got another medium) may come back
    // under the same numbers: it is new then.
    std::erase_if(m_done, [&](const Key& key) {
        return std::none_of(volumes.begin(), volumes.end(),
                            [&](const kfw::BlockVolume& volume) { return KeyOf(volume) == key; });
    });
    bool again = false;
    for (const kfw::BlockVolume& volume : volumes) {
        const Key key = KeyOf(volume);
        if (m_done.count(key) != 0)
            continue;
        // A volume found mounted by anyone counts as handled, so a later unmount does not bring a
        // mount from here.
        if (volume.mounted) {
            m_done.insert(key);
            continue;
        }
        // Volumes skipped here stay out of m_done and are looked at again on every pass.
        if (!volume.autoMountOff || !IsRecorderVolume(volume))
            continue;
        std::string detail;
        switch (m_mounter.Mount(volume, detail)) {
        case kfw::MountResult::Mounted:
            m_log.Write("mounted recorder volume " + Describe(volume) + " at " + detail);
            m_done.insert(key);
            break;
        case kfw::MountResult::AlreadyMounted: m_done.insert(key); break;
        // Not remembered, so the next timer tick tries it again.
        case kfw::MountResult::NotKnownYet: again = true; break;
        case kfw::MountResult::NoService:
            // Somebody else (the user, a desktop that ignores the hint) may
            // still mount it; nothing to try again.
            if (!m_serviceMissingLogged)
                m_log.Write("no disk manager (udisks2) answers (" + detail + "): recorder volume " + Describe(volume) +
                            " and those after it are left for the desktop or the user to mount");
            // The notice is logged once per object; later volumes without a service are marked
            // done silently.
            m_serviceMissingLogged = true;
            m_done.insert(key);
            break;
        case kfw::MountResult::Failed:
            m_log.Write("cannot mount recorder volume " + Describe(volume) + ": " + detail);
            m_done.insert(key);
            break;
        }
    }
    return again;
}
