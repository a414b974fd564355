#pragma once
#include "autoplay/SuppressionMode.h"

#include <cstdint>
#include <string>

namespace kfw {
class IClock;
class IFileSystem;
class IRegistry;
class IUsbIdentity;
} // namespace kfw
class IDeviceService;

// What the cancellation object answers when a volume arrives.
enum class AutoPlayAnswer {
    Allow = 0,  // S_OK: AutoPlay runs as usual
    Cancel = 1, // S_FALSE: AutoPlay stays quiet
};

// Content found on a new volume (bit values of the shell's ARCONTENT flags).
inline constexpr uint32_t kContentAutorunInf = 0x02;
inline constexpr uint32_t kContentAudioCd = 0x04;
inline constexpr uint32_t kContentDvdMovie = 0x08;
inline constexpr uint32_t kContentBlankCd = 0x10;
inline constexpr uint32_t kContentBlankDvd = 0x20;

// Everything the object asks the system; none of it is owned.
struct AutoPlayPorts {
    kfw::IRegistry& registry;
    kfw::IFileSystem& files;
    kfw::IUsbIdentity& usb;
    IDeviceService& deviceService;
    kfw::IClock& clock;
};

// The cancellation object: decides, for a volume that has just arrived,
// whether AutoPlay may run. It cancels for the maker's recorders, or for
// every drive when the user's settings say "ALL"; a recorder it cannot
// identify gets AutoPlay like any other drive.
class CQueryCancelAutoplay {
public:
    explicit CQueryCancelAutoplay(const AutoPlayPorts& ports);
    virtual ~CQueryCancelAutoplay() = default;

    // `path` begins with an upper-case drive letter ("E:\"). The label and
    // serial number play no part.
    AutoPlayAnswer AllowAutoPlay(const std::string& path, uint32_t contentType, const std::string& label,
                                 uint32_t serialNumber);

    // The user's setting, read anew on every call.
    SuppressionMode GetSuppressionMode();
    bool IsRecorderDrive(const std::string& path);
    // 0-3: a row of the family table; 4: a drive carrying NEMBRA_FLDA in its
    // root; -1: not a recorder (or the service cannot tell).
    int GetRecorderFamily(char letter);

    static constexpr uint16_t kRecorderVendorId = 0x2C7D;
    // Product IDs of recorders that show a drive: 0, or 0x200 to 0x27F.
    static bool IsRecorderProductId(uint16_t productId);

private:
    AutoPlayPorts m_ports;
};
