#pragma once
#include "platform/IDeviceIo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kfw::kernellane {

// What a command gives back to the transport.
struct CommandResult {
    ScsiOutcome outcome;
    std::vector<uint8_t> data; // IN data, at most what the command allows
    uint32_t consumed = 0;     // OUT bytes taken
};

// The block commands of one LUN, served from a backing file or device of
// 512-byte blocks: what the kernel's sd driver sends to a USB stick.
class BlockCommands {
public:
    static constexpr uint32_t kBlockSize = 512;

    // `fd` stays the caller's.
    BlockCommands(int fd, uint64_t blocks);

    // Without a medium every command but PREVENT ALLOW MEDIUM REMOVAL and
    // START STOP UNIT answers NOT READY, MEDIUM NOT PRESENT.
    CommandResult Execute(const std::array<uint8_t, 16>& cdb, const std::vector<uint8_t>& out, bool mediumPresent);

    uint64_t BlocksRead() const { return m_read; }
    uint64_t BlocksWritten() const { return m_written; }

private:
    int m_fd;
    uint64_t m_blocks;
    uint64_t m_read = 0;
    uint64_t m_written = 0;
};

} // namespace kfw::kernellane
