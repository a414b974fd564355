/*
 * Looks up the USB vendor and product IDs behind a drive letter and ejects that drive, asking the
 * file-system port for the drive type first so that only removable drives reach the USB-identity
 * or volume ports. Resolve stores the drive and both IDs as shared state, and the getters either
 * resolve again or return that state.
 */
#include "device/CGetUsbVendorProductId.h"

#include "platform/IFileSystem.h"
#include "platform/IUsbIdentity.h"
#include "platform/IVolumeControl.h"

CGetUsbVendorProductId::CGetUsbVendorProductId(kfw::IUsbIdentity& usb, kfw::IFileSystem& files,
                                               kfw::IVolumeControl* volumes)
    : m_usb(usb), m_files(files), m_volumes(volumes) {
    Reset();
}

CGetUsbVendorProductId::CGetUsbVendorProductId(kfw::IUsbIdentity& usb, kfw::IFileSystem& files,
                                               const std::string& drive)
    : CGetUsbVendorProductId(usb, files) {
    // The delegated constructor leaves m_volumes null, so an object built this way resolves at
    // once but refuses to eject any removable drive.
    Resolve(drive);
}

void CGetUsbVendorProductId::Reset() {
    m_strDrive.clear();
    m_wVendorId = 0;
    m_wProductId = 0;
}

bool CGetUsbVendorProductId::IsRemovable(const std::string& drive) {
    // The drive type belongs to the root directory, so ask for "E:\".
    std::string root = drive;
    // A backslash is appended only when missing, so "E:" and "E:\" ask about the same root, and an
    // empty name asks about a lone backslash.
    if (root.empty() || root.back() != '\\')
        root += '\\';
    return m_files.GetDriveType(root) == kfw::DriveType::Removable;
}

void CGetUsbVendorProductId::Resolve(const std::string& drive) {
    m_strDrive = drive;
    // Both IDs are cleared before the check, so a non-removable or unknown drive reports 0 rather
    // than the previous drive's IDs.
    m_wVendorId = 0;
    m_wProductId = 0;
    // Fixed disks, even USB ones, are never recorders: skip the device walk.
    if (!IsRemovable(drive))
        return;
    const kfw::UsbIds ids = m_usb.Resolve(drive);
    m_wVendorId = ids.vendorId;
    m_wProductId = ids.productId;
}

uint16_t CGetUsbVendorProductId::GetVendorId(const std::string& drive) {
    if (!drive.empty())
        Resolve(drive);
    return m_wVendorId;
}

uint16_t CGetUsbVendorProductId::GetProductId(const std::string& drive) {
    if (!drive.empty())
        Resolve(drive);
    return m_wProductId;
}

bool CGetUsbVendorProductId::Eject(const std::string& drive) {
    if (!IsRemovable(drive))
        return true;
    return m_volumes != nullptr && m_volumes->Eject(drive);
}
