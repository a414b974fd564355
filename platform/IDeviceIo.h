#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

enum class ScsiDirection { None, FromDevice, ToDevice };

// One SCSI command as a value. `buffer` is the caller's memory of
// `transferLength` bytes (may be null when the length is 0).
struct ScsiRequest {
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 6;
    ScsiDirection direction = ScsiDirection::None;
    uint32_t transferLength = 0;
    uint8_t* buffer = nullptr;
    uint32_t timeoutSeconds = 2;
};

// Was it sent, and what came back: the two are kept apart.
enum class ScsiCall {
    Completed,      // the command reached the device and came back with a status byte
    OsError,        // the platform call itself failed (osError tells why)
    Timeout,        // the platform gave up waiting for the device
    TransportError, // host adapter or driver reported a failure (hostStatus/driverStatus)
};

struct ScsiOutcome {
    ScsiCall call = ScsiCall::OsError;
    uint32_t osError = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    uint8_t scsiStatus = 0; // meaningful when call == Completed (2 = CHECK CONDITION)
    uint32_t residual = 0;
    std::array<uint8_t, 32> sense{};
    uint8_t senseLength = 0;

    bool Completed() const { return call == ScsiCall::Completed; }
};

// An open volume device ("\\.\E:") for SCSI commands. Locking the volume
// is IVolumeControl's.
class IDeviceHandle {
public:
    virtual ~IDeviceHandle() = default;
    virtual ScsiOutcome Send(const ScsiRequest& request) = 0;
    // Number of the physical disk behind the volume; nullopt on failure.
    virtual std::optional<uint32_t> GetDiskNumber() = 0;
};

class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;
    // Opens "\\.\X:" for reading and writing, shared, existing only. Null on
    // failure.
    virtual std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) = 0;
};

} // namespace kfw
