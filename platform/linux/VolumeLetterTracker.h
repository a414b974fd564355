#pragma once
#include "platform/linux/LinuxDrive.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kfw {

class IMessageLoop;

// The drive letters of the volumes seen last, so that a volume that has
// vanished (its mount or entry already gone) is still reported with the
// letter it had. A letter that now names another volume counts as a removal
// and an arrival.
class VolumeLetterTracker {
public:
    using Lister = std::function<std::vector<LinuxDrive>()>;

    struct Change {
        uint32_t arrived = 0; // bit n: drive 'A'+n
        uint32_t removed = 0;
    };

    explicit VolumeLetterTracker(Lister lister);

    // Takes the volumes there now as known, reporting nothing.
    void Reset();
    // What came and went since the last look.
    Change Refresh();

    // Posts the change as kWmDeviceChange messages: removals first, then
    // arrivals, one message each with every letter concerned.
    static void Post(IMessageLoop& loop, const Change& change);

private:
    std::map<char, std::string> Snapshot() const;

    Lister m_lister;
    std::map<char, std::string> m_known; // letter -> what the volume is
};

} // namespace kfw
