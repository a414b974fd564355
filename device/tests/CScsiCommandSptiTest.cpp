/*
 * Tests CScsiCommandSpti against a simulated recorder bus, a fake clock, a fake named-mutex
 * factory and a fake file system. The SptiTest fixture owns all of these and passes them by
 * reference into the object under test. Each test configures recorders on drive letters, opens a
 * drive and runs commands, then inspects the simulator's request log, the clock's recorded sleeps
 * and the mutex state. A shared table of every command checks each request's exact bytes,
 * direction, length and timeout. Later groups cover answer decoding, the retry rule, the interop
 * mutex around Open and Close, and the drive scans.
 */
#include "device/CScsiCommandSpti.h"
#include "device/DriveIndex.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeNamedMutexFactory.h"
#include "sim/RecorderDeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

namespace {

// 1 << 30 bytes, the size given to every drive registered with the fake file system.
constexpr uint64_t kDriveSize = 1ull << 30;

using kfw::ScsiCall;
using kfw::ScsiDirection;
using kfw::sim::RecorderDeviceIo;
using kfw::sim::RecorderModel;

// Drive indexes count from A = 0, so E is 4 and G is 6. Open, CheckDrive and the scan results all
// use this numbering.
constexpr uint32_t kDriveE = 'E' - 'A';
constexpr uint32_t kDriveG = 'G' - 'A';

class SptiTest : public ::testing::Test {
protected:
    // The clock starts at tick 1000 and the mutex factory reads time from it, so a mutex held
    // elsewhere until some tick expires as Open's waits advance the clock. Members are built in
    // declaration order, so clock, mutexes, files and devices exist before spti takes references
    // to them.
    SptiTest() : clock(1000), mutexes(&clock), spti(devices, mutexes, clock, files) {}

    uint64_t TotalSleep() const { return clock.TotalSlept(); }
    // Counts how often the interop mutex was requested by name; the mutex-wait tests count one
    // request per Open attempt.
    int MutexCreates() const { return static_cast<int>(mutexes.CallCount(CScsiCommandSpti::kInteropMutexName)); }

    // A removable drive with a recorder on the given disk.
    RecorderModel& AddRecorderDrive(char letter, uint32_t disk) {
        // The fake file system must list the letter as Removable for the scans to consider it; the
        // recorder alone only answers commands.
        files.AddDrive(letter, kfw::DriveType::Removable, kDriveSize);
        return devices.AddRecorder(letter, disk);
    }

    // Checks that no device handle is left open and the interop mutex is not held, which is the
    // state every Close, failed Open and scan must end in.
    void ExpectAllReleased() {
        EXPECT_EQ(0, devices.OpenHandles());
        EXPECT_FALSE(mutexes.IsHeld(CScsiCommandSpti::kInteropMutexName));
    }

