#pragma once
#include "platform/IFileSystem.h"
#include "platform/IUsbIdentity.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

// Names and files of the virtual recorder's directory, shared by the
// recorder that publishes volumes and the drive source that reads them:
//
//   <dir>/volumes/<L>/volume.ini   letter, type, USB IDs, disk, capacity
//   <dir>/volumes/<L>/root/        what <L>:\ shows
//   <dir>/volumes/<L>/scsi.sock    the volume's SCSI endpoint
//   <dir>/devices/usb-<id>         present while the USB device is plugged in
//   <dir>/.staging/                where entries wait before being renamed in
namespace simlayout {

constexpr const char* kVolumesDir = "volumes";
constexpr const char* kDevicesDir = "devices";
constexpr const char* kStagingDir = ".staging";
constexpr const char* kIniName = "volume.ini";
constexpr const char* kRootName = "root";
constexpr const char* kEndpointName = "scsi.sock";
constexpr const char* kDirVariable = "KFW_SIM_DIR";

struct VolumeInfo {
    char letter = 0;
    DriveType type = DriveType::Removable;
    UsbIds usb;
    std::optional<uint32_t> diskNumber;
    std::optional<uint64_t> capacity;
    std::string usbDevice; // the name of the devices/ entry of its USB device
};

std::string FormatVolumeIni(const VolumeInfo& info);
std::optional<VolumeInfo> ParseVolumeIni(const std::string& text);

const char* DriveTypeName(DriveType type);
std::optional<DriveType> DriveTypeFromName(const std::string& name);

// The directory a recorder publishes into when none is named:
// $XDG_RUNTIME_DIR/kestrel-sim, else /tmp/kestrel-sim-<uid>.
std::string DefaultDirectory();

// True when `path` is a real directory (not a link) owned by `uid` that
// neither group nor others may write. `why` receives the reason otherwise.
bool IsPrivateDirectory(const std::string& path, uid_t uid, std::string* why = nullptr);

} // namespace simlayout
} // namespace kfw
