/*
 * Checks the whole command set of CScsiCommandSpti against a virtual recorder over the Linux
 * transport of DeviceRig. One table lists each command with the bytes, direction, transfer length
 * and time-out the recorder must log. The single test sends the commands in table order on one
 * open drive and reads the recorder's log after each one. The order matters because the final
 * restart needs the drive to be reopened first.
 */
#include "tests/integration/DeviceRig.h"

#include <cstring>
#include <functional>

namespace kfw::integration {
namespace {

// Distinct parameter bytes, so a field in the wrong place or the wrong
// byte order shows in the CDB.
constexpr uint8_t kArea = 0x5A;
// Addresses and lengths go into the CDB high byte first. For BeginUpdate, e4 00 is followed by
// 01020304, then 0a0b0c0d, then 00 5a.
constexpr uint32_t kBeginAddress = 0x01020304;
constexpr uint32_t kBeginLength = 0x0A0B0C0D;
constexpr uint32_t kCommand04Address = 0x11223344;
constexpr uint32_t kCommand04Length = 0x55667788;
// 16 appears as 00000010 in the WriteUpdateData CDB and as its logged transfer length; 32 appears
// as 00000020 for ReadUpdateData.
constexpr uint32_t kWriteLength = 16;
constexpr uint32_t kReadLength = 32;

struct CommandCase {
    const char* name;
    // Sends the command on the open drive and checks what it decoded.
    std::function<bool(CScsiCommandSpti&)> send;
    // What the recorder must have received.
    const char* cdb;
    // One of "in", "out" or "none", as the recorder logs the transfer direction.
    const char* direction;
    int64_t length;
    // Compared as logged. UpdateCommand01, UpdateCommand06 and ExecuteUpdate carry larger values
    // than the other commands.
    int64_t timeout;
    // The recorder left the bus after the previous command: open it anew.
    bool reopen = false;
};

std::vector<CommandCase> CommandTable() {
    return {
        {"Inquiry",
         [](CScsiCommandSpti& s) {
             std::array<uint8_t, 32> data{};
             const bool ok = s.Inquiry(data);
             // Standard inquiry layout: the vendor sits in bytes 8 to 15 and the product in bytes
             // 16 to 31.
             EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "KESTREL ");
             EXPECT_EQ(std::string(data.begin() + 16, data.end()), "DICTATION REC   ");
             return ok;
         },
         "12000000ff00", "in", 256, 2},
        {"ReadDeviceId",
         [](CScsiCommandSpti& s) {
             uint32_t id = 0;
             const bool ok = s.ReadDeviceId(id);
             EXPECT_EQ(id, 0x35u);
             return ok;
         },
         "e00b00040000", "in", 256, 2},
        {"ReadFirmwareVersion",
         [](CScsiCommandSpti& s) {
             std::string version;
             std::string second;
             const bool ok = s.ReadFirmwareVersion(version, second);
             // The recorder was given "1.05" and "SECOND", and both come back space-padded to
             // eight characters.
             EXPECT_EQ(version, "1.05    ");
             EXPECT_EQ(second, "SECOND  ");
             return ok;
         },
         "e00200120000", "in", 256, 2},
        {"ReadModelName",
         [](CScsiCommandSpti& s) {
             std::string model;
             const bool ok = s.ReadModelName(model);
             EXPECT_EQ(model, "DR-100  ");
             return ok;
         },
         "e00000080000", "in", 256, 2},
        {"ReadInfo12",
         [](CScsiCommandSpti& s) {
             uint64_t value = 0;
             const bool ok = s.ReadInfo12(value);
             // The configured bytes 1 to 8 are read most significant first.
             EXPECT_EQ(value, 0x0102030405060708u);
             return ok;
         },
         "e01200080000", "in", 256, 2},
        {"ReadStatusRecord",
         [](CScsiCommandSpti& s) {
             std::array<uint8_t, 8> record{};
             const bool ok = s.ReadStatusRecord(record, 8);
             uint16_t head = 0;
             std::memcpy(&head, record.data(), sizeof(head));
             EXPECT_EQ(head, 0x1234);
             EXPECT_EQ(record[6], 3);
             return ok;
         },
         "e00108000000", "in", 256, 2},
        {"BeginUpdate",
         [](CScsiCommandSpti& s) {
             // Preset to 0xFFFF so that the check proves the command wrote a 0 and did not just
             // leave the field untouched.
             uint16_t answer = 0xFFFF;
             const bool ok = s.BeginUpdate(kBeginAddress, kBeginLength, kArea, answer);
             EXPECT_EQ(answer, 0);
             return ok;
         },
         "e400010203040a0b0c0d005a", "in", 256, 2},
        {"UpdateCommand01",
         [](CScsiCommandSpti& s) {
             uint16_t answer = 0xFFFF;
             const bool ok = s.UpdateCommand01(kArea, answer);
             EXPECT_EQ(answer, 0);
             return ok;
         },
         "e4010000000000000000005a", "in", 256, 5},
        {"WriteUpdateData",
         [](CScsiCommandSpti& s) {
             std::vector<uint8_t> data(kWriteLength, 0xA5);
             return s.WriteUpdateData(data.data(), kWriteLength, kArea);
         },
         "e4020000001000000000005a", "out", kWriteLength, 2},
        {"UpdateCommand04",
         [](CScsiCommandSpti& s) { return s.UpdateCommand04(kCommand04Address, kCommand04Length, kArea); },
         "e4041122334455667788005a", "none", 0, 2},
        {"ReadUpdateData",
         [](CScsiCommandSpti& s) {
             std::vector<uint8_t> data(kReadLength, 0xEE);
             return s.ReadUpdateData(data.data(), kReadLength, kArea);
         },
         "e4050000002000000000005a", "in", kReadLength, 2},
        {"UpdateCommand06", [](CScsiCommandSpti& s) { return s.UpdateCommand06(kArea); }, "e4060000000000000000005a",
         "none", 0, 20},
        // Last but one: the recorder reboots once the update is applied.
        {"ExecuteUpdate", [](CScsiCommandSpti& s) { return s.ExecuteUpdate(kArea); }, "e4030000000000000000005a",
         "none", 0, 300},
        {"RequestRestart", [](CScsiCommandSpti& s) { return s.RequestRestart(0); }, "e20200000000", "out", 0, 2, true},
    };
}

using CommandSetTest = DeviceRig;

// Each command of the set, sent through the real transport, arrives at the
// recorder exactly once with its bytes, direction, transfer length and
// time-out, and is answered GOOD.
TEST_F(CommandSetTest, EveryCommandReachesTheRecorderAsDefined) {
    // One recorder volume on E:, which the loop addresses as drive index 4.
    sim::RecorderConfig config = Config("recorder", {{'E', 1}});
    config.firmwareVersion = "1.05";
    config.secondText = "SECOND";
    config.info12 = {1, 2, 3, 4, 5, 6, 7, 8};
    config.statusRecord = {0x12, 0x34, 0, 0, 0, 0, 3, 0};
    RunningRecorder& recorder = StartRecorder(config);
    // A scale of 0 removes every wait on the updater's side.
    auto clock = ScaledClock(0.0);
    CScsiCommandSpti spti(Ports(*clock).Get());
    ASSERT_TRUE(spti.Open(DriveIndex('E')));

    for (const CommandCase& c : CommandTable()) {
        SCOPED_TRACE(c.name);
        if (c.reopen) {
            spti.Close();
            // The old session must finish and the recorder must report Connected again before the
            // open can reach it. The limit is 5 seconds.
            recorder.recorder->WaitIdle();
            ASSERT_TRUE(
                recorder.recorder->WaitForState(sim::VirtualRecorder::State::Connected, std::chrono::seconds(5)));
            ASSERT_TRUE(spti.Open(DriveIndex('E')));
        }
        // Counting before and after catches a command that never arrived as well as one that was
        // sent more than once.
        const size_t before = ScsiCommands(recorder.log).size();
        EXPECT_TRUE(c.send(spti));
        const std::vector<LoggedScsi> all = ScsiCommands(recorder.log);
        ASSERT_EQ(all.size(), before + 1) << "sent other than once";
        const LoggedScsi& got = all.back();
        EXPECT_EQ(got.drive, "E");
        EXPECT_EQ(got.cdb, c.cdb);
        EXPECT_EQ(got.direction, c.direction);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.timeout, c.timeout);
        // The call ran to completion and ended with SCSI status 0, which is GOOD.
        EXPECT_EQ(got.call, "completed");
        EXPECT_EQ(got.status, 0);
    }
    spti.Close();
}

} // namespace
} // namespace kfw::integration
