/*
 * Keeps a letter-to-identity map of the volumes last listed, and on each Refresh compares it with
 * a new snapshot to build arrival and removal bitmasks. Post turns those masks into device-change
 * messages. Reset has to run first to take the present volumes as the baseline; otherwise the
 * first Refresh reports them all as arrivals.
 */
#include "platform/linux/VolumeLetterTracker.h"

#include "platform/IDeviceNotifier.h"
#include "platform/IMessageLoop.h"

namespace kfw {

namespace {

// Letters outside 'A'..'Z', lowercase included, give 0 and drop out of the masks; 'E' gives 1 << 4
// = 16.
uint32_t Bit(char letter) { return letter >= 'A' && letter <= 'Z' ? 1u << (letter - 'A') : 0u; }

} // namespace

VolumeLetterTracker::VolumeLetterTracker(Lister lister) : m_lister(std::move(lister)) {}

std::map<char, std::string> VolumeLetterTracker::Snapshot() const {
    std::map<char, std::string> snapshot;
    for (const LinuxDrive& drive : m_lister()) {
        // The same letter on another mount point or device is another volume.
        snapshot[drive.letter] = drive.mountPoint + '\n' + (drive.backend ? drive.backend->Identity() : "");
    }
    return snapshot;
}

void VolumeLetterTracker::Reset() { m_known = Snapshot(); }

VolumeLetterTracker::Change VolumeLetterTracker::Refresh() {
    std::map<char, std::string> now = Snapshot();
    Change change;
    for (const auto& [letter, identity] : m_known) {
        auto found = now.find(letter);
        // A changed identity fails this test and the next loop's test too, so the letter lands in
        // both masks.
        if (found == now.end() || found->second != identity)
            change.removed |= Bit(letter);
    }
    for (const auto& [letter, identity] : now) {
        auto found = m_known.find(letter);
        if (found == m_known.end() || found->second != identity)
            change.arrived |= Bit(letter);
    }
    // The new snapshot becomes the baseline even when nothing changed.
    m_known = std::move(now);
    return change;
}

void VolumeLetterTracker::Post(IMessageLoop& loop, const Change& change) {
    DeviceTarget target;
    target.kind = DeviceTargetKind::Volume;
    if (change.removed != 0) {
        target.unitMask = change.removed;
        // Removals go out before arrivals, so a letter that changed volumes is released before it
        // is claimed again.
        loop.Post(kWmDeviceChange, kDeviceRemoveComplete, EncodeDeviceTarget(target));
    }
    if (change.arrived != 0) {
        target.unitMask = change.arrived;
        loop.Post(kWmDeviceChange, kDeviceArrival, EncodeDeviceTarget(target));
    }
}

} // namespace kfw
