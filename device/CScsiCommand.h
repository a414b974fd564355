#pragma once
#include "device/CScsiCommandIF.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kfw {
struct Platform;
}

// The device access the rest of the system holds. Whether a transport exists
// is decided once, at construction: none on systems older than major version
// 5 and none for users outside the administrators. Without a transport every
// operation fails quietly (0, false, or kNoDrive) and no device is touched.
class CScsiCommand {
public:
    // Needs platform.system; with a transport also devices, mutexes, clock
    // and files. The ports must outlive the object.
    explicit CScsiCommand(const kfw::Platform& platform);
    // Uses the given transport (may be null: no transport).
    explicit CScsiCommand(std::unique_ptr<CScsiCommandIF> transport);
    CScsiCommand(const CScsiCommand&) = delete;
    CScsiCommand& operator=(const CScsiCommand&) = delete;
    virtual ~CScsiCommand();

    bool HasTransport() const { return m_pCommand != nullptr; }

    bool Open(uint32_t drive);
    // True whenever a transport exists.
    bool Close();
    uint32_t FindRecorder(uint32_t deviceId);
    // Without a transport the outputs keep what the caller put there.
    void FindRecorderPair(uint32_t deviceId, uint32_t& first, uint32_t& second);
    bool IsSameDrive(uint32_t drive, uint32_t targetDrive, uint32_t deviceId);

    // On the drive the caller opened and will close.
    bool BeginUpdate(uint32_t address, uint32_t length, uint8_t area, uint16_t& answer);
    bool ExecuteUpdate(uint8_t area);

    // These empty their string outputs, open the drive, run one command and
    // close it again; false when the open fails.
    bool ReadFirmwareVersion(uint32_t drive, std::string& version, std::string& second);
    bool ReadModelName(uint32_t drive, std::string& model);
    // `size` (callers pass 8) is handed on and not used.
    bool ReadStatusRecord(uint32_t drive, std::array<uint8_t, 8>& record, uint32_t size);
    // `value` (callers pass 0) is handed on and not used.
    bool RequestRestart(uint32_t drive, uint32_t value);

private:
    std::unique_ptr<CScsiCommandIF> m_pCommand;
};
