#pragma once
#include "platform/IFileSystem.h"
#include "platform/IUsbIdentity.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfw::sim {

enum class ExecuteOutcome {
    Success,        // applies the update and answers GOOD
    CheckCondition, // answers CHECK CONDITION (HARDWARE ERROR), applies nothing
    NoAnswer,       // holds the reply until the request's time-out, then "timeout"
};

struct VolumeConfig {
    char letter = 'E';
    std::optional<uint32_t> diskNumber = 1; // nullopt: the volume cannot tell its disk
    uint64_t capacity = 64ull * 1024 * 1024;
};

// A command picked out by its opcode and, optionally, its sub-code (CDB
// byte 1).
struct CommandMatch {
    uint8_t opcode = 0;
    std::optional<uint8_t> subCode;

    bool Matches(const std::array<uint8_t, 16>& cdb) const {
        return cdb[0] == opcode && (!subCode || cdb[1] == *subCode);
    }
};

// Bytes the recorder sends instead of its own answer to a command it takes
// (a short or garbled answer).
struct RawAnswer {
    CommandMatch command;
    std::vector<uint8_t> bytes;
};

// How a command fails on the platform, before the recorder sees it.
enum class PlatformFailure {
    OsError,        // the call fails (general failure)
    Timeout,        // the platform gives up waiting
    TransportError, // the host adapter reports an error
};

// A fault count that never wears off.
constexpr uint32_t kAlways = UINT32_MAX;

struct RecorderConfig {
    std::string directory; // where the volumes are published

    // Identity.
    std::vector<VolumeConfig> volumes{VolumeConfig{}};
    DriveType type = DriveType::Removable;
    uint32_t deviceId = 0x35;
    std::string vendor = "KESTREL ";          // INQUIRY bytes 8-15
    std::string product = "DICTATION REC   "; // INQUIRY bytes 16-31
    std::string model = "DR-100";
    std::string firmwareVersion = "1.00";
    std::string secondText;
    std::optional<std::string> newVersion; // firmware version after an update
    std::array<uint8_t, 8> statusRecord{};
    std::array<uint8_t, 8> info12{};
    UsbIds usb{0x2C7D, 0x0101};
    uint16_t updateAnswer = 0;       // E4h 00h and 01h, bytes 0-1
    std::vector<uint8_t> updateData; // what E4h 05h reads

    // Behaviour.
    std::optional<uint32_t> goneAfterBeginMs = 500; // nullopt: the volume stays
    uint32_t executeMs = 3000;
    ExecuteOutcome executeOutcome = ExecuteOutcome::Success;
    uint32_t reconnectMs = 2000; // after a restart, an update or (product-ID recorder) an eject
    bool pidRecorder = false;    // applies its update folder when ejected

    // Faults.
    // Counted faults: the first k of these fail (kAlways: every one).
    uint32_t platformFailures = 0;                    // the first k matching commands fail on the platform
    std::optional<CommandMatch> platformFailureMatch; // none: any command
    PlatformFailure platformFailureKind = PlatformFailure::OsError;
    std::vector<RawAnswer> rawAnswers;         // replace the answer data of these commands
    uint32_t openFailures = 0;                 // the first k opens of a volume fail
    uint32_t diskNumberFailures = 0;           // the first k disk-number queries fail
    uint32_t lockFailures = 0;                 // the first k lock requests are refused
    std::vector<CommandMatch> checkConditions; // always CHECK CONDITION
    uint32_t unplugAtFile = 0;                 // unplugged when the k-th update file appears; 0 never
    uint32_t holdMutexMs = 0;                  // the interop mutex is held this long after start
    uint32_t busyMs = 0;                       // lock requests are refused this long after start
    uint32_t busyFromLockMs = 0;               // ... or this long from the first lock request
    bool refuseEject = false;                  // every ejection is refused (locks are not)
    bool mountTmpfs = false;                   // root/ is a tmpfs of the volume's capacity (root only)
};

} // namespace kfw::sim
