/*
 * Answers the SCSI block commands of one LUN from a file descriptor. Execute first checks whether
 * a medium is present, then dispatches on the opcode in CDB byte 0. Reads and writes go through
 * pread and pwrite at LBA times 512. Every other opcode is answered from fixed data or with a
 * CHECK CONDITION built by the shared command set. The read and write counters grow only when a
 * transfer fully succeeds.
 */
#include "tests/kernel/recorder/BlockCommands.h"

#include "sim/RecorderCommandSet.h"

#include <unistd.h>

namespace kfw::kernellane {
namespace {

constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumError = 0x03;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscUnrecoveredRead = 0x11;
constexpr uint8_t kAscWriteError = 0x0C;

// CDB fields and READ CAPACITY data are big-endian, so bytes 00 00 01 00 give 256.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

ScsiOutcome Good() {
    ScsiOutcome o;
    o.call = ScsiCall::Completed;
    return o;
}

ScsiOutcome Check(uint8_t key, uint8_t asc) { return sim::RecorderCommandSet::CheckCondition(key, asc, 0); }

// Cuts IN data down to the CDB's allocation length. Shorter data is left as it is, and an
// allocation of 0 leaves nothing to send.
void Truncate(std::vector<uint8_t>& data, size_t allocation) {
    if (data.size() > allocation)
        data.resize(allocation);
}

} // namespace

BlockCommands::BlockCommands(int fd, uint64_t blocks) : m_fd(fd), m_blocks(blocks) {}

CommandResult BlockCommands::Execute(const std::array<uint8_t, 16>& command, const std::vector<uint8_t>& out,
                                     bool mediumPresent) {
    CommandResult r{Good(), {}};
    const uint8_t* cdb = command.data();
    const uint8_t op = cdb[0];
    // The two opcodes let through are the only ones answered without a medium; everything else
    // stops here.
    if (!mediumPresent && op != 0x1E && op != 0x1B) {
        r.outcome = Check(kNotReady, kAscMediumNotPresent);
        return r;
    }
    switch (op) {
    case 0x00: // TEST UNIT READY
    case 0x1E: // PREVENT ALLOW MEDIUM REMOVAL
    case 0x2F: // VERIFY(10)
    case 0x1B: // START STOP UNIT: an eject is the transport's to report
        return r;
    case 0x35: // SYNCHRONIZE CACHE(10)
        if (fdatasync(m_fd) != 0)
            r.outcome = Check(kMediumError, kAscWriteError);
        return r;
    case 0x1A: // MODE SENSE(6): no pages, not write-protected
        // Mode parameter header: byte 0 is the length that follows (3), and byte 2 has its
        // write-protect bit clear.
        r.data = {3, 0, 0, 0};
        Truncate(r.data, cdb[4]);
        return r;
    case 0x5A: // MODE SENSE(10)
        // Bytes 0-1 hold the length after themselves: 6 for this 8-byte header.
        r.data = {0, 6, 0, 0, 0, 0, 0, 0};
        Truncate(r.data, Be16(cdb + 7));
        return r;
    case 0x25: // READ CAPACITY(10)
        r.data.assign(8, 0);
        // Reports the last LBA, not the block count: a 1000-block backing reports 999.
        PutBe32(r.data.data(), static_cast<uint32_t>(m_blocks - 1));
        PutBe32(r.data.data() + 4, kBlockSize);
        return r;
    case 0x28:   // READ(10)
    case 0x2A: { // WRITE(10)
        const uint64_t lba = Be32(cdb + 2);
        const uint64_t count = Be16(cdb + 7);
        const size_t bytes = count * kBlockSize;
        // The LBA and count are widened to 64 bits, so the sum cannot wrap. With 1000 blocks, LBA
        // 999 with count 1 passes, while count 2 fails.
        if (lba + count > m_blocks) {
            r.outcome = Check(sim::RecorderCommandSet::kIllegalRequest, kAscLbaOutOfRange);
            return r;
        }
        const auto offset = static_cast<off_t>(lba * kBlockSize);
        if (op == 0x28) {
            r.data.resize(bytes);
            // A short read counts as a failure; the data is cleared so the transport sends none.
            if (pread(m_fd, r.data.data(), bytes, offset) != static_cast<ssize_t>(bytes)) {
                r.data.clear();
                r.outcome = Check(kMediumError, kAscUnrecoveredRead);
            } else {
                m_read += count;
            }
        } else {
            // Set even when the write fails, so the residue the transport derives from it is 0 for
            // a full-length OUT phase.
            r.consumed = static_cast<uint32_t>(bytes);
            // An OUT buffer shorter than the CDB's count is reported as a write error and nothing
            // is written.
            if (out.size() < bytes || pwrite(m_fd, out.data(), bytes, offset) != static_cast<ssize_t>(bytes))
                r.outcome = Check(kMediumError, kAscWriteError);
            else
                m_written += count;
        }
        return r;
    }
    default:
        r.outcome = Check(sim::RecorderCommandSet::kIllegalRequest, sim::RecorderCommandSet::kAscInvalidOpcode);
        return r;
    }
}

} // namespace kfw::kernellane