    kfw::FakeClock clock;
    kfw::FakeNamedMutexFactory mutexes;
    kfw::FakeFileSystem files;
    // Built on the shared clock, so recorder timing such as reconnectMs follows clock.Advance.
    RecorderDeviceIo devices{clock};
    CScsiCommandSpti spti;
};

// ---- Command bytes -------------------------------------------------------

struct CommandCase {
    const char* name;
    // Calls one command through the interface and returns its result; the outputs it writes go to
    // statics in AllCommands.
    std::function<bool(CScsiCommandIF&)> run;
    std::vector<uint8_t> cdb; // leading bytes; the rest of the 16 must be zero
    // Number of CDB bytes the request must declare, 6 or 12 here, independent of the 16-byte array
    // the bytes are stored in.
    uint8_t cdbLength;
    ScsiDirection direction;
    // Bytes the request may move: 256 for each query, the byte count argument for the data
    // transfers, and 0 for commands without data.
    uint32_t transferLength;
    uint32_t timeoutSeconds;
    // Whether the request carries a buffer pointer; false for every case with direction None and
    // for RequestRestart.
    bool hasBuffer;
};

// Builds the table of every CScsiCommandIF command together with the request it must produce. The
// outputs are static locals, so capture-free lambdas can reach them and they stay valid after the
// function returns. Multi-byte arguments go into the CDB big-endian: BeginUpdate(0x01020304,
// 0x0A0B0C0D, 0x5A) fills bytes 2-5 with 01 02 03 04, bytes 6-9 with 0A 0B 0C 0D and byte 11 with
// 5A.
std::vector<CommandCase> AllCommands() {
    static std::array<uint8_t, 32> inquiry;
    static uint32_t u32;
    static uint64_t u64;
    static std::string s1, s2;
    static uint16_t u16;
    static std::array<uint8_t, 8> record;
    // Seven zero bytes for WriteUpdateData to send and ReadUpdateData to fill; the data transfers
    // put that length 7 in CDB byte 5 and their last argument in byte 11.
    static std::array<uint8_t, 7> block{};
    const auto in = ScsiDirection::FromDevice;
    const auto none = ScsiDirection::None;
    const auto out = ScsiDirection::ToDevice;
    // Timeouts are 2 seconds except UpdateCommand01 (5), UpdateCommand06 (20) and ExecuteUpdate
    // (300).
    return {
        {"Inquiry",
         [](CScsiCommandIF& c) { return c.Inquiry(inquiry); },
         {0x12, 0, 0, 0, 0xFF, 0},
         6,
         in,
         256,
         2,
         true},
        {"ReadDeviceId",
         [](CScsiCommandIF& c) { return c.ReadDeviceId(u32); },
         {0xE0, 0x0B, 0, 0x04, 0, 0},
         6,
         in,
         256,
         2,
         true},
        {"ReadFirmwareVersion",
         [](CScsiCommandIF& c) { return c.ReadFirmwareVersion(s1, s2); },
         {0xE0, 0x02, 0, 0x12, 0, 0},
         6,
         in,
         256,
         2,
         true},
        {"ReadModelName",
         [](CScsiCommandIF& c) { return c.ReadModelName(s1); },
         {0xE0, 0x00, 0, 0x08, 0, 0},
         6,
         in,
         256,
         2,
         true},
        {"ReadInfo12",
         [](CScsiCommandIF& c) { return c.ReadInfo12(u64); },
         {0xE0, 0x12, 0, 0x08, 0, 0},
         6,
         in,
         256,
         2,
         true},
        {"ReadStatusRecord",
         [](CScsiCommandIF& c) { return c.ReadStatusRecord(record, 8); },
         {0xE0, 0x01, 0x08, 0x00, 0, 0},
         6,
         in,
         256,
         2,
         true},
        {"BeginUpdate",
         [](CScsiCommandIF& c) { return c.BeginUpdate(0x01020304, 0x0A0B0C0D, 0x5A, u16); },
         {0xE4, 0x00, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0x5A},
         12,
         in,
         256,
         2,
         true},
        {"UpdateCommand01",
         [](CScsiCommandIF& c) { return c.UpdateCommand01(0x33, u16); },
         {0xE4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33},
         12,
         in,
         256,
         5,
         true},
        {"WriteUpdateData",
         [](CScsiCommandIF& c) { return c.WriteUpdateData(block.data(), 7, 0x11); },
         {0xE4, 0x02, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0x11},
         12,
         out,
         7,
         2,
         true},
        {"ExecuteUpdate",
         [](CScsiCommandIF& c) { return c.ExecuteUpdate(0x22); },
         {0xE4, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22},
         12,
         none,
         0,
         300,
         false},
        {"UpdateCommand04",
         [](CScsiCommandIF& c) { return c.UpdateCommand04(0xA1B2C3D4, 0x00000100, 0x44); },
         {0xE4, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x01, 0x00, 0, 0x44},
         12,
         none,
         0,
         2,
         false},
        {"ReadUpdateData",
         [](CScsiCommandIF& c) { return c.ReadUpdateData(block.data(), 7, 0x55); },
         {0xE4, 0x05, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0x55},
         12,
         in,
         7,
         2,
         true},
        {"UpdateCommand06",
         [](CScsiCommandIF& c) { return c.UpdateCommand06(0x66); },
         {0xE4, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x66},
         12,
         none,
         0,
         20,
         false},
        {"RequestRestart",
         [](CScsiCommandIF& c) { return c.RequestRestart(0x12345678); },
         {0xE2, 0x02, 0, 0, 0, 0},
         6,
         out,
         0,
         2,
         false},
    };
}

// Runs the whole table against one recorder, reopening E for each command so every case sees
// exactly one logged request.
TEST_F(SptiTest, EveryCommandGoesOutWithItsBytesDirectionLengthAndTimeout) {
    // The volume stays after BeginUpdate, so that the drive can still be
    // opened for the commands after it.
    kfw::sim::RecorderConfig config = RecorderDeviceIo::DefaultConfig('E');
    config.goneAfterBeginMs = std::nullopt;
    devices.AddRecorder(config);
    for (const CommandCase& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        // ExecuteUpdate and RequestRestart send the recorder off the bus for
        // a while: it is back before the next command.
        clock.Advance(config.reconnectMs);
        ASSERT_TRUE(spti.Open(kDriveE));
        // Clearing after Open leaves only the command's own request in the log, so a count of one
        // also shows there was no retry or extra command.
        devices.ClearLog();
        // The recorder answers GOOD only to a command of the right shape.
        EXPECT_TRUE(command.run(spti));
        const auto requests = devices.Requests();
        ASSERT_EQ(1u, requests.size());
        const auto& sent = requests[0];
        std::array<uint8_t, 16> expected{};
        std::copy(command.cdb.begin(), command.cdb.end(), expected.begin());
        EXPECT_EQ(expected, sent.cdb);
        EXPECT_EQ(command.cdbLength, sent.cdbLength);
        EXPECT_EQ(command.direction, sent.direction);
        EXPECT_EQ(command.transferLength, sent.transferLength);
        EXPECT_EQ(command.timeoutSeconds, sent.timeoutSeconds);
        EXPECT_EQ(command.hasBuffer, sent.hasBuffer);
        // The request is routed to drive E, the one Open was given.
        EXPECT_EQ('E', sent.drive);
        spti.Close();
    }
    // No command in the table sleeps: each succeeds on its first send, and the reconnect gaps are
    // covered by Advance rather than by waits.
    EXPECT_TRUE(clock.Sleeps().empty());
}

// After Close, every command and GetDiskNumber must fail at once with no device event, and
// GetDiskNumber leaves its output untouched (7 stays 7).
TEST_F(SptiTest, NoCommandIsSentWithoutAnOpenDrive) {
    devices.AddRecorder('E');
    ASSERT_TRUE(spti.Open(kDriveE));
    spti.Close();
    // Clearing after the Close means any later event would have come from a command sent with no
    // open drive.
    devices.ClearLog();
    for (const CommandCase& command : AllCommands()) {
        SCOPED_TRACE(command.name);
        EXPECT_FALSE(command.run(spti));
    }
    uint32_t disk = 7;
    EXPECT_FALSE(spti.GetDiskNumber(&disk));
    EXPECT_EQ(7u, disk);
    EXPECT_TRUE(devices.Events().empty());
}

// ---- Decoding --------------------------------------------------------------

TEST_F(SptiTest, DecodesTheAnswers) {
    RecorderModel& recorder = devices.AddRecorder('E');
    // rawAnswers replaces the recorder's reply for the command whose leading CDB bytes match, here
    // E0 0B.
    recorder.Config().rawAnswers.push_back({{0xE0, 0x0B}, {0x00, 0x00, 0x00, 0x35}});
    recorder.Config().rawAnswers.push_back(
        {{0xE0, 0x02}, {'1', '.', '0', '5', ' ', ' ', ' ', ' ', 'X', 'Y', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}});
    recorder.Config().rawAnswers.push_back({{0xE0, 0x01}, {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00}});
    recorder.Config().rawAnswers.push_back({{0xE0, 0x12}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}});
    recorder.Config().rawAnswers.push_back({{0xE4, 0x00}, {0xBE, 0xEF}});
    recorder.Config().rawAnswers.push_back({{0xE4, 0x01}, {0x0F, 0x01}});
    recorder.Config().model = "DR-100  ";
    recorder.Config().vendor = "KESTRELX";
    ASSERT_TRUE(spti.Open(kDriveE));

