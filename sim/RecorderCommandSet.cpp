/*
 * Builds the recorder's reply to one wire request without changing any state. Respond picks the
 * reply data and the expected Shape from the opcode in CDB byte 0 and the sub-code in byte 1, and
 * checks the request against that shape with Fits. It then either refuses with CHECK CONDITION
 * sense data or trims the data to the transfer length and sets the residual. Commands that change
 * the recorder come back only as an Effect for the caller to apply.
 */
#include "sim/RecorderCommandSet.h"

#include <algorithm>

namespace kfw::sim {
namespace {

void PutText(std::vector<uint8_t>& data, size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<uint8_t> InquiryData(const RecorderIdentity& id, const std::string& revision) {
    // Inquiry data is 36 bytes: the fixed header, then vendor at 8, product at 16 and revision at
    // 32, each blank-padded or cut to its field.
    std::vector<uint8_t> data(36, 0);
    data[0] = 0x00; // direct-access block device
    data[1] = 0x80; // removable medium
    data[2] = 0x02;
    data[3] = 0x02;
    data[4] = 31; // additional length
    PutText(data, 8, RecorderCommandSet::Padded(id.vendor, 8));
    PutText(data, 16, RecorderCommandSet::Padded(id.product, 16));
    PutText(data, 32, RecorderCommandSet::Padded(revision, 4));
    return data;
}

// How the recorder takes a command: the CDB length of its group, the
// direction of its data, and whether the transfer length is fixed by the CDB.
struct Shape {
    uint8_t cdbLength = 6;
    ScsiDirection direction = ScsiDirection::FromDevice;
    enum class Length { Any, Zero, FromCdb } length = Length::Any;
};

// Reads four CDB bytes starting at offset as one big-endian number; at offset 2, bytes 00 00 02 00
// give 512.
uint32_t BigEndian32(const std::array<uint8_t, 16>& cdb, size_t offset) {
    return (uint32_t{cdb[offset]} << 24) | (uint32_t{cdb[offset + 1]} << 16) | (uint32_t{cdb[offset + 2]} << 8) |
           cdb[offset + 3];
}

bool Fits(const simwire::Request& request, const Shape& shape) {
    if (request.cdbLength != shape.cdbLength)
        return false;
    // Only a data phase has a direction the device can see: on a USB bus a
    // command without data arrives the same whichever way the host meant it.
    if (request.transferLength > 0 && request.direction != shape.direction)
        return false;
    switch (shape.length) {
    case Shape::Length::Any: return true;
    case Shape::Length::Zero: return request.transferLength == 0;
    // The transfer must be exactly the length carried in CDB bytes 2-5; a longer or shorter buffer
    // is refused.
    case Shape::Length::FromCdb: return request.transferLength == BigEndian32(request.cdb, 2);
    }
    return false;
}

} // namespace

// For example "1.05" at size 8 becomes "1.05" plus four blanks, and a ten-character text at size 8
// loses its last two.
std::string RecorderCommandSet::Padded(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

ScsiOutcome RecorderCommandSet::CheckCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
    ScsiOutcome o;
    o.call = ScsiCall::Completed;
    o.scsiStatus = 0x02;
    o.sense[0] = 0x70; // current error, fixed format
    o.sense[2] = senseKey;
    // Ten more bytes follow byte 7, which gives the 18-byte sense length below.
    o.sense[7] = 10; // additional sense length
    o.sense[12] = asc;
    o.sense[13] = ascq;
    o.senseLength = 18;
    return o;
}

RecorderCommandSet::Answer RecorderCommandSet::Respond(const simwire::Request& request,
                                                       const RecorderIdentity& identity) {
    Answer answer;
    answer.outcome.call = ScsiCall::Completed;
    const auto& cdb = request.cdb;
    const uint8_t op = cdb[0];
    const uint8_t sub = cdb[1];
    bool known = true;
    // The default shape is a 6-byte CDB with data from the device of any length; each case below
    // changes only what differs.
    Shape shape;
    std::vector<uint8_t> data;

    switch (op) {
    case 0x12: {
        data = InquiryData(identity, identity.firmwareVersion);
        // The allocation length is CDB bytes 3-4, big-endian; the 36 bytes are cut to it, so an
        // allocation of 5 returns 5 bytes and 0 returns none.
        const size_t allocation = (static_cast<size_t>(cdb[3]) << 8) | cdb[4];
        if (data.size() > allocation)
            data.resize(allocation);
        break;
    }
    case 0xE0:
        switch (sub) {
        case 0x0B:
            // The device ID goes out big-endian, so 0x35 becomes 00 00 00 35.
            data = {static_cast<uint8_t>(identity.deviceId >> 24), static_cast<uint8_t>(identity.deviceId >> 16),
                    static_cast<uint8_t>(identity.deviceId >> 8), static_cast<uint8_t>(identity.deviceId)};
            break;
        case 0x02:
            // Eighteen bytes: the firmware version in 0-7, secondText in 10-17, and bytes 8-9 left
            // zero.
            data.assign(18, 0);
            PutText(data, 0, Padded(identity.firmwareVersion, 8));
            PutText(data, 10, Padded(identity.secondText, 8));
            break;
        case 0x00: {
            const std::string model = Padded(identity.model, 8);
            data.assign(model.begin(), model.end());
            break;
        }
        case 0x12: data.assign(identity.info12.begin(), identity.info12.end()); break;
        case 0x01: data.assign(identity.statusRecord.begin(), identity.statusRecord.end()); break;
        default: known = false;
        }
        break;
    case 0xE4:
        shape.cdbLength = 12;
        switch (sub) {
        case 0x00:
        case 0x01:
            // Both sub-codes return updateAnswer as two big-endian bytes; only 00h asks the owner
            // to begin the update.
            data = {static_cast<uint8_t>(identity.updateAnswer >> 8), static_cast<uint8_t>(identity.updateAnswer)};
            if (sub == 0x00)
                answer.effect = Effect::BeginUpdate;
            break;
        case 0x02:
            shape.direction = ScsiDirection::ToDevice;
            shape.length = Shape::Length::FromCdb;
            answer.effect = Effect::WriteUpdateData;
            break;
        case 0x03:
        case 0x04:
        case 0x06:
            shape.direction = ScsiDirection::None;
            shape.length = Shape::Length::Zero;
            if (sub == 0x03)
                answer.effect = Effect::ExecuteUpdate;
            break;
        case 0x05:
            shape.length = Shape::Length::FromCdb;
            data = identity.updateData;
            break;
        default: known = false;
        }
        break;
    case 0xE2:
        if (sub == 0x02) {
            // Sent as data-out with nothing to transfer.
            shape.direction = ScsiDirection::ToDevice;
            shape.length = Shape::Length::Zero;
            answer.effect = Effect::RequestRestart;
        } else {
            known = false;
        }
        break;
    default: known = false;
    }

    if (!known || !Fits(request, shape)) {
        // An unknown opcode or sub-code reports an invalid opcode, and a known command in the
        // wrong shape reports an invalid field. In both cases no effect is named and nothing is
        // transferred, so the whole length is residual.
        answer.outcome = CheckCondition(kIllegalRequest, known ? kAscInvalidField : kAscInvalidOpcode, 0);
        answer.effect = Effect::None;
        answer.outcome.residual = request.transferLength;
        return answer;
    }
    // Only a data-in command returns bytes; data-out and no-data commands send nothing back.
    if (request.direction != ScsiDirection::FromDevice)
        data.clear();
    if (data.size() > request.transferLength)
        data.resize(request.transferLength);
    // For data-in the residual is whatever the reply left unfilled, e.g. 36 INQUIRY bytes into a
    // 96-byte buffer leave 60; data-out counts as fully taken.
    answer.outcome.residual =
        request.direction == ScsiDirection::ToDevice ? 0 : request.transferLength - static_cast<uint32_t>(data.size());
    answer.data = std::move(data);
    return answer;
}

} // namespace kfw::sim
