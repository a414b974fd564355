/*
 * Speaks the recorder's vendor command set through SCSI pass-through on a volume handle. Open
 * first takes a system-wide named mutex shared with other applications and then opens \\.\X:.
 * Every command checks for that handle, builds a 16-byte CDB and goes through Execute, which
 * retries platform failures but not device errors. Buffered commands read 256 bytes into m_data,
 * which each one zero-fills first, and the read methods decode from there; direct commands use the
 * caller's buffer. Scans list the removable drives C: to Z: and probe each one with open, INQUIRY,
 * device-ID read and close.
 */
#include "device/CScsiCommandSpti.h"

#include "device/DriveIndex.h"
#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/Platform.h"

#include <cstring>

namespace {

using Cdb = std::array<uint8_t, 16>;

// INQUIRY 12h is the standard opcode; E0h, E2h and E4h lie in the range SCSI leaves to vendors.
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpRead = 0xE0;
constexpr uint8_t kOpRestart = 0xE2;
constexpr uint8_t kOpUpdate = 0xE4;

// The CDB array is always 16 bytes; this length tells the platform how many of them are
// meaningful.
constexpr uint8_t kCdb6 = 6;
constexpr uint8_t kCdb12 = 12;

// The vendor identification a recorder reports in INQUIRY bytes 8-14; the
// eighth vendor byte differs between models and is not compared.
constexpr char kRecorderVendor[] = "KESTREL";
// Only these seven characters are compared; the terminating NUL of kRecorderVendor is not.
constexpr size_t kRecorderVendorLength = 7;
constexpr size_t kVendorOffset = 8;

// Callers pass at most six bytes, and the remaining bytes of the 16 stay zero.
Cdb MakeCdb(std::initializer_list<uint8_t> bytes) {
    Cdb cdb{};
    size_t i = 0;
    for (uint8_t b : bytes) cdb[i++] = b;
    return cdb;
}

// Stores the value most significant byte first: 0x00012345 at offset 2 gives bytes 2-5 = 00 01 23
// 45.
void PutBigEndian32(Cdb& cdb, size_t offset, uint32_t value) {
    cdb[offset] = static_cast<uint8_t>(value >> 24);
    cdb[offset + 1] = static_cast<uint8_t>(value >> 16);
    cdb[offset + 2] = static_cast<uint8_t>(value >> 8);
    cdb[offset + 3] = static_cast<uint8_t>(value);
}

// E4h commands: sub-code in byte 1, area in byte 11.
Cdb UpdateCdb(uint8_t subCode, uint8_t area) {
    Cdb cdb{};
    cdb[0] = kOpUpdate;
    cdb[1] = subCode;
    cdb[11] = area;
    return cdb;
}

// Folds the bytes most significant first: two bytes 01 02 give 0x0102. Up to 8 bytes fit the
// result.
uint64_t BigEndian(const uint8_t* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Copies exactly 8 bytes, padding and embedded NULs included, so the string length is always 8.
std::string Text8(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 8); }

} // namespace

CScsiCommandSpti::CScsiCommandSpti(kfw::IDeviceIo& devices, kfw::INamedMutexFactory& mutexes, kfw::IClock& clock,
                                   kfw::IFileSystem& files)
    : m_devices(devices), m_mutexes(mutexes), m_clock(clock), m_files(files) {}

CScsiCommandSpti::CScsiCommandSpti(const kfw::Platform& platform)
    : CScsiCommandSpti(*platform.devices, *platform.mutexes, *platform.clock, *platform.files) {}

CScsiCommandSpti::~CScsiCommandSpti() {
    // The volume goes before the mutex that guards it.
    Close();
}

bool CScsiCommandSpti::AcquireInteropMutex() {
    // Any earlier hold is dropped first, so a failed acquire leaves nothing held.
    m_hMutex.reset();
    // Up to 101 attempts with a 100 ms sleep after each failure, so another owner is waited on for
    // about 10.1 seconds before giving up.
    for (int attempt = 0; attempt < kMutexAttempts; ++attempt) {
        kfw::NamedMutexResult result = m_mutexes.Create(kInteropMutexName);
        // Only a handle that this call newly created counts as ownership; alreadyExisted means
        // that some other holder has the mutex.
        if (result.handle && !result.alreadyExisted) {
            m_hMutex = std::move(result.handle);
            return true;
        }
        // Creating an existing mutex only opened someone else's: let it go.
        result.handle.reset();
        m_clock.Sleep(kMutexRetryMs);
    }
    return false;
}

