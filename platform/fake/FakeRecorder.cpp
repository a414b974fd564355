/*
 * Answers SCSI requests for one scripted recorder. Answer gives a custom handler, then queued
 * platform failures, the first say; it then rejects opcodes marked by Reject, builds the reply for
 * the opcode and sub-code, checks the CDB length, direction and buffer against the command's
 * shape, and copies the reply into the caller's buffer with a residual. Update side effects are
 * counted only after every check passes, and raw answers replace the built data. Disk-number
 * queries and locks each use up their own failure counters.
 */
#include "platform/fake/FakeRecorder.h"

#include "platform/Win32Errors.h"

#include <algorithm>
#include <cstring>

namespace kfw {

namespace {

constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint16_t kHostError = 0x07;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidField = 0x24;

// Fixed-format sense is 8 header bytes plus the additional length in byte 7, so 10 gives the 18
// bytes reported; the ASC goes in byte 12.
ScsiOutcome CheckCondition(uint8_t asc) {
    ScsiOutcome outcome;
    outcome.call = ScsiCall::Completed;
    outcome.scsiStatus = kStatusCheckCondition;
    outcome.driverStatus = kDriverSense;
    outcome.sense[0] = 0x70; // current error, fixed format
    outcome.sense[2] = 0x05; // ILLEGAL REQUEST
    outcome.sense[7] = 10;
    outcome.sense[12] = asc;
    outcome.senseLength = 18;
    return outcome;
}

// Every kind other than Timeout or TransportError, Completed included, becomes OsError with
// kGenFailure, so the result never reads as a completed call.
ScsiOutcome PlatformFailure(ScsiCall kind) {
    ScsiOutcome outcome;
    outcome.call = kind;
    switch (kind) {
    case ScsiCall::Timeout:
        outcome.osError = win32::kTimeout;
        break;
    case ScsiCall::TransportError:
        outcome.hostStatus = kHostError;
        break;
    default:
        outcome.call = ScsiCall::OsError;
        outcome.osError = win32::kGenFailure;
        break;
    }
    return outcome;
}

// Pads with spaces or cuts at width: "1.05" at width 8 becomes "1.05    ". The caller sizes data
// so offset + width fits.
void PutText(std::vector<uint8_t>& data, size_t offset, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        data[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// Writes at the start of data, most significant byte first, keeping only the low width bytes: 0x35
// at width 4 gives 00 00 00 35, and 0x12345 at width 2 gives 23 45.
void PutBigEndian(std::vector<uint8_t>& data, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// E4h CDBs carry their transfer length here, most significant byte first, starting at the given
// offset.
uint32_t BigEndian32(const std::array<uint8_t, 16>& cdb, size_t offset) {
    return (uint32_t{cdb[offset]} << 24) | (uint32_t{cdb[offset + 1]} << 16) |
           (uint32_t{cdb[offset + 2]} << 8) | cdb[offset + 3];
}

// How a known command must arrive.
struct Shape {
    uint8_t cdbLength;
    ScsiDirection direction;
};

} // namespace

void FakeRecorder::SetRawAnswer(uint8_t opcode, uint8_t subCode, std::vector<uint8_t> bytes) {
    m_raw[{opcode, subCode}] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> FakeRecorder::RawAnswer(uint8_t opcode, uint8_t subCode) const {
    auto it = m_raw.find({opcode, subCode});
    if (it == m_raw.end())
        return std::nullopt;
    return it->second;
}

bool FakeRecorder::IsRejected(uint8_t opcode, uint8_t subCode) const {
    // A whole-opcode rejection is stored with sub-code -1, which no uint8_t sub-code equals, so
    // both entries must be looked up.
    return m_rejected.count({opcode, -1}) != 0 || m_rejected.count({opcode, subCode}) != 0;
}

ScsiOutcome FakeRecorder::Answer(const ScsiRequest& request) {
    // The handler comes before everything, platform failures included; returning nullopt falls
    // through to the script.
    if (handler) {
        if (std::optional<ScsiOutcome> custom = handler(request))
            return *custom;
    }
    // Each failing send uses up one count: with 2, the next two sends fail and the third reaches
    // the script.
    if (platformFailures > 0) {
        --platformFailures;
        return PlatformFailure(platformFailure);
    }

    const uint8_t opcode = request.cdb[0];
    // Only E0h, E2h and E4h carry a sub-code in CDB byte 1. Other opcodes use 0, which matches the
    // 0 passed to SetRawAnswer for them.
    const bool hasSubCode = opcode == 0xE0 || opcode == 0xE2 || opcode == 0xE4;
    const uint8_t subCode = hasSubCode ? request.cdb[1] : 0;
    if (IsRejected(opcode, subCode))
        return CheckCondition(kAscInvalidField);

    // Default shape is a 6-byte CDB reading from the device; the cases below change it where a
    // command differs.
    Shape shape{6, ScsiDirection::FromDevice};
    std::vector<uint8_t> data;
    enum class Effect { None, Begin, Write, Execute, Restart } effect = Effect::None;

    switch (opcode) {
    case 0x12: {
        data.assign(36, 0);
        data[1] = 0x80; // removable medium
        data[2] = 0x02;
        data[3] = 0x02;
        data[4] = 31;
        PutText(data, 8, vendor, 8);
        PutText(data, 16, product, 16);
        PutText(data, 32, "0100", 4);
        // The allocation length caps what the device sends.
        data.resize(std::min<size_t>(data.size(), request.cdb[4]));
        break;
    }
    case 0xE0:
        switch (subCode) {
        case 0x0B:
            data.assign(4, 0);
            PutBigEndian(data, deviceId, 4);
            break;
        case 0x02:
            data.assign(18, 0);
            PutText(data, 0, firmwareVersion, 8);
            PutText(data, 10, secondText, 8);
            break;
        case 0x00:
            data.assign(8, 0);
            PutText(data, 0, modelName, 8);
            break;
        case 0x12:
            data.assign(8, 0);
            PutBigEndian(data, info12, 8);
            break;
        case 0x01:
            data.assign(statusRecord.begin(), statusRecord.end());
            break;
        default:
            return CheckCondition(kAscInvalidField);
        }
        break;
    case 0xE4:
        shape.cdbLength = 12;
        switch (subCode) {
        case 0x00:
        case 0x01:
            data.assign(2, 0);
            PutBigEndian(data, updateAnswer, 2);
            if (subCode == 0x00)
                effect = Effect::Begin;
            break;
        case 0x02:
            shape.direction = ScsiDirection::ToDevice;
            // The length in CDB bytes 2-5 must equal the transfer length; a mismatch is rejected
            // before any write is recorded.
            if (request.transferLength != BigEndian32(request.cdb, 2))
                return CheckCondition(kAscInvalidField);
            effect = Effect::Write;
            break;
        case 0x03:
            shape.direction = ScsiDirection::None;
            effect = Effect::Execute;
            break;
        case 0x04:
        case 0x06:
            shape.direction = ScsiDirection::None;
            break;
        case 0x05:
            if (request.transferLength != BigEndian32(request.cdb, 2))
                return CheckCondition(kAscInvalidField);
            data = updateData;
            break;
        default:
            return CheckCondition(kAscInvalidField);
        }
        break;
    case 0xE2:
        if (subCode != 0x02)
            return CheckCondition(kAscInvalidField);
        // Sent as data-out with nothing to transfer.
        shape.direction = ScsiDirection::ToDevice;
        if (request.transferLength != 0)
            return CheckCondition(kAscInvalidField);
        effect = Effect::Restart;
        break;
    default:
        return CheckCondition(kAscInvalidOpcode);
    }

    // Shape checks run after the reply is built but before anything is copied or counted, so a
    // badly shaped request leaves no trace in the counters.
    if (request.cdbLength != shape.cdbLength || request.direction != shape.direction)
        return CheckCondition(kAscInvalidField);
    if (request.transferLength > 0 && request.buffer == nullptr)
        return CheckCondition(kAscInvalidField);
    if (shape.direction == ScsiDirection::None && request.transferLength != 0)
        return CheckCondition(kAscInvalidField);

    // A raw answer replaces the built reply only for valid requests. For ToDevice or None commands
    // it changes nothing, because no data is copied.
    if (std::optional<std::vector<uint8_t>> raw = RawAnswer(opcode, subCode))
        data = *raw;

    ScsiOutcome outcome;
    outcome.call = ScsiCall::Completed;
    if (shape.direction == ScsiDirection::FromDevice) {
        // The caller gets at most what it asked for: a 36-byte transfer of an 8-byte reply copies
        // 8 and reports a residual of 28.
        const size_t count = std::min<size_t>(data.size(), request.transferLength);
        if (count > 0)
            std::memcpy(request.buffer, data.data(), count);
        outcome.residual = request.transferLength - static_cast<uint32_t>(count);
    }
    switch (effect) {
    case Effect::Begin:
        ++m_begins;
        break;
    case Effect::Write:
        // One entry per accepted E4h 02h, holding a copy of the bytes the caller sent.
        m_written.emplace_back(request.buffer, request.buffer + request.transferLength);
        break;
    case Effect::Execute:
        ++m_executes;
        break;
    case Effect::Restart:
        ++m_restarts;
        break;
    case Effect::None:
        break;
    }
    return outcome;
}

std::optional<uint32_t> FakeRecorder::QueryDiskNumber() {
    // Each scripted failure is used up before diskNumber is returned; a nullopt diskNumber still
    // fails after they run out.
    if (diskNumberFailures > 0) {
        --diskNumberFailures;
        return std::nullopt;
    }
    return diskNumber;
}

bool FakeRecorder::Lock() {
    if (lockFailures > 0) {
        --lockFailures;
        return false;
    }
    return true;
}

} // namespace kfw
