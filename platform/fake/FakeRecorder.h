#pragma once
#include "platform/IDeviceIo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kfw {

// The script of one device behind a drive letter: what it answers to the
// recorder's command set and which faults it shows. Only the commands below
// are answered with GOOD; anything else, or a known command sent with the
// wrong shape (CDB length, direction, missing buffer), gets CHECK CONDITION
// with ILLEGAL REQUEST, as a strict device would.
//
//   12h            INQUIRY (36 bytes: vendor at 8-15, product at 16-31)
//   E0h 0Bh/02h/00h/12h/01h  device ID, firmware texts, model, info 12,
//                  status record
//   E4h 00h..06h   update control (12-byte CDBs)
//   E2h 02h        restart
class FakeRecorder {
public:
    // Answer of a custom handler; nullopt lets the script answer.
    using Handler = std::function<std::optional<ScsiOutcome>(const ScsiRequest&)>;

    // INQUIRY vendor (bytes 8-15) and product (16-31), blank-padded or cut.
    std::string vendor = "KESTREL ";
    std::string product = "DICTATION REC   ";
    uint32_t deviceId = 0x35;
    std::string firmwareVersion = "1.05    "; // bytes 0-7 of E0h 02h
    std::string secondText = "        ";      // bytes 10-17 of E0h 02h
    std::string modelName = "DR-100  ";
    std::array<uint8_t, 8> statusRecord{};
    uint64_t info12 = 0;
    uint16_t updateAnswer = 0;       // E4h 00h and 01h
    std::vector<uint8_t> updateData; // what E4h 05h reads
    // Physical disk behind the volume; nullopt: the query always fails.
    std::optional<uint32_t> diskNumber = 0;
    int diskNumberFailures = 0; // the next n disk queries fail

    bool openFails = false;
    int lockFailures = 0; // the next n volume locks fail

    // The next n sends fail on the platform side with this kind of failure
    // (OsError, Timeout or TransportError) before the device sees them.
    int platformFailures = 0;
    ScsiCall platformFailure = ScsiCall::OsError;

    Handler handler;

    // CHECK CONDITION for every command with this opcode (and sub-code).
    void Reject(uint8_t opcode) { m_rejected.insert({opcode, -1}); }
    void Reject(uint8_t opcode, uint8_t subCode) { m_rejected.insert({opcode, subCode}); }
    void Accept() { m_rejected.clear(); }
    // Answer data used instead of the scripted fields for this command
    // (E0h/E4h: opcode and sub-code; others: sub-code ignored, pass 0).
    // Lets a test send short or malformed answers.
    void SetRawAnswer(uint8_t opcode, uint8_t subCode, std::vector<uint8_t> bytes);

    // Answers one request as the device would, writing into its buffer.
    ScsiOutcome Answer(const ScsiRequest& request);
    // Disk number query of the volume, honouring the scripted failures.
    std::optional<uint32_t> QueryDiskNumber();
    bool Lock();

    // What the device was told.
    const std::vector<std::vector<uint8_t>>& WrittenUpdateData() const { return m_written; }
    int RestartRequests() const { return m_restarts; }
    int ExecutedUpdates() const { return m_executes; }
    int BegunUpdates() const { return m_begins; }

private:
    std::optional<std::vector<uint8_t>> RawAnswer(uint8_t opcode, uint8_t subCode) const;
    bool IsRejected(uint8_t opcode, uint8_t subCode) const;

    std::set<std::pair<int, int>> m_rejected;
    std::map<std::pair<int, int>, std::vector<uint8_t>> m_raw;
    std::vector<std::vector<uint8_t>> m_written;
    int m_restarts = 0;
    int m_executes = 0;
    int m_begins = 0;
};

} // namespace kfw