bool CScsiCommandSpti::ReleaseInteropMutex() {
    if (!m_hMutex)
        return false;
    m_hMutex.reset();
    return true;
}

bool CScsiCommandSpti::Open(uint32_t drive) {
    // A second open without a close would otherwise wait on our own mutex.
    Close();
    // Indexes above 25 (Z:) are refused before the mutex is touched. Drive 4 builds the path
    // \\.\E:.
    if (drive > kLastDriveIndex)
        return false;
    const std::string path = std::string("\\\\.\\") + static_cast<char>('A' + drive) + ":";
    if (!AcquireInteropMutex())
        return false;
    // The mutex comes first, so the volume is opened only while the recorders are owned. When the
    // open fails, the mutex is released so that nothing stays held.
    m_hDevice = m_devices.Open(path);
    if (!m_hDevice) {
        ReleaseInteropMutex();
        return false;
    }
    return true;
}

bool CScsiCommandSpti::Close() {
    // Handle first, then the mutex: Open's order reversed.
    m_hDevice.reset();
    return ReleaseInteropMutex();
}

bool CScsiCommandSpti::Execute(kfw::ScsiRequest& request) {
    kfw::ScsiOutcome outcome;
    // Up to 10 sends 10 ms apart; a completed send ends the loop whatever its SCSI status.
    for (int send = 0; send < kMaxSends; ++send) {
        outcome = m_hDevice->Send(request);
        if (outcome.Completed())
            break;
        m_clock.Sleep(kSendRetryMs);
    }
    // A device that answered with CHECK CONDITION has spoken; asking again
    // would get the same answer, so only platform failures are retried.
    return outcome.Completed() && outcome.scsiStatus == 0;
}

bool CScsiCommandSpti::ExecuteBuffered(const Cdb& cdb, uint8_t cdbLength, bool readsData, uint32_t timeoutSeconds) {
    // Zero-filling first means any bytes the device does not fill read as zero when ReadDeviceId
    // or ReadInfo12 decode them.
    m_data.fill(0);
    kfw::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = readsData ? kfw::ScsiDirection::FromDevice : kfw::ScsiDirection::None;
    // Reads always ask for 256 bytes, whatever allocation length the CDB carries, and that fits
    // within the 512-byte data area.
    request.transferLength = readsData ? kBufferedReadLength : 0;
    request.buffer = readsData ? m_data.data() : nullptr;
    request.timeoutSeconds = timeoutSeconds;
    return Execute(request);
}

bool CScsiCommandSpti::ExecuteDirect(const Cdb& cdb, uint8_t cdbLength, kfw::ScsiDirection direction, uint8_t* buffer,
                                     uint32_t length, uint32_t timeoutSeconds) {
    kfw::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = direction;
    request.transferLength = length;
    request.buffer = buffer;
    request.timeoutSeconds = timeoutSeconds;
    return Execute(request);
}

bool CScsiCommandSpti::Inquiry(std::array<uint8_t, 32>& data) {
    if (!m_hDevice)
        return false;
    // Allocation length FFh is in byte 4. Only the first 32 bytes are copied out, and they are
    // copied even when the command fails.
    const bool ok = ExecuteBuffered(MakeCdb({kOpInquiry, 0x00, 0x00, 0x00, 0xFF, 0x00}), kCdb6, true, 2);
    std::memcpy(data.data(), m_data.data(), data.size());
    return ok;
}

bool CScsiCommandSpti::ReadDeviceId(uint32_t& deviceId) {
    if (!m_hDevice)
        return false;
    const bool ok = ExecuteBuffered(MakeCdb({kOpRead, 0x0B, 0x00, 0x04, 0x00, 0x00}), kCdb6, true, 2);
    // The value is decoded even on failure, from the zero-filled area, which is why the interface
    // calls it meaningless then.
    deviceId = static_cast<uint32_t>(BigEndian(m_data.data(), 4));
    return ok;
}

bool CScsiCommandSpti::ReadFirmwareVersion(std::string& version, std::string& second) {
    if (!m_hDevice)
        return false;
    // Byte 3 matches the bytes decoded below: 12h = 18 covers the version at 0-7, the separator at
    // 8-9 and the second text at 10-17.
    if (!ExecuteBuffered(MakeCdb({kOpRead, 0x02, 0x00, 0x12, 0x00, 0x00}), kCdb6, true, 2))
        return false;
    // Bytes 8-9 separate the two texts.
    version = Text8(m_data.data());
    second = Text8(m_data.data() + 10);
    return true;
}

