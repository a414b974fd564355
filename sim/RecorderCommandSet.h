#pragma once
#include "platform/IDeviceIo.h"
#include "platform/sim/wire/SimWire.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kfw::sim {

// What the recorder says about itself.
struct RecorderIdentity {
    std::string vendor;
    std::string product;
    uint32_t deviceId = 0;
    std::string firmwareVersion;
    std::string secondText;
    std::string model;
    std::array<uint8_t, 8> statusRecord{};
    std::array<uint8_t, 8> info12{};
    uint16_t updateAnswer = 0;       // E4h 00h and 01h
    std::vector<uint8_t> updateData; // E4h 05h
};

// The recorder's answers to its command set. Effects that change the
// recorder (update mode, restart, data written to it) are named, not carried
// out: the owner of the recorder's state does that. A known command that
// arrives with another shape than the recorder defines for it (CDB length,
// direction, transfer length) is refused, as a strict device would: a host
// that gets one byte wrong never sees GOOD.
class RecorderCommandSet {
public:
    enum class Effect { None, BeginUpdate, ExecuteUpdate, RequestRestart, WriteUpdateData };

    struct Answer {
        ScsiOutcome outcome;
        std::vector<uint8_t> data; // what goes back to the host, at most the transfer length
        Effect effect = Effect::None;
    };

    static Answer Respond(const simwire::Request& request, const RecorderIdentity& identity);

    // CHECK CONDITION with fixed-format sense data.
    static ScsiOutcome CheckCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq);

    static constexpr uint8_t kIllegalRequest = 0x05;
    static constexpr uint8_t kHardwareError = 0x04;
    static constexpr uint8_t kAscInvalidOpcode = 0x20;
    static constexpr uint8_t kAscInvalidField = 0x24;
    static constexpr uint8_t kAscSequenceError = 0x2C;

    // `text` cut or padded with blanks to `size` bytes.
    static std::string Padded(const std::string& text, size_t size);
};

} // namespace kfw::sim
