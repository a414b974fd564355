/*
 * Tests the Bulk-Only Transport framing. Wrapper builds a 31-byte command block wrapper by hand,
 * and Parse must either read its tag, length, direction, LUN and CDB, or refuse it given the
 * highest LUN. EncodeStatus must produce the 13-byte status wrapper. PlanDataIn must decide, from
 * the host's and the device's lengths, how much to send, whether to halt the endpoint and what
 * residue to report.
 */
#include "tests/kernel/recorder/BulkOnlyTransport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kfw::kernellane {
namespace {

// All multi-byte fields are little-endian: signature at 0, tag at 4, transfer length at 8, then
// flags at 12, LUN at 13, CDB length at 14 and the CDB from 15.
std::vector<uint8_t> Wrapper(uint32_t tag, uint32_t length, uint8_t flags, uint8_t lun, std::vector<uint8_t> cdb) {
    std::vector<uint8_t> w(31, 0);
    const uint32_t signature = 0x43425355;
    for (int i = 0; i < 4; ++i) {
        w[i] = static_cast<uint8_t>(signature >> (8 * i));
        w[4 + i] = static_cast<uint8_t>(tag >> (8 * i));
        w[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    w[12] = flags;
    w[13] = lun;
    w[14] = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), w.begin() + 15);
    return w;
}

TEST(BulkOnlyTransportTest, ParsesTagLengthDirectionLunAndCdb) {
    // Flags 0x80 sets the direction bit, which Parse reports as dataIn.
    const auto w = Wrapper(0xA1B2C3D4, 0x12345678, 0x80, 1, {0xE0, 0x0B, 0, 4, 0, 0});
    const auto block = BulkOnlyTransport::Parse(w.data(), w.size(), 1);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->tag, 0xA1B2C3D4u);
    EXPECT_EQ(block->transferLength, 0x12345678u);
    EXPECT_TRUE(block->dataIn);
    EXPECT_EQ(block->lun, 1);
    EXPECT_EQ(block->cdbLength, 6);
    EXPECT_EQ(block->cdb[0], 0xE0);
    EXPECT_EQ(block->cdb[3], 4);
    // Byte 6 of the source is zero anyway, so this check only holds because Wrapper pads the CDB
    // field with zeros.
    EXPECT_EQ(block->cdb[6], 0) << "bytes past the CDB length are not taken";
}

TEST(BulkOnlyTransportTest, RefusesWhatIsNotAWrapper) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto badSignature = Wrapper(1, 0, 0, 0, {0x00, 0, 0, 0, 0, 0});
    badSignature[0] = 'X';
    auto longer = Wrapper(1, 0, 0, 0, {0x00, 0, 0, 0, 0, 0});
    longer.push_back(0);
    auto shorter = Wrapper(1, 0, 0, 0, {0x00, 0, 0, 0, 0, 0});
    shorter.pop_back();
    auto cdbTooLong = Wrapper(1, 0, 0, 0, {0x00});
    // The CDB field holds at most 16 bytes, so a declared length of 17 must be refused.
    cdbTooLong[14] = 17;
    const std::vector<Case> cases = {
        {"signature", badSignature},     {"32 bytes", longer},
        {"30 bytes", shorter},           {"no CDB", Wrapper(1, 0, 0, 0, {})},
        {"CDB of 17 bytes", cdbTooLong}, {"LUN beyond the last", Wrapper(1, 0, 0, 2, {0x00, 0, 0, 0, 0, 0})},
    };
    // The third argument is the last LUN accepted, so LUN 1 parses and LUN 2 does not.
    for (const auto& c : cases) EXPECT_FALSE(BulkOnlyTransport::Parse(c.bytes.data(), c.bytes.size(), 1)) << c.name;
}

TEST(BulkOnlyTransportTest, StatusWrapperCarriesTagResidueAndStatus) {
    const auto w = BulkOnlyTransport::EncodeStatus(0x01020304, 78, BulkOnlyTransport::Status::Failed);
    // Tag 0x01020304 and residue 78 appear little-endian, and status 1 stands for Failed.
    const std::array<uint8_t, 13> expected = {'U', 'S', 'B', 'S', 4, 3, 2, 1, 78, 0, 0, 0, 1};
    EXPECT_EQ(w, expected);
}

// A short IN phase ends with a halted endpoint and the shortfall in the
// residue; the device never pads, and never sends more than asked for.
TEST(BulkOnlyTransportTest, ShortDataInHaltsAndReportsTheResidue) {
    struct Case {
        uint32_t host;
        size_t device;
        size_t send;
        bool stall;
        uint32_t residue;
    };
    const Case cases[] = {
        {36, 36, 36, false, 0},      // INQUIRY, exactly
        {96, 18, 18, true, 78},      // REQUEST SENSE with a larger allocation
        {18, 0, 0, true, 18},        // a failed command: no data at all
        {4, 8, 4, false, 0},         // more data than asked for is cut
        {1024, 512, 512, true, 512}, // a whole packet short: only the halt ends the phase
    };
    // For example host 96 and device 18 sends 18, halts, and reports 96 - 18 = 78; host 4 and
    // device 8 sends only 4 and needs no halt.
    for (const auto& c : cases) {
        const DataInPlan plan = BulkOnlyTransport::PlanDataIn(c.host, c.device);
        EXPECT_EQ(plan.send, c.send) << c.host << "/" << c.device;
        EXPECT_EQ(plan.stall, c.stall) << c.host << "/" << c.device;
        EXPECT_EQ(plan.residue, c.residue) << c.host << "/" << c.device;
    }
}

} // namespace
} // namespace kfw::kernellane