bool CScsiCommandSpti::ReadModelName(std::string& model) {
    if (!m_hDevice)
        return false;
    if (!ExecuteBuffered(MakeCdb({kOpRead, 0x00, 0x00, 0x08, 0x00, 0x00}), kCdb6, true, 2))
        return false;
    model = Text8(m_data.data());
    return true;
}

bool CScsiCommandSpti::ReadInfo12(uint64_t& value) {
    if (!m_hDevice)
        return false;
    const bool ok = ExecuteBuffered(MakeCdb({kOpRead, 0x12, 0x00, 0x08, 0x00, 0x00}), kCdb6, true, 2);
    value = BigEndian(m_data.data(), 8);
    return ok;
}

bool CScsiCommandSpti::ReadStatusRecord(std::array<uint8_t, 8>& record, uint32_t /*ignored*/) {
    if (!m_hDevice)
        return false;
    // Byte 2 is 08h and byte 3 is 00h here, unlike the other E0h reads: the
    // recorder expects exactly this.
    if (!ExecuteBuffered(MakeCdb({kOpRead, 0x01, 0x08, 0x00, 0x00, 0x00}), kCdb6, true, 2))
        return false;
    // Bytes 01 02 give 0x0102, which is stored in host byte order, so on a little-endian host
    // record[0] = 02 and record[1] = 01.
    const uint16_t head = static_cast<uint16_t>(BigEndian(m_data.data(), 2));
    std::memcpy(record.data(), &head, sizeof(head));
    std::memcpy(record.data() + 2, m_data.data() + 2, 6);
    return true;
}

bool CScsiCommandSpti::BeginUpdate(uint32_t address, uint32_t length, uint8_t area, uint16_t& answer) {
    if (!m_hDevice)
        return false;
    // Layout: E4h, sub-code 00h, address big-endian in bytes 2-5, length in bytes 6-9, area in
    // byte 11. The first two returned bytes form the answer.
    Cdb cdb = UpdateCdb(0x00, area);
    PutBigEndian32(cdb, 2, address);
    PutBigEndian32(cdb, 6, length);
    if (!ExecuteBuffered(cdb, kCdb12, true, 2))
        return false;
    answer = static_cast<uint16_t>(BigEndian(m_data.data(), 2));
    return true;
}

bool CScsiCommandSpti::UpdateCommand01(uint8_t area, uint16_t& answer) {
    if (!m_hDevice)
        return false;
    if (!ExecuteBuffered(UpdateCdb(0x01, area), kCdb12, true, 5))
        return false;
    answer = static_cast<uint16_t>(BigEndian(m_data.data(), 2));
    return true;
}

bool CScsiCommandSpti::WriteUpdateData(const uint8_t* data, uint32_t length, uint8_t area) {
    if (!m_hDevice)
        return false;
    Cdb cdb = UpdateCdb(0x02, area);
    // Only the length is placed, in bytes 2-5; the data travels in the data-out phase straight
    // from the caller's buffer, not through m_data.
    PutBigEndian32(cdb, 2, length);
    // The request type carries one mutable pointer for both directions; data
    // going to the device is only read.
    return ExecuteDirect(cdb, kCdb12, kfw::ScsiDirection::ToDevice, const_cast<uint8_t*>(data), length, 2);
}

bool CScsiCommandSpti::ExecuteUpdate(uint8_t area) {
    if (!m_hDevice)
        return false;
    // The recorder answers only once it has applied the update.
    return ExecuteBuffered(UpdateCdb(0x03, area), kCdb12, false, 300);
}

bool CScsiCommandSpti::UpdateCommand04(uint32_t address, uint32_t length, uint8_t area) {
    if (!m_hDevice)
        return false;
    Cdb cdb = UpdateCdb(0x04, area);
    PutBigEndian32(cdb, 2, address);
    PutBigEndian32(cdb, 6, length);
    return ExecuteBuffered(cdb, kCdb12, false, 2);
}

bool CScsiCommandSpti::ReadUpdateData(uint8_t* data, uint32_t length, uint8_t area) {
    if (!m_hDevice)
        return false;
    Cdb cdb = UpdateCdb(0x05, area);
    PutBigEndian32(cdb, 2, length);
    // The caller's buffer must hold length bytes; it receives the data directly and m_data is not
    // used.
    return ExecuteDirect(cdb, kCdb12, kfw::ScsiDirection::FromDevice, data, length, 2);
}

bool CScsiCommandSpti::UpdateCommand06(uint8_t area) {
    if (!m_hDevice)
        return false;
    return ExecuteBuffered(UpdateCdb(0x06, area), kCdb12, false, 20);
}

