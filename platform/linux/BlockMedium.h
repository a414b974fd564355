#pragma once
#include <cstdint>
#include <string>

namespace kfw {

// What is behind the device number of a mounted volume: the device may be
// gone (the disk was unplugged, or a partition dropped after its medium went,
// while the mount stays), present without a medium (a recorder in update
// mode, an empty card reader), or present with one.
class BlockMedium {
public:
    enum class State {
        Present,
        NoMedium,
        Gone,
    };

    // `sysfsRoot` is where sysfs is mounted, `devRoot` where the device nodes
    // are. A sysfs tree without dev/block (none mounted, a test without one)
    // knows no device and takes every one as present.
    BlockMedium(std::string sysfsRoot, std::string devRoot);

    // Whether the kernel still knows the device: its sysfs folder is there
    // and, where it has a SCSI device, that device is not being deleted or
    // taken off line.
    bool Exists(uint32_t major, uint32_t minor) const;

    // Looks at the medium now. The kernel notices a medium change by polling,
    // but revalidates the disk (and only then shows its size as 0 or drops
    // its partitions) when somebody opens it; a desktop's udevd does that,
    // nothing else guarantees it. So the whole disk's node is opened and
    // closed (read-only, non-blocking, so no medium is no error), then sysfs
    // is read again.
    State Probe(uint32_t major, uint32_t minor) const;

    // Whether the device still answers a read of its first block, past every
    // cache. Unplugged, a disk fails its commands at once while the kernel
    // still shows it for a while (the port's reset attempts and the removal
    // come later); a read of a device that is no longer on the bus cannot
    // succeed. A device that cannot be opened does not answer either.
    bool Answers(uint32_t major, uint32_t minor) const;

private:
    std::string Entry(uint32_t major, uint32_t minor) const;
    bool KnowsDevices() const;
    void OpenWholeDisk(const std::string& entry) const;
    // The node of the block device whose sysfs folder is `entry`, opened with
    // `flags`; -1 when sysfs names none or something else sits at that path.
    int OpenNode(const std::string& entry, int flags) const;

    std::string m_sysfsRoot;
    std::string m_devRoot;
};

} // namespace kfw