    uint32_t id = 0;
    EXPECT_TRUE(spti.ReadDeviceId(id));
    // The four bytes 00 00 00 35 are read big-endian into 0x35.
    EXPECT_EQ(0x35u, id);

    std::string version, second;
    EXPECT_TRUE(spti.ReadFirmwareVersion(version, second));
    // Bytes 0-7 of the 18-byte answer become the version text as is, padding included. Bytes 8 and
    // 9 are skipped, and bytes 10-17 become the second text.
    EXPECT_EQ("1.05    ", version);
    EXPECT_EQ("ABCDEFGH", second);

    std::array<uint8_t, 8> record{};
    EXPECT_TRUE(spti.ReadStatusRecord(record, 8));
    uint16_t head = 0;
    // memcpy reads head in host byte order, so on a little-endian host 0x1234 means the record
    // holds 34 12. The first two answer bytes are swapped, while bytes 2-7 are copied unchanged.
    std::memcpy(&head, record.data(), 2);
    EXPECT_EQ(0x1234, head);
    EXPECT_EQ(3, record[6]);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 3, 0}), std::vector<uint8_t>(record.begin() + 2, record.end()));

    uint64_t info = 0;
    EXPECT_TRUE(spti.ReadInfo12(info));
    // All eight bytes 01..08 are read big-endian.
    EXPECT_EQ(0x0102030405060708ull, info);

    uint16_t answer = 0;
    EXPECT_TRUE(spti.BeginUpdate(0, 0, 0, answer));
    // The two-byte answers to BeginUpdate and UpdateCommand01 are big-endian too: BE EF gives
    // 0xBEEF.
    EXPECT_EQ(0xBEEF, answer);
    EXPECT_TRUE(spti.UpdateCommand01(0, answer));
    EXPECT_EQ(0x0F01, answer);

    std::string model;
    EXPECT_TRUE(spti.ReadModelName(model));
    EXPECT_EQ("DR-100  ", model);

    std::array<uint8_t, 32> inquiry{};
    EXPECT_TRUE(spti.Inquiry(inquiry));
    // The vendor text sits at bytes 8-15 of the INQUIRY data and the product text at 16-31; the
    // product here is the recorder's default, not set by this test.
    EXPECT_EQ("KESTRELX", std::string(inquiry.begin() + 8, inquiry.begin() + 16));
    EXPECT_EQ("DICTATION REC   ", std::string(inquiry.begin() + 16, inquiry.end()));
}

