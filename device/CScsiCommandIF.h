#pragma once
#include "platform/INamedMutexFactory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The recorder's vendor command set over some transport. Command operations
// return true when the platform delivered the command and the recorder
// answered with status GOOD; all of them fail at once while no drive is open.
// Drive indexes: 0 = A: ... 25 = Z:, kNoDrive (DriveIndex.h) = none.
class CScsiCommandIF {
public:
    CScsiCommandIF() = default;
    CScsiCommandIF(const CScsiCommandIF&) = delete;
    CScsiCommandIF& operator=(const CScsiCommandIF&) = delete;
    virtual ~CScsiCommandIF() = default;

    // Takes the interop mutex and opens the drive's volume; a failed open
    // holds nothing afterwards.
    virtual bool Open(uint32_t drive) = 0;
    // Closes the volume and drops the interop mutex; false when no mutex
    // was held.
    virtual bool Close() = 0;

    // The removable drive C:..Z: holding a recorder with this device ID on
    // the lowest physical disk, or kNoDrive. Opens and closes drives itself.
    virtual uint32_t FindRecorder(uint32_t deviceId) = 0;
    // The first two removable drives (letter order) holding a recorder with
    // this device ID, the one on the lower-numbered disk first; kNoDrive for
    // a missing one. Both outputs are always written.
    virtual void FindRecorderPair(uint32_t deviceId, uint32_t& first, uint32_t& second) = 0;
    // `drive` when it holds a recorder with this device ID, else kNoDrive.
    virtual uint32_t CheckDrive(uint32_t drive, uint32_t deviceId) = 0;
    // Whether the two drive indexes are equal; opens nothing.
    virtual bool IsSameDrive(uint32_t drive, uint32_t targetDrive, uint32_t deviceId) = 0;

    // Standard INQUIRY data bytes 0-31; written even when the command fails.
    virtual bool Inquiry(std::array<uint8_t, 32>& data) = 0;
    // Written even when the command fails (then meaningless).
    virtual bool ReadDeviceId(uint32_t& deviceId) = 0;
    // Two texts of exactly 8 characters (version, second text); left as they
    // were when the command fails.
    virtual bool ReadFirmwareVersion(std::string& version, std::string& second) = 0;
    // 8 characters, padded by the recorder; left as it was on failure.
    virtual bool ReadModelName(std::string& model) = 0;
    // Written even when the command fails.
    virtual bool ReadInfo12(uint64_t& value) = 0;
    virtual bool BeginUpdate(uint32_t address, uint32_t length, uint8_t area, uint16_t& answer) = 0;
    virtual bool UpdateCommand01(uint8_t area, uint16_t& answer) = 0;
    virtual bool WriteUpdateData(const uint8_t* data, uint32_t length, uint8_t area) = 0;
    virtual bool ExecuteUpdate(uint8_t area) = 0;
    virtual bool UpdateCommand04(uint32_t address, uint32_t length, uint8_t area) = 0;
    virtual bool ReadUpdateData(uint8_t* data, uint32_t length, uint8_t area) = 0;
    virtual bool UpdateCommand06(uint8_t area) = 0;
    virtual bool RequestRestart(uint32_t ignored) = 0;
    // Bytes 0-1 become a 16-bit value in host order, bytes 2-7 as received;
    // written on success only.
    virtual bool ReadStatusRecord(std::array<uint8_t, 8>& record, uint32_t ignored) = 0;
    // Physical disk number behind the open volume; false for a null output.
    virtual bool GetDiskNumber(uint32_t* diskNumber) = 0;

protected:
    // The interop mutex while this object holds it.
    std::unique_ptr<kfw::INamedMutex> m_hMutex;
};
