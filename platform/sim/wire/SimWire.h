#pragma once
#include "platform/IDeviceIo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kfw {

// The messages a sim volume's endpoint (a SOCK_SEQPACKET Unix socket) takes
// and gives: one request packet, one reply packet, in order. All numbers are
// little-endian. docs/sim.md describes the layout byte by byte.
namespace simwire {

constexpr uint32_t kMagic = 0x4D49534B; // "KSIM" as bytes on the wire
constexpr uint16_t kVersion = 1;
constexpr size_t kRequestHeaderSize = 36;
constexpr size_t kReplyHeaderSize = 64;
// Larger than any transfer a USB mass-storage device takes in one command,
// small enough for one packet under the default socket buffer limit.
constexpr uint32_t kMaxTransfer = 128 * 1024;

enum class Kind : uint16_t {
    Scsi = 1,
    DiskNumber = 2,
    LockVolume = 3,
    UnlockVolume = 4,
    Eject = 5,
};

struct Request {
    Kind kind = Kind::Scsi;
    uint8_t cdbLength = 6;
    std::array<uint8_t, 16> cdb{};
    ScsiDirection direction = ScsiDirection::None;
    uint32_t transferLength = 0;
    uint32_t timeoutSeconds = 0;
    std::vector<uint8_t> outData; // ToDevice only, transferLength bytes
};

struct Reply {
    Kind kind = Kind::Scsi;
    ScsiOutcome outcome;
    // DiskNumber: the disk number; LockVolume/UnlockVolume/Eject: 1 when
    // accepted, 0 when refused.
    uint32_t value = 0;
    std::vector<uint8_t> inData; // FromDevice only, at most transferLength bytes
};

std::vector<uint8_t> EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(const uint8_t* data, size_t size);

// Socket buffers big enough for a packet of kMaxTransfer bytes.
void SetBufferSizes(int fd);

} // namespace simwire
} // namespace kfw
