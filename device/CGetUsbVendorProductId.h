#pragma once
#include <cstdint>
#include <string>

namespace kfw {
class IFileSystem;
class IUsbIdentity;
class IVolumeControl;
} // namespace kfw

// The USB vendor and product ID of the device behind a drive ("E:"), and the
// safe removal of that device. Only removable drives are looked at: for any
// other drive both IDs are 0 and nothing is ejected.
class CGetUsbVendorProductId {
public:
    // `volumes` ejects (none: nothing can be ejected).
    CGetUsbVendorProductId(kfw::IUsbIdentity& usb, kfw::IFileSystem& files, kfw::IVolumeControl* volumes = nullptr);
    // Resolves `drive` at once.
    CGetUsbVendorProductId(kfw::IUsbIdentity& usb, kfw::IFileSystem& files, const std::string& drive);
    virtual ~CGetUsbVendorProductId() = default;

    // Forgets the drive and both IDs.
    void Reset();
    // A non-empty `drive` is resolved first; an empty one returns what the
    // last resolve found.
    uint16_t GetVendorId(const std::string& drive = std::string());
    uint16_t GetProductId(const std::string& drive = std::string());
    // True when the drive is not removable (nothing to do) or the system
    // accepted the removal; false without a volume port.
    bool Eject(const std::string& drive);

    const std::string& GetDrive() const { return m_strDrive; }

private:
    void Resolve(const std::string& drive);
    bool IsRemovable(const std::string& drive);

    kfw::IUsbIdentity& m_usb;
    kfw::IFileSystem& m_files;
    kfw::IVolumeControl* m_volumes = nullptr;
    std::string m_strDrive;
    uint16_t m_wVendorId = 0;
    uint16_t m_wProductId = 0;
};