// Data transfers move exactly the bytes the caller passed. Three written bytes are logged as one
// three-byte write, and four read bytes land in the caller's array.
TEST_F(SptiTest, DirectTransfersMoveTheCallersMemory) {
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().updateData = {9, 8, 7, 6};
    ASSERT_TRUE(spti.Open(kDriveE));
    const uint8_t outgoing[3] = {1, 2, 3};
    EXPECT_TRUE(spti.WriteUpdateData(outgoing, 3, 0));
    ASSERT_EQ(1u, recorder.WrittenUpdateData().size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), recorder.WrittenUpdateData()[0]);
    uint8_t incoming[4] = {};
    EXPECT_TRUE(spti.ReadUpdateData(incoming, 4, 0));
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), std::vector<uint8_t>(incoming, incoming + 4));
}

// Which outputs a rejected command still writes.
TEST_F(SptiTest, FailedCommandsWriteOnlyTheOutputsThatAreAlwaysWritten) {
    // Inquiry, ReadDeviceId and ReadInfo12 clear their outputs even when rejected. The texts, the
    // status record and the two-byte answer keep what the caller had.
    RecorderModel& recorder = devices.AddRecorder('E');
    // A check condition on the opcode alone rejects every subcommand under it, so 0xE0 covers all
    // the reads and 0xE4 both update commands.
    recorder.Config().checkConditions.push_back({0x12});
    recorder.Config().checkConditions.push_back({0xE0});
    recorder.Config().checkConditions.push_back({0xE4});
    ASSERT_TRUE(spti.Open(kDriveE));

    std::array<uint8_t, 32> inquiry;
    inquiry.fill(0xAA);
    EXPECT_FALSE(spti.Inquiry(inquiry));
    EXPECT_EQ((std::array<uint8_t, 32>{}), inquiry);

    uint32_t id = 0xDEAD;
    EXPECT_FALSE(spti.ReadDeviceId(id));
    EXPECT_EQ(0u, id);

    uint64_t info = 0xDEAD;
    EXPECT_FALSE(spti.ReadInfo12(info));
    EXPECT_EQ(0u, info);

    std::string version = "keep", second = "keep2", model = "keep3";
    EXPECT_FALSE(spti.ReadFirmwareVersion(version, second));
    EXPECT_FALSE(spti.ReadModelName(model));
    EXPECT_EQ("keep", version);
    EXPECT_EQ("keep2", second);
    EXPECT_EQ("keep3", model);

    std::array<uint8_t, 8> record;
    record.fill(0x5C);
    EXPECT_FALSE(spti.ReadStatusRecord(record, 8));
    EXPECT_EQ((std::array<uint8_t, 8>{0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C}), record);

    uint16_t answer = 0x7777;
    EXPECT_FALSE(spti.BeginUpdate(0, 0, 0, answer));
    EXPECT_FALSE(spti.UpdateCommand01(0, answer));
    EXPECT_EQ(0x7777, answer);
}

// Short or odd answers are padded with zeros instead of reading stale memory or memory past the
// data.
TEST_F(SptiTest, GarbageAnswersAreDecodedWithoutReadingPastTheData) {
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().rawAnswers.push_back({{0xE0, 0x0B}, {0xAB}});          // short
    recorder.Config().rawAnswers.push_back({{0xE0, 0x02}, {'1', '0', '5'}}); // no dot, short
    recorder.Config().rawAnswers.push_back({{0xE0, 0x00}, {0x01, 0xFF, 'M', 0x00, 0x7F, 'x', 0x09, 0x80}});
    recorder.Config().rawAnswers.push_back({{0x12}, {0x00, 0x80}}); // truncated INQUIRY
    recorder.Config().rawAnswers.push_back({{0xE0, 0x01}, {}});     // nothing at all
    ASSERT_TRUE(spti.Open(kDriveE));

    uint32_t id = 0;
    EXPECT_TRUE(spti.ReadDeviceId(id));
    // The single byte AB becomes the most significant byte and the three missing bytes are zero:
    // 0xAB000000.
    EXPECT_EQ(0xAB000000u, id);

    std::string version, second;
    EXPECT_TRUE(spti.ReadFirmwareVersion(version, second));
    // Three bytes fill the start of the eight-byte version and the rest are zero; nothing is
    // reformatted when there is no dot.
    EXPECT_EQ(std::string("105\0\0\0\0\0", 8), version);
    EXPECT_EQ(std::string(8, '\0'), second);

    std::string model;
    EXPECT_TRUE(spti.ReadModelName(model));
    // The model keeps all eight bytes verbatim, including control, zero and high bytes.
    EXPECT_EQ(std::string("\x01\xFFM\x00\x7Fx\x09\x80", 8), model);

    std::array<uint8_t, 32> inquiry;
    inquiry.fill(0xEE);
    EXPECT_TRUE(spti.Inquiry(inquiry));
    // Only two bytes came back, so byte 1 is 0x80 and the rest, such as byte 8, are zero rather
    // than the 0xEE the caller left.
    EXPECT_EQ(0x80, inquiry[1]);
    EXPECT_EQ(0, inquiry[8]);

    std::array<uint8_t, 8> record;
    record.fill(0xEE);
    EXPECT_TRUE(spti.ReadStatusRecord(record, 8));
    // An empty answer still counts as success and yields an all-zero record.
    EXPECT_EQ((std::array<uint8_t, 8>{}), record);
}

