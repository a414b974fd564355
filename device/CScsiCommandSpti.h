#pragma once
#include "device/CScsiCommandIF.h"
#include "platform/IDeviceIo.h"

#include <optional>
#include <vector>

namespace kfw {
class IClock;
class IFileSystem;
struct Platform;
} // namespace kfw

// The command set over SCSI pass-through on a volume handle.
class CScsiCommandSpti : public CScsiCommandIF {
public:
    // The name every application of the maker creates before it talks to a
    // recorder; whoever created it owns the recorders until it closes it.
    static constexpr const char* kInteropMutexName = "VX9_API_MUTEX";
    static constexpr int kMutexAttempts = 101;
    static constexpr uint32_t kMutexRetryMs = 100;
    static constexpr int kMaxSends = 10;
    static constexpr uint32_t kSendRetryMs = 10;

    CScsiCommandSpti(kfw::IDeviceIo& devices, kfw::INamedMutexFactory& mutexes, kfw::IClock& clock,
                     kfw::IFileSystem& files);
    // Uses the devices, mutexes, clock and files of the bundle, which must be set.
    explicit CScsiCommandSpti(const kfw::Platform& platform);
    ~CScsiCommandSpti() override;

    bool Open(uint32_t drive) override;
    bool Close() override;
    uint32_t FindRecorder(uint32_t deviceId) override;
    void FindRecorderPair(uint32_t deviceId, uint32_t& first, uint32_t& second) override;
    uint32_t CheckDrive(uint32_t drive, uint32_t deviceId) override;
    bool IsSameDrive(uint32_t drive, uint32_t targetDrive, uint32_t deviceId) override;
    bool Inquiry(std::array<uint8_t, 32>& data) override;
    bool ReadDeviceId(uint32_t& deviceId) override;
    bool ReadFirmwareVersion(std::string& version, std::string& second) override;
    bool ReadModelName(std::string& model) override;
    bool ReadInfo12(uint64_t& value) override;
    bool BeginUpdate(uint32_t address, uint32_t length, uint8_t area, uint16_t& answer) override;
    bool UpdateCommand01(uint8_t area, uint16_t& answer) override;
    bool WriteUpdateData(const uint8_t* data, uint32_t length, uint8_t area) override;
    bool ExecuteUpdate(uint8_t area) override;
    bool UpdateCommand04(uint32_t address, uint32_t length, uint8_t area) override;
    bool ReadUpdateData(uint8_t* data, uint32_t length, uint8_t area) override;
    bool UpdateCommand06(uint8_t area) override;
    bool RequestRestart(uint32_t ignored) override;
    bool ReadStatusRecord(std::array<uint8_t, 8>& record, uint32_t ignored) override;
    bool GetDiskNumber(uint32_t* diskNumber) override;

private:
    // Size of the data area of a buffered request; reads ask for half of it.
    static constexpr uint32_t kDataAreaSize = 512;
    static constexpr uint32_t kBufferedReadLength = 256;

    bool AcquireInteropMutex();
    bool ReleaseInteropMutex();
    // Sends under the retry rule; true when the last send completed with
    // status GOOD.
    bool Execute(kfw::ScsiRequest& request);
    // A buffered command: reads 256 bytes into m_data when `readsData`.
    bool ExecuteBuffered(const std::array<uint8_t, 16>& cdb, uint8_t cdbLength, bool readsData,
                         uint32_t timeoutSeconds);
    bool ExecuteDirect(const std::array<uint8_t, 16>& cdb, uint8_t cdbLength, kfw::ScsiDirection direction,
                       uint8_t* buffer, uint32_t length, uint32_t timeoutSeconds);
    // Open, INQUIRY vendor, device ID and (for scans) disk number, close.
    bool CheckRecorder(uint32_t drive, uint32_t deviceId, std::optional<uint32_t>* diskNumber);
    // Removable drives C:..Z: in letter order.
    std::vector<uint32_t> RemovableDrives();

    kfw::IDeviceIo& m_devices;
    kfw::INamedMutexFactory& m_mutexes;
    kfw::IClock& m_clock;
    kfw::IFileSystem& m_files;
    std::unique_ptr<kfw::IDeviceHandle> m_hDevice;
    std::array<uint8_t, kDataAreaSize> m_data{};
};
