/*
 * Packs and unpacks the fixed-layout packets of a sim volume's endpoint. Both kinds start with an
 * 8-byte header of magic, version and kind, written by PutHeader and checked by HeaderOk, and
 * every multi-byte field goes through the little-endian helpers. A request is a 36-byte header
 * followed by outData only for ToDevice. A reply is a 64-byte header followed by inData, whose
 * length is stored at offset 28. The decoders reject any packet whose size, enum bytes or lengths
 * disagree, so a caller gets either a consistent message or nullopt.
 */
#include "platform/sim/wire/SimWire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace kfw::simwire {
namespace {

// Low byte first: Put16(p, 0x1234) stores 34 then 12.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The bytes promote to int before shifting, so p[1] << 8 keeps the high byte.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Matches the values of Kind, 1 to 5; adding a kind means widening this range too.
bool KnownKind(uint16_t kind) { return kind >= 1 && kind <= 5; }

uint8_t DirectionByte(ScsiDirection d) {
    switch (d) {
    case ScsiDirection::None: return 0;
    case ScsiDirection::FromDevice: return 1;
    case ScsiDirection::ToDevice: return 2;
    }
    // Reached only for a value outside the enum; it is sent as None.
    return 0;
}

uint8_t CallByte(ScsiCall call) {
    switch (call) {
    case ScsiCall::Completed: return 0;
    case ScsiCall::OsError: return 1;
    case ScsiCall::Timeout: return 2;
    case ScsiCall::TransportError: return 3;
    }
    // A value outside the enum is sent as OsError.
    return 1;
}

void PutHeader(uint8_t* p, Kind kind) {
    Put32(p, kMagic);
    Put16(p + 4, kVersion);
    Put16(p + 6, static_cast<uint16_t>(kind));
}

bool HeaderOk(const uint8_t* p) { return Get32(p) == kMagic && Get16(p + 4) == kVersion && KnownKind(Get16(p + 6)); }

} // namespace

std::vector<uint8_t> EncodeRequest(const Request& request) {
    const bool carriesData = request.direction == ScsiDirection::ToDevice;
    // The vector starts zeroed, so the unused bytes 10 and 11 go out as zero. outData is sent only
    // for ToDevice and dropped for other directions.
    std::vector<uint8_t> out(kRequestHeaderSize + (carriesData ? request.outData.size() : 0), 0);
    uint8_t* p = out.data();
    PutHeader(p, request.kind);
    p[8] = request.cdbLength;
    p[9] = DirectionByte(request.direction);
    Put32(p + 12, request.transferLength);
    Put32(p + 16, request.timeoutSeconds);
    // All 16 CDB bytes are copied whatever cdbLength says; the receiver uses cdbLength to know how
    // many count.
    std::memcpy(p + 20, request.cdb.data(), 16);
    if (carriesData && !request.outData.empty())
        std::memcpy(p + kRequestHeaderSize, request.outData.data(), request.outData.size());
    return out;
}

std::optional<Request> DecodeRequest(const uint8_t* data, size_t size) {
    // The size is checked before the header is read, so short input is never read past.
    if (size < kRequestHeaderSize || !HeaderOk(data))
        return std::nullopt;
    Request r;
    r.kind = static_cast<Kind>(Get16(data + 6));
    r.cdbLength = data[8];
    if (data[9] > 2)
        return std::nullopt;
    r.direction = data[9] == 0   ? ScsiDirection::None
                  : data[9] == 1 ? ScsiDirection::FromDevice
                                 : ScsiDirection::ToDevice;
    r.transferLength = Get32(data + 12);
    r.timeoutSeconds = Get32(data + 16);
    std::memcpy(r.cdb.data(), data + 20, 16);
    // The CDB length is checked only for Scsi requests; other kinds may carry any value there.
    if (r.kind == Kind::Scsi && (r.cdbLength == 0 || r.cdbLength > 16))
        return std::nullopt;
    if (r.transferLength > kMaxTransfer)
        return std::nullopt;
    // Cannot underflow, because size is at least the header size. A ToDevice payload must match
    // transferLength exactly: 512 announced with 511 sent is refused.
    const size_t payload = size - kRequestHeaderSize;
    if (r.direction == ScsiDirection::ToDevice) {
        if (payload != r.transferLength)
            return std::nullopt;
        r.outData.assign(data + kRequestHeaderSize, data + size);
    } else if (payload != 0) {
        return std::nullopt;
    }
    return r;
}

std::vector<uint8_t> EncodeReply(const Reply& reply) {
    std::vector<uint8_t> out(kReplyHeaderSize + reply.inData.size(), 0);
    uint8_t* p = out.data();
    PutHeader(p, reply.kind);
    const ScsiOutcome& o = reply.outcome;
    p[8] = CallByte(o.call);
    p[9] = o.scsiStatus;
    // The sense length is capped at 32, the size of the sense field at offset 32.
    p[10] = std::min<uint8_t>(o.senseLength, 32);
    Put32(p + 12, o.osError);
    Put16(p + 16, o.hostStatus);
    Put16(p + 18, o.driverStatus);
    Put32(p + 20, o.residual);
    Put32(p + 24, reply.value);
    Put32(p + 28, static_cast<uint32_t>(reply.inData.size()));
    std::memcpy(p + 32, o.sense.data(), 32);
    if (!reply.inData.empty())
        std::memcpy(p + kReplyHeaderSize, reply.inData.data(), reply.inData.size());
    return out;
}

std::optional<Reply> DecodeReply(const uint8_t* data, size_t size) {
    if (size < kReplyHeaderSize || !HeaderOk(data))
        return std::nullopt;
    Reply r;
    r.kind = static_cast<Kind>(Get16(data + 6));
    // The call byte indexes kCalls below, so values above 3 must be refused first; a sense length
    // above 32 would claim more than the field holds.
    if (data[8] > 3 || data[10] > 32)
        return std::nullopt;
    static constexpr ScsiCall kCalls[] = {ScsiCall::Completed, ScsiCall::OsError, ScsiCall::Timeout,
                                          ScsiCall::TransportError};
    ScsiOutcome& o = r.outcome;
    o.call = kCalls[data[8]];
    o.scsiStatus = data[9];
    o.senseLength = data[10];
    o.osError = Get32(data + 12);
    o.hostStatus = Get16(data + 16);
    o.driverStatus = Get16(data + 18);
    o.residual = Get32(data + 20);
    r.value = Get32(data + 24);
    const uint32_t dataLength = Get32(data + 28);
    std::memcpy(o.sense.data(), data + 32, 32);
    // The stated data length must equal the bytes actually after the header.
    if (dataLength > kMaxTransfer || size - kReplyHeaderSize != dataLength)
        return std::nullopt;
    r.inData.assign(data + kReplyHeaderSize, data + size);
    return r;
}

void SetBufferSizes(int fd) {
    // 131072 + 64 + 4096 = 135232 bytes, room for one full reply with slack. setsockopt results
    // are ignored.
    int size = static_cast<int>(kMaxTransfer + kReplyHeaderSize + 4096);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace kfw::simwire