// The model answer is shorter than the INQUIRY sent before it; the zeros after AB show that the
// bytes past the answer are not left over from the INQUIRY data.
TEST_F(SptiTest, AnEarlierAnswerDoesNotLeakIntoAShorterLaterOne) {
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().rawAnswers.push_back({{0xE0, 0x00}, {'A', 'B'}});
    ASSERT_TRUE(spti.Open(kDriveE));
    std::array<uint8_t, 32> inquiry{};
    ASSERT_TRUE(spti.Inquiry(inquiry));
    std::string model;
    ASSERT_TRUE(spti.ReadModelName(model));
    EXPECT_EQ(std::string("AB\0\0\0\0\0\0", 8), model);
}

// ---- Retry rule ---------------------------------------------------------------

TEST_F(SptiTest, CheckConditionFailsAfterASingleSend) {
    // A CHECK CONDITION is a completed command with a bad status, so it is not retried: one
    // request and no sleep.
    devices.AddRecorder('E').Config().checkConditions.push_back({0xE0, 0x02});
    ASSERT_TRUE(spti.Open(kDriveE));
    std::string version, second;
    EXPECT_FALSE(spti.ReadFirmwareVersion(version, second));
    EXPECT_EQ(1u, devices.Requests().size());
    EXPECT_TRUE(clock.Sleeps().empty());
}

// Status 2 is CHECK CONDITION in the SCSI standard. The simulator returns it for an unknown opcode
// and for an unknown E0 subcommand, so the GOOD answers in the table show that the bytes were
// right.
TEST_F(SptiTest, UnknownCommandsAreNeverAnsweredGood) {
    devices.AddRecorder('E');
    ASSERT_TRUE(spti.Open(kDriveE));
    // The recorder refuses a command it does not know instead of playing along.
    const std::unique_ptr<kfw::IDeviceHandle> handle = devices.Open("\\\\.\\E:");
    ASSERT_NE(nullptr, handle);
    kfw::ScsiRequest unknown;
    unknown.cdb[0] = 0x28;
    EXPECT_EQ(2, handle->Send(unknown).scsiStatus);
    kfw::ScsiRequest unknownSub;
    unknownSub.cdb[0] = 0xE0;
    unknownSub.cdb[1] = 0x7E;
    unknownSub.direction = ScsiDirection::FromDevice;
    uint8_t buffer[256];
    unknownSub.buffer = buffer;
    unknownSub.transferLength = 256;
    EXPECT_EQ(2, handle->Send(unknownSub).scsiStatus);
}

// One retry scenario: the kind of platform failure, how many sends fail before the recorder
// answers, whether the call then succeeds, and how many requests are expected.
struct FailureCase {
    ScsiCall kind;
    int failures;
    bool succeeds;
    size_t sends;
};

// Lets gtest print a case as the kind's integer value and the failure count, joined by x.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << static_cast<int>(c.kind) << "x" << c.failures; }

// Maps the test's ScsiCall kind to the simulator's failure type; any other kind becomes an OS
// error.
kfw::sim::PlatformFailure PlatformFailureOf(ScsiCall kind) {
    switch (kind) {
    case ScsiCall::Timeout: return kfw::sim::PlatformFailure::Timeout;
    case ScsiCall::TransportError: return kfw::sim::PlatformFailure::TransportError;
    default: return kfw::sim::PlatformFailure::OsError;
    }
}

// Names each instance from kKinds indexed by the enum's integer value, so the array has to list
// the ScsiCall values in declaration order.
std::string FailureCaseName(const ::testing::TestParamInfo<FailureCase>& testInfo) {
    static const char* const kKinds[] = {"Completed", "OsError", "Timeout", "TransportError"};
    return std::string(kKinds[static_cast<int>(testInfo.param.kind)]) + "x" + std::to_string(testInfo.param.failures);
}

class SptiRetryTest : public SptiTest, public ::testing::WithParamInterface<FailureCase> {};

// A send that fails in the platform is retried up to ten sends in all, with a 10 ms sleep after
// each failure including the last. For example, 9 failures give 10 sends and 9 sleeps. Ten or more
// failures give 10 sends, 10 sleeps and a failed call.
TEST_P(SptiRetryTest, PlatformFailuresAreRetriedTenSendsWithTenMillisecondsAfterEach) {
    const FailureCase c = GetParam();
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().platformFailures = static_cast<uint32_t>(c.failures);
    recorder.Config().platformFailureKind = PlatformFailureOf(c.kind);
    ASSERT_TRUE(spti.Open(kDriveE));
    uint32_t id = 0;
    EXPECT_EQ(c.succeeds, spti.ReadDeviceId(id));
    EXPECT_EQ(c.sends, devices.Requests().size());
    // There is one sleep per failed send, capped at ten because no eleventh send is made.
    const size_t failedSends = static_cast<size_t>(std::min(c.failures, 10));
    EXPECT_EQ(std::vector<uint32_t>(failedSends, 10u), clock.Sleeps());
    if (c.succeeds) {
        EXPECT_EQ(0x35u, id);
    }
}

