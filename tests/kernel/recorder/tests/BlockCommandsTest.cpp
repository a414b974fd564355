/*
 * Tests BlockCommands against a temporary 64-block backing file. Each test builds CDBs by hand and
 * runs them through Execute with the medium flag set or cleared. It then checks the SCSI status,
 * the sense key and additional sense code, the returned data and the block counters. The file is
 * unlinked as soon as it is made, so only the open descriptor keeps it alive until TearDown closes
 * it.
 */
#include "tests/kernel/recorder/BlockCommands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace kfw::kernellane {
namespace {

constexpr uint64_t kBlocks = 64;

// Bytes not given stay zero, so a CDB is always padded to the full 16 bytes.
std::array<uint8_t, 16> Cdb(std::initializer_list<uint8_t> bytes) {
    std::array<uint8_t, 16> cdb{};
    std::copy(bytes.begin(), bytes.end(), cdb.begin());
    return cdb;
}

// READ(10)/WRITE(10) of `count` blocks at `lba`.
std::array<uint8_t, 16> Transfer(uint8_t op, uint32_t lba, uint16_t count) {
    // LBA goes big-endian into bytes 2 to 5 and the count into bytes 7 and 8; for example lba 10,
    // count 2 gives bytes 2..5 = 0,0,0,10 and bytes 7..8 = 0,2.
    return Cdb({op, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
                static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0});
}

class BlockCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/kfw-blocks-XXXXXX";
        m_fd = mkstemp(path);
        ASSERT_GE(m_fd, 0);
        unlink(path);
        // Sizes the file to exactly kBlocks blocks, which is the capacity the tests then pass to
        // BlockCommands.
        ASSERT_EQ(ftruncate(m_fd, kBlocks * BlockCommands::kBlockSize), 0);
    }
    void TearDown() override { close(m_fd); }

    // Status 0x02 is CHECK CONDITION; in fixed-format sense data the key is the low nibble of byte
    // 2 and the additional sense code is byte 12. A refused command must also return no data.
    static void ExpectSense(const CommandResult& r, uint8_t key, uint8_t asc, const char* what) {
        EXPECT_EQ(r.outcome.scsiStatus, 0x02) << what;
        EXPECT_EQ(r.outcome.sense[2] & 0x0F, key) << what;
        EXPECT_EQ(r.outcome.sense[12], asc) << what;
        EXPECT_TRUE(r.data.empty()) << what;
    }

    int m_fd = -1;
};

TEST_F(BlockCommandsTest, WhatIsWrittenIsReadBackAndReachesTheBackingFile) {
    BlockCommands blocks(m_fd, kBlocks);
    std::vector<uint8_t> data(2 * BlockCommands::kBlockSize);
    // Each byte is i*7 truncated to 8 bits, so a read at a wrong offset or in a wrong order would
    // not match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);

    const CommandResult written = blocks.Execute(Transfer(0x2A, 10, 2), data, true);
    EXPECT_EQ(written.outcome.scsiStatus, 0);
    EXPECT_EQ(written.consumed, data.size());
    const CommandResult read = blocks.Execute(Transfer(0x28, 10, 2), {}, true);
    EXPECT_EQ(read.outcome.scsiStatus, 0);
    EXPECT_EQ(read.data, data);

    std::vector<uint8_t> onFile(data.size());
    // Reading the file directly at 10 blocks in shows that the write reached the backing file at
    // the offset of LBA 10, not just a cache.
    ASSERT_EQ(pread(m_fd, onFile.data(), onFile.size(), 10 * BlockCommands::kBlockSize),
              static_cast<ssize_t>(onFile.size()));
    EXPECT_EQ(onFile, data);
    EXPECT_EQ(blocks.BlocksWritten(), 2u);
    EXPECT_EQ(blocks.BlocksRead(), 2u);
}

TEST_F(BlockCommandsTest, CapacityNamesTheLastBlockAndItsSize) {
    BlockCommands blocks(m_fd, kBlocks);
    const CommandResult r = blocks.Execute(Cdb({0x25}), {}, true);
    // READ CAPACITY(10) gives the last LBA (63), not the block count, then the block length 0x0200
    // = 512, both big-endian.
    const std::vector<uint8_t> expected = {0, 0, 0, kBlocks - 1, 0, 0, 0x02, 0x00};
    EXPECT_EQ(r.data, expected);
}

TEST_F(BlockCommandsTest, RefusesWhatItCannotServe) {
    BlockCommands blocks(m_fd, kBlocks);
    // The last block is readable, one past it is not.
    EXPECT_EQ(blocks.Execute(Transfer(0x28, kBlocks - 1, 1), {}, true).outcome.scsiStatus, 0);
    // LBA 63 plus 2 blocks would end at 64, one past the last block, so it is refused with key 5
    // and ASC 0x21.
    ExpectSense(blocks.Execute(Transfer(0x28, kBlocks - 1, 2), {}, true), 0x05, 0x21, "read past the end");
    ExpectSense(blocks.Execute(Transfer(0x2A, kBlocks, 1), std::vector<uint8_t>(512), true), 0x05, 0x21,
                "write past the end");
    // Two blocks are asked for but only 512 bytes, one block, arrive; this is a different sense
    // (key 3, ASC 0x0C) from a range error.
    ExpectSense(blocks.Execute(Transfer(0x2A, 0, 2), std::vector<uint8_t>(512), true), 0x03, 0x0C,
                "write with less data than blocks");
    ExpectSense(blocks.Execute(Cdb({0xA8}), {}, true), 0x05, 0x20, "READ(12) is not served");
    // None of the refused writes may be counted.
    EXPECT_EQ(blocks.BlocksWritten(), 0u);
}

TEST_F(BlockCommandsTest, WithoutAMediumOnlyRemovalCommandsSucceed) {
    BlockCommands blocks(m_fd, kBlocks);
    ExpectSense(blocks.Execute(Cdb({0x00}), {}, false), 0x02, 0x3A, "TEST UNIT READY");
    ExpectSense(blocks.Execute(Cdb({0x25}), {}, false), 0x02, 0x3A, "READ CAPACITY");
    ExpectSense(blocks.Execute(Transfer(0x28, 0, 1), {}, false), 0x02, 0x3A, "READ");
    // PREVENT ALLOW MEDIUM REMOVAL and START STOP UNIT with byte 4 = 2 (eject) still succeed with
    // no medium.
    EXPECT_EQ(blocks.Execute(Cdb({0x1E, 0, 0, 0, 1}), {}, false).outcome.scsiStatus, 0) << "PREVENT ALLOW";
    EXPECT_EQ(blocks.Execute(Cdb({0x1B, 0, 0, 0, 2}), {}, false).outcome.scsiStatus, 0) << "START STOP (eject)";
}

TEST_F(BlockCommandsTest, ModeSenseIsCutToTheAllocationLength) {
    BlockCommands blocks(m_fd, kBlocks);
    // MODE SENSE(6) takes its allocation length from byte 4: with 192 the whole 4-byte reply comes
    // back, with 2 it is cut to 2. MODE SENSE(10) takes it from bytes 7 and 8.
    EXPECT_EQ(blocks.Execute(Cdb({0x1A, 0, 0x3F, 0, 192}), {}, true).data.size(), 4u);
    EXPECT_EQ(blocks.Execute(Cdb({0x1A, 0, 0x3F, 0, 2}), {}, true).data.size(), 2u);
    EXPECT_EQ(blocks.Execute(Cdb({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 4}), {}, true).data.size(), 4u);
}

} // namespace
} // namespace kfw::kernellane
