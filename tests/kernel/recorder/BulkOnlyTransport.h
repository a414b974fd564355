#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kfw::kernellane {

// One command wrapper as the host sends it on the bulk OUT endpoint.
struct CommandBlock {
    uint32_t tag = 0;
    uint32_t transferLength = 0; // what the host is prepared to move in the data phase
    bool dataIn = false;         // direction of the data phase, when there is one
    uint8_t lun = 0;
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
};

// How the data IN phase ends when the device has `deviceLength` bytes for a
// host that asked for `hostLength`.
struct DataInPlan {
    size_t send = 0;      // bytes to put on the wire
    bool stall = false;   // the endpoint halts after them: the host asked for more
    uint32_t residue = 0; // reported in the status wrapper
};

// The framing of USB mass storage's Bulk-Only Transport: the 31-byte command
// wrapper, the 13-byte status wrapper and the rule for a short IN phase.
class BulkOnlyTransport {
public:
    static constexpr size_t kCommandBlockSize = 31;
    static constexpr size_t kStatusSize = 13;

    enum class Status : uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

    // Null for anything that is not a meaningful wrapper (wrong size or
    // signature, a CDB length outside 1-16, a LUN above `maxLun`).
    static std::optional<CommandBlock> Parse(const uint8_t* data, size_t size, uint8_t maxLun);

    static std::array<uint8_t, kStatusSize> EncodeStatus(uint32_t tag, uint32_t residue, Status status);

    // The device never sends more than the host asked for; when it has less,
    // it sends what it has and halts the endpoint instead of padding, so the
    // host learns the true length from the residue.
    static DataInPlan PlanDataIn(uint32_t hostLength, size_t deviceLength);
};

} // namespace kfw::kernellane