// OsError x50 shows that the cap holds for failures beyond ten; the three failure kinds follow the
// same counts.
INSTANTIATE_TEST_SUITE_P(
    Failures, SptiRetryTest,
    ::testing::Values(FailureCase{ScsiCall::OsError, 1, true, 2}, FailureCase{ScsiCall::OsError, 9, true, 10},
                      FailureCase{ScsiCall::OsError, 10, false, 10}, FailureCase{ScsiCall::OsError, 50, false, 10},
                      FailureCase{ScsiCall::Timeout, 3, true, 4}, FailureCase{ScsiCall::Timeout, 10, false, 10},
                      FailureCase{ScsiCall::TransportError, 2, true, 3},
                      FailureCase{ScsiCall::TransportError, 10, false, 10}),
    FailureCaseName);

// Two platform failures are retried (20 ms of sleep). The third send then gets a CHECK CONDITION,
// which ends the call without further retries.
TEST_F(SptiTest, ANonzeroStatusAfterRetriesStillFails) {
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().platformFailures = 2;
    recorder.Config().checkConditions.push_back({0xE0, 0x0B});
    ASSERT_TRUE(spti.Open(kDriveE));
    uint32_t id = 0;
    EXPECT_FALSE(spti.ReadDeviceId(id));
    EXPECT_EQ(3u, devices.Requests().size());
    EXPECT_EQ(20u, TotalSleep());
}

// With the recorder gone every send fails, so the call uses all ten sends and 100 ms. Close still
// succeeds and releases both the handle and the mutex.
TEST_F(SptiTest, ARecorderThatVanishesUnderAnOpenHandleFailsAfterTenSends) {
    devices.AddRecorder('E');
    ASSERT_TRUE(spti.Open(kDriveE));
    devices.Remove('E');
    uint32_t id = 0;
    EXPECT_FALSE(spti.ReadDeviceId(id));
    EXPECT_EQ(10u, devices.Requests().size());
    EXPECT_EQ(100u, TotalSleep());
    EXPECT_TRUE(spti.Close());
    ExpectAllReleased();
}

// GetDiskNumber follows the same rule as a command: nine failures cost 90 ms before the tenth try
// returns 4.
TEST_F(SptiTest, DiskNumberIsRetriedLikeACommand) {
    RecorderModel& recorder = devices.AddRecorder('E');
    recorder.Config().volumes[0].diskNumber = 4;
    recorder.Config().diskNumberFailures = 9;
    ASSERT_TRUE(spti.Open(kDriveE));
    uint32_t disk = 0;
    EXPECT_TRUE(spti.GetDiskNumber(&disk));
    EXPECT_EQ(4u, disk);
    EXPECT_EQ(90u, TotalSleep());

    clock.ClearSleeps();
    // A volume without a disk number fails all ten tries, sleeping 10 ms after each, and leaves
    // the caller's 77 in place.
    recorder.Config().volumes[0].diskNumber = std::nullopt;
    disk = 77;
    EXPECT_FALSE(spti.GetDiskNumber(&disk));
    EXPECT_EQ(77u, disk);
    EXPECT_EQ(std::vector<uint32_t>(10, 10u), clock.Sleeps());

    // A null output pointer is refused.
    EXPECT_FALSE(spti.GetDiskNumber(nullptr));
}

// ---- Open, close and the interop mutex -----------------------------------------

TEST_F(SptiTest, OpenHoldsTheMutexAndTheVolumeUntilClose) {
    devices.AddRecorder('G');
    // Close with nothing held returns false.
    EXPECT_FALSE(spti.Close()); // nothing held
    ASSERT_TRUE(spti.Open(kDriveG));
    // The volume is opened as the Win32 device path \\.\G:, with each backslash doubled in the C++
    // literal.
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\G:"}), devices.OpenedPaths());
    EXPECT_TRUE(mutexes.IsHeld("VX9_API_MUTEX"));
    EXPECT_EQ(1, devices.OpenHandles());
    EXPECT_TRUE(spti.Close());
    ExpectAllReleased();
    EXPECT_TRUE(clock.Sleeps().empty());
}

// Open polls the mutex every 100 ms. When it is held for 5000 ms more, Open fails 50 times,
// succeeds on the 51st request and advances the clock exactly 5000 ms.
TEST_F(SptiTest, MutexHeldByAnotherProcessForFiveSecondsDelaysTheOpen) {
    devices.AddRecorder('E');
    const uint64_t start = clock.TickCount();
    mutexes.HoldElsewhereUntil("VX9_API_MUTEX", start + 5000);
    ASSERT_TRUE(spti.Open(kDriveE));
    EXPECT_EQ(start + 5000, clock.TickCount());
    EXPECT_EQ(51, MutexCreates());
    EXPECT_EQ(std::vector<uint32_t>(50, 100u), clock.Sleeps());
}

