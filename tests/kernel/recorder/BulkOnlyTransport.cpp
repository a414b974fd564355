/*
 * Stateless framing helpers for Bulk-Only Transport. Parse turns a received 31-byte wrapper into a
 * CommandBlock. EncodeStatus builds the 13-byte status reply that echoes the wrapper's tag.
 * PlanDataIn decides how much IN data goes out, and what residue and stall follow from that.
 */
#include "tests/kernel/recorder/BulkOnlyTransport.h"

#include <algorithm>

namespace kfw::kernellane {
namespace {

constexpr uint32_t kCommandSignature = 0x43425355; // "USBC"
constexpr uint32_t kStatusSignature = 0x53425355;  // "USBS"

// Wrapper fields are little-endian, unlike the big-endian CDB inside the wrapper.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

std::optional<CommandBlock> BulkOnlyTransport::Parse(const uint8_t* data, size_t size, uint8_t maxLun) {
    if (data == nullptr || size != kCommandBlockSize || Le32(data) != kCommandSignature)
        return std::nullopt;
    CommandBlock block;
    block.tag = Le32(data + 4);
    block.transferLength = Le32(data + 8);
    block.dataIn = (data[12] & 0x80) != 0;
    // Only the low bits of the LUN and CDB-length bytes are kept; any high bits set are ignored,
    // not rejected.
    block.lun = data[13] & 0x0F;
    block.cdbLength = data[14] & 0x1F;
    if (block.lun > maxLun || block.cdbLength == 0 || block.cdbLength > 16)
        return std::nullopt;
    std::copy(data + 15, data + 15 + block.cdbLength, block.cdb.begin());
    return block;
}

std::array<uint8_t, BulkOnlyTransport::kStatusSize> BulkOnlyTransport::EncodeStatus(uint32_t tag, uint32_t residue,
                                                                                    Status status) {
    std::array<uint8_t, kStatusSize> wrapper{};
    PutLe32(wrapper.data(), kStatusSignature);
    PutLe32(wrapper.data() + 4, tag);
    PutLe32(wrapper.data() + 8, residue);
    wrapper[12] = static_cast<uint8_t>(status);
    return wrapper;
}

DataInPlan BulkOnlyTransport::PlanDataIn(uint32_t hostLength, size_t deviceLength) {
    DataInPlan plan;
    // Host 36 and device 18 give send 18, residue 18 and a stall. Host 8 and device 18 give send
    // 8, residue 0 and no stall.
    plan.send = std::min<size_t>(hostLength, deviceLength);
    plan.residue = hostLength - static_cast<uint32_t>(plan.send);
    plan.stall = plan.residue > 0;
    return plan;
}

} // namespace kfw::kernellane