bool CScsiCommandSpti::RequestRestart(uint32_t /*ignored*/) {
    if (!m_hDevice)
        return false;
    // Marked as data-out with nothing to send, the way the recorder has
    // always been asked.
    return ExecuteDirect(MakeCdb({kOpRestart, 0x02, 0x00, 0x00, 0x00, 0x00}), kCdb6, kfw::ScsiDirection::ToDevice,
                         nullptr, 0, 2);
}

bool CScsiCommandSpti::GetDiskNumber(uint32_t* diskNumber) {
    if (!m_hDevice || diskNumber == nullptr)
        return false;
    // Same retry budget as the sends, ten calls 10 ms apart; an empty optional counts as a failed
    // call.
    for (int call = 0; call < kMaxSends; ++call) {
        if (std::optional<uint32_t> number = m_hDevice->GetDiskNumber()) {
            *diskNumber = *number;
            return true;
        }
        m_clock.Sleep(kSendRetryMs);
    }
    return false;
}

bool CScsiCommandSpti::CheckRecorder(uint32_t drive, uint32_t deviceId, std::optional<uint32_t>* diskNumber) {
    // Open closes whatever this object held before, so a scan run while a caller keeps a drive
    // open ends that caller's hold on the drive and its mutex.
    if (!Open(drive))
        return false;
    bool passed = false;
    std::array<uint8_t, 32> inquiry{};
    uint32_t reportedId = 0;
    // Short-circuit order: the device-ID command goes only to a drive whose INQUIRY vendor
    // matches, and the disk number is asked only of a confirmed recorder.
    if (Inquiry(inquiry) && std::memcmp(inquiry.data() + kVendorOffset, kRecorderVendor, kRecorderVendorLength) == 0 &&
        ReadDeviceId(reportedId) && reportedId == deviceId) {
        passed = true;
        // When a disk number is wanted, an unreadable one fails the check, so scans skip such a
        // recorder while CheckDrive, which passes null, still accepts it.
        if (diskNumber != nullptr) {
            uint32_t number = 0;
            passed = GetDiskNumber(&number);
            if (passed)
                *diskNumber = number;
        }
    }
    Close();
    return passed;
}

std::vector<uint32_t> CScsiCommandSpti::RemovableDrives() {
    std::vector<uint32_t> drives;
    const uint32_t mask = m_files.GetLogicalDrives();
    // A: and B: are floppy letters; no recorder ever sits there.
    for (uint32_t drive = 2; drive <= kLastDriveIndex; ++drive) {
        if ((mask & (1u << drive)) == 0)
            continue;
        const std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
        if (m_files.GetDriveType(root) == kfw::DriveType::Removable)
            drives.push_back(drive);
    }
    return drives;
}

uint32_t CScsiCommandSpti::FindRecorder(uint32_t deviceId) {
    uint32_t found = kNoDrive;
    // 0xFFFF is the starting bound, so only disks numbered below it can win. The comparison is
    // strict, so on equal disk numbers the earlier letter is kept.
    uint32_t lowestDisk = 0xFFFF;
    for (uint32_t drive : RemovableDrives()) {
        std::optional<uint32_t> disk;
        if (CheckRecorder(drive, deviceId, &disk) && *disk < lowestDisk) {
            lowestDisk = *disk;
            found = drive;
        }
    }
    return found;
}

void CScsiCommandSpti::FindRecorderPair(uint32_t deviceId, uint32_t& first, uint32_t& second) {
    uint32_t drives[2] = {kNoDrive, kNoDrive};
    uint32_t disks[2] = {0, 0};
    int found = 0;
    // Later drives are still checked, as the scan always has been, but only
    // the first two count.
    for (uint32_t drive : RemovableDrives()) {
        std::optional<uint32_t> disk;
        if (CheckRecorder(drive, deviceId, &disk) && found < 2) {
            drives[found] = drive;
            disks[found] = *disk;
            ++found;
        }
    }
    // Only a full pair is reordered: E: on disk 3 and G: on disk 1 give first = G: and second =
    // E:. With a single hit, second stays kNoDrive.
    if (found == 2 && disks[0] > disks[1])
        std::swap(drives[0], drives[1]);
    first = drives[0];
    second = drives[1];
}

uint32_t CScsiCommandSpti::CheckDrive(uint32_t drive, uint32_t deviceId) {
    return CheckRecorder(drive, deviceId, nullptr) ? drive : kNoDrive;
}

bool CScsiCommandSpti::IsSameDrive(uint32_t drive, uint32_t targetDrive, uint32_t /*deviceId*/) {
    return drive == targetDrive;
}