// Open gives up after 101 requests and 101 sleeps of 100 ms, 10100 ms in all, without opening any
// volume.
TEST_F(SptiTest, MutexHeldForElevenSecondsMakesTheOpenFailAfterAboutTenSeconds) {
    devices.AddRecorder('E');
    const uint64_t start = clock.TickCount();
    mutexes.HoldElsewhereUntil("VX9_API_MUTEX", start + 11000);
    EXPECT_FALSE(spti.Open(kDriveE));
    EXPECT_EQ(101, MutexCreates());
    EXPECT_EQ(start + 10100, clock.TickCount());
    EXPECT_TRUE(devices.OpenedPaths().empty());
    // The other holder is released first so the check below finds no holder at all.
    mutexes.ReleaseElsewhere("VX9_API_MUTEX");
    ExpectAllReleased();
}

TEST_F(SptiTest, TheOtherDeviceAccessOfThisProcessIsKeptOutUntilClose) {
    devices.AddRecorder('E');
    CScsiCommandSpti engine(devices, mutexes, clock, files);
    ASSERT_TRUE(engine.Open(kDriveE));
    // A second CScsiCommandSpti in the same process is refused while the first holds the mutex, so
    // the drive stays opened once; after the first closes, the second can open it.
    EXPECT_FALSE(spti.Open(kDriveE));
    EXPECT_EQ(1, devices.OpenCount('E'));
    engine.Close();
    EXPECT_TRUE(spti.Open(kDriveE));
}

// A volume that never opens makes Open fail without leaving the mutex held, so the next Open on G
// succeeds without waiting. Index 26 lies past Z and opens no path.
TEST_F(SptiTest, AFailedOpenReleasesTheMutexForTheNextDrive) {
    devices.AddRecorder('E').Config().openFailures = kfw::sim::kAlways;
    devices.AddRecorder('G');
    EXPECT_FALSE(spti.Open(kDriveE));
    ExpectAllReleased();
    EXPECT_TRUE(spti.Open(kDriveG));
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_FALSE(spti.Open(26)); // no such letter
    EXPECT_EQ((std::vector<std::string>{"\\\\.\\E:", "\\\\.\\G:"}), devices.OpenedPaths());
}

// The destructor releases what Open took: the handle and the mutex are freed at scope end without
// a Close call.
TEST_F(SptiTest, DestructionReleasesEverything) {
    devices.AddRecorder('E');
    {
        CScsiCommandSpti other(devices, mutexes, clock, files);
        ASSERT_TRUE(other.Open(kDriveE));
    }
    ExpectAllReleased();
}

// ---- Scans ---------------------------------------------------------------------

TEST_F(SptiTest, TwoVolumesAreOrderedByDiskNumber) {
    // FindRecorderPair puts the lower disk number first (G with 1 before E with 3), and
    // FindRecorder returns the lowest. Both scans release every drive they open.
    AddRecorderDrive('E', 3);
    AddRecorderDrive('G', 1);
    // A fixed drive is never a candidate.
    files.AddDrive('C', kfw::DriveType::Fixed, kDriveSize);
    uint32_t first = 0, second = 0;
    spti.FindRecorderPair(0x35, first, second);
    EXPECT_EQ(kDriveG, first);
    EXPECT_EQ(kDriveE, second);
    ExpectAllReleased();
    EXPECT_EQ(kDriveG, spti.FindRecorder(0x35));
    ExpectAllReleased();
}

TEST_F(SptiTest, OfThreeVolumesThePairTakesTheFirstTwoInLetterOrder) {
    // With three matches, the pair is built from the first two in letter order, E and F, then
    // ordered by disk number, F (2) before E (5). FindRecorder looks at all three and picks H for
    // its disk number 0.
    AddRecorderDrive('E', 5);
    AddRecorderDrive('F', 2);
    AddRecorderDrive('H', 0);
    uint32_t first = 0, second = 0;
    spti.FindRecorderPair(0x35, first, second);
    EXPECT_EQ('F' - 'A', first);
    EXPECT_EQ(kDriveE, second);
    EXPECT_EQ(1, devices.OpenCount('H')); // examined all the same
    EXPECT_EQ('H' - 'A', spti.FindRecorder(0x35));
}

TEST_F(SptiTest, EqualDiskNumbersKeepLetterOrder) {
    // Ties keep letter order in both scans.
    AddRecorderDrive('E', 2);
    AddRecorderDrive('F', 2);
    uint32_t first = 0, second = 0;
    spti.FindRecorderPair(0x35, first, second);
    EXPECT_EQ(kDriveE, first);
    EXPECT_EQ('F' - 'A', second);
    EXPECT_EQ(kDriveE, spti.FindRecorder(0x35));
}

