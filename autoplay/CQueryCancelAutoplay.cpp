#include "autoplay/CQueryCancelAutoplay.h"

#include "autoplay/IDeviceService.h"
#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/IRegistry.h"
#include "platform/IUsbIdentity.h"

#include <array>
#include <string_view>

namespace {

constexpr const char* kSettingsKey = "Software\\Kestrel\\Plugwatch4";
constexpr const char* kSuppressionValue = "AutoplaySuppression";
// The setting is read into 32 bytes of UTF-16 with its terminator: a longer
// text does not fit, the read fails and the default applies.
constexpr size_t kSuppressionValueChars = 32 / 2 - 1;

// Content the shell handles on its own terms (autorun.inf, audio CDs, films,
// blank discs): AutoPlay is left to it unless everything is suppressed.
constexpr uint32_t kShellContent =
    kContentAutorunInf | kContentAudioCd | kContentDvdMovie | kContentBlankCd | kContentBlankDvd;

struct FamilyRow {
    std::string_view prefix;
    int family;
};

// Searched from the last row, so the longer names win over "KESTREL DVR".
constexpr std::array<FamilyRow, 4> kRecorderFamilyTable{{
    {"KESTREL DVR", 0},
    {"KESTREL DVR VX-9", 1},
    {"KESTREL DVR VX SERIES", 2},
    {"KESTREL DVR ORCA", 3},
}};
constexpr std::string_view kRecorderNamePrefix = "KESTREL DVR";
constexpr size_t kDeviceNameBytes = 64;
constexpr int kDeviceNameAttempts = 5;
constexpr int kFolderFamily = 4;
constexpr int kNotARecorder = -1;

// The service answers ANSI text, possibly terminated early.
std::string DeviceNameFrom(const std::vector<uint8_t>& answer) {
    std::string name;
    for (size_t i = 0; i < answer.size() && i < kDeviceNameBytes && answer[i] != 0; ++i) {
        name.push_back(static_cast<char>(answer[i]));
    }
    return name;
}

} // namespace

CQueryCancelAutoplay::CQueryCancelAutoplay(const AutoPlayPorts& ports) : m_ports(ports) {}

bool CQueryCancelAutoplay::IsRecorderProductId(uint16_t productId) {
    return productId == 0 || (productId >= 0x200 && productId <= 0x27F);
}

AutoPlayAnswer CQueryCancelAutoplay::AllowAutoPlay(const std::string& path, uint32_t contentType,
                                                   const std::string& /*label*/, uint32_t /*serialNumber*/) {
    if (GetSuppressionMode() == SuppressionMode::AllDrives) {
        return AutoPlayAnswer::Cancel;
    }
    if ((contentType & kShellContent) != 0) {
        return AutoPlayAnswer::Allow;
    }
    return IsRecorderDrive(path) ? AutoPlayAnswer::Cancel : AutoPlayAnswer::Allow;
}

SuppressionMode CQueryCancelAutoplay::GetSuppressionMode() {
    const auto value = m_ports.registry.QueryString(kfw::RegistryHive::CurrentUser, kSettingsKey, kSuppressionValue);
    if (value && value->size() <= kSuppressionValueChars && *value == "ALL") {
        return SuppressionMode::AllDrives;
    }
    return SuppressionMode::RecordersOnly;
}

bool CQueryCancelAutoplay::IsRecorderDrive(const std::string& path) {
    if (path.size() < 2 || path[0] < 'A' || path[0] > 'Z' || path[1] != ':') {
        return false;
    }
    const char letter = path[0];
    if ((m_ports.files.GetLogicalDrives() & (1u << (letter - 'A'))) == 0 ||
        m_ports.files.GetDriveType(path) != kfw::DriveType::Removable) {
        return false;
    }
    // Linux finds the USB device by walking up from the volume's block device
    // to its usb_device parent: the walk is exact, so the neighbouring-port
    // match a hub listing needs has nothing to add here.
    const kfw::UsbIds ids = m_ports.usb.Resolve(std::string(1, letter) + ":");
    if (ids.vendorId == kRecorderVendorId) {
        return IsRecorderProductId(ids.productId);
    }
    if (ids.vendorId == 0) {
        return GetRecorderFamily(letter) != kNotARecorder;
    }
    return false;
}

int CQueryCancelAutoplay::GetRecorderFamily(char letter) {
    IDeviceService& service = m_ports.deviceService;
    if (!service.Connect()) {
        return kNotARecorder;
    }
    const std::string devicePath = std::string("\\\\.\\") + letter + ":";
    std::optional<std::vector<uint8_t>> answer;
    std::string name;
    for (int attempt = 0; attempt < kDeviceNameAttempts; ++attempt) {
        answer = service.ReceiveRequest(devicePath, kDeviceServiceGetDeviceName, 0);
        if (answer) {
            name = DeviceNameFrom(*answer);
            if (name.starts_with(kRecorderNamePrefix)) {
                break;
            }
        }
        // A recorder that has just arrived may not have told the service its
        // name yet: give the service's threads a turn.
        m_ports.clock.Sleep(0);
    }
    if (!answer) {
        return kNotARecorder;
    }
    for (auto row = kRecorderFamilyTable.rbegin(); row != kRecorderFamilyTable.rend(); ++row) {
        if (name.starts_with(row->prefix)) {
            return row->family;
        }
    }
    int family = kNotARecorder;
    const auto found = m_ports.files.FindFiles(std::string(1, letter) + ":\\NEMBRA_FLDA");
    if (found && !found->empty()) {
        if (found->front().isDirectory) {
            family = kFolderFamily;
        }
        if (!service.Connect()) {
            family = kNotARecorder;
        }
    }
    return family;
}