TEST_F(SptiTest, OnlyRemovableDrivesFromCOnAreScanned) {
    // Letters A and B and every non-removable type are skipped before any open. A recorder whose
    // letter is missing from GetLogicalDrives is never seen, while Z, the last letter, is scanned.
    for (char letter : {'A', 'B'}) {
        files.AddDrive(letter, kfw::DriveType::Removable, kDriveSize);
        devices.AddRecorder(letter);
    }
    for (auto [letter, type] : {std::pair{'C', kfw::DriveType::Fixed}, std::pair{'D', kfw::DriveType::Remote},
                                std::pair{'F', kfw::DriveType::CdRom}}) {
        files.AddDrive(letter, type, kDriveSize);
        devices.AddRecorder(letter); // answers the commands all the same
    }
    devices.AddRecorder('K'); // not in the drive mask
    uint32_t first = 0, second = 0;
    spti.FindRecorderPair(0x35, first, second);
    EXPECT_EQ(kNoDrive, first);
    EXPECT_EQ(kNoDrive, second);
    EXPECT_EQ(kNoDrive, spti.FindRecorder(0x35));
    // Skipped drives are not even opened.
    EXPECT_TRUE(devices.OpenedPaths().empty());

    AddRecorderDrive('Z', 0);
    EXPECT_EQ('Z' - 'A', spti.FindRecorder(0x35));
}

// A vendor text, the device id the recorder reports, and whether that recorder counts as a match
// when 0x35 is scanned for.
struct VendorCase {
    const char* vendor;
    uint32_t deviceId;
    bool recorder;
};

void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.vendor << "/" << c.deviceId; }

class SptiVendorTest : public SptiTest, public ::testing::WithParamInterface<VendorCase> {};

// FindRecorder and CheckDrive apply the same check: both return E, or both return kNoDrive.
TEST_P(SptiVendorTest, RecorderCheck) {
    RecorderModel& recorder = AddRecorderDrive('E', 1);
    recorder.Config().vendor = GetParam().vendor;
    recorder.Config().deviceId = GetParam().deviceId;
    const uint32_t expected = GetParam().recorder ? kDriveE : kNoDrive;
    EXPECT_EQ(expected, spti.FindRecorder(0x35));
    EXPECT_EQ(expected, spti.CheckDrive(kDriveE, 0x35));
    ExpectAllReleased();
}

// The first seven vendor characters must match exactly, including case, while the eighth is free.
// The device id must equal the requested id in full, so 0x10035 does not match 0x35.
INSTANTIATE_TEST_SUITE_P(Vendors, SptiVendorTest,
                         ::testing::Values(VendorCase{"KESTREL ", 0x35, true}, VendorCase{"KESTREL~", 0x35, true},
                                           VendorCase{"KESTRELZ", 0x35, true}, VendorCase{"kestrel ", 0x35, false},
                                           VendorCase{"KESTRE  ", 0x35, false}, VendorCase{"ACME    ", 0x35, false},
                                           VendorCase{"KESTREL ", 0x36, false}, VendorCase{"KESTREL ", 0x10035, false}),
                         [](const ::testing::TestParamInfo<VendorCase>& testInfo) {
                             return "Case" + std::to_string(testInfo.index);
                         });

TEST_F(SptiTest, ARecorderThatFailsAStepIsSkipped) {
    // D to G each fail a different step: INQUIRY rejected, device id rejected, no disk number,
    // open fails. So only H is chosen and the second slot stays kNoDrive.
    AddRecorderDrive('D', 0).Config().checkConditions.push_back({0x12});
    AddRecorderDrive('E', 0).Config().checkConditions.push_back({0xE0, 0x0B});
    AddRecorderDrive('F', 0).Config().volumes[0].diskNumber = std::nullopt;
    AddRecorderDrive('G', 0).Config().openFailures = kfw::sim::kAlways;
    AddRecorderDrive('H', 6);
    uint32_t first = 0, second = 0;
    spti.FindRecorderPair(0x35, first, second);
    EXPECT_EQ('H' - 'A', first);
    EXPECT_EQ(kNoDrive, second);
    ExpectAllReleased();
    // CheckDrive does not ask for the disk number.
    EXPECT_EQ('F' - 'A', spti.CheckDrive('F' - 'A', 0x35));
}

// FindRecorder rejects a volume with disk number 0xFFFF or 0x1FFFF but accepts 0xFFFE, even while
// the rejected E and F are still present.
TEST_F(SptiTest, ADiskNumberOf0xFFFFIsNeverChosenByFindRecorder) {
    AddRecorderDrive('E', 0xFFFF);
    EXPECT_EQ(kNoDrive, spti.FindRecorder(0x35));
    AddRecorderDrive('F', 0x1FFFF);
    EXPECT_EQ(kNoDrive, spti.FindRecorder(0x35));
    AddRecorderDrive('G', 0xFFFE);
    EXPECT_EQ(kDriveG, spti.FindRecorder(0x35));
}

// IsSameDrive compares the two indexes without opening any drive, whatever the third argument.
TEST_F(SptiTest, IsSameDriveComparesIndexesOnly) {
    EXPECT_TRUE(spti.IsSameDrive(4, 4, 0));
    EXPECT_FALSE(spti.IsSameDrive(4, 5, 0x35));
    EXPECT_TRUE(devices.OpenedPaths().empty());
}

} // namespace
