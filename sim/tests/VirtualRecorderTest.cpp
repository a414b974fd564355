/*
 * Exercises the socket-served VirtualRecorder end to end through SimFixture. It covers the answers
 * and log lines for each supported command and for malformed ones. It covers the update sequence
 * too: Begin withdraws the volumes, Execute applies and empties System/Update, and the reboot
 * brings up the new version, with no links followed while applying. Further tests cover injected
 * faults, restarts, ejection, busy volumes, the interop mutex, unplugging at the k-th update file,
 * Stop, the Start checks, and a capacity-limited tmpfs when run as root.
 */
#include "platform/Win32Errors.h"
#include "platform/linux/LinuxNamedMutexFactory.h"
#include "sim/tests/SimFixture.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace kfw::sim::test {
namespace {

// These are the expected sha256 fields of the apply-file events, for the three-byte file "abc" and
// the empty file written in the update test.
constexpr const char* kShaOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kShaOfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using VirtualRecorderTest = SimFixture;

TEST_F(VirtualRecorderTest, AnswersTheCommandSetAndLogsEachRequest) {
    RecorderConfig config = Config();
    config.firmwareVersion = "1.05";
    config.secondText = "B2";
    config.model = "DR-300";
    config.statusRecord = {0x12, 0x34, 0, 0, 0, 0, 0x03, 0};
    config.info12 = {1, 2, 3, 4, 5, 6, 7, 8};
    Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);

    using D = ScsiDirection;
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> cdb;
        uint8_t cdbLength;
        D direction;
        uint32_t length;
        uint32_t timeout;
        uint8_t status;               // 0 GOOD, 2 CHECK CONDITION
        std::vector<uint8_t> leading; // expected first bytes of the answer
        uint32_t residual;
        const char* logged; // the request as the log shows it
    };
    const std::vector<uint8_t> vendorAndProduct = [] {
        std::string s = "KESTREL DICTATION REC   ";
        return std::vector<uint8_t>(s.begin(), s.end());
    }();
    // Residual is the transfer length minus the answer size. INQUIRY returns 36 bytes (256 − 36 =
    // 220). The firmware version returns 18: the 8-byte version, two zero bytes and the 8-byte
    // second text. Device ID returns 4, model, info 12 and status return 8 each, and update
    // command 01 returns 2. Every CHECK CONDITION row keeps the full length as residual. Rejected
    // rows change one thing from a valid command, for example 16 bytes of write data when CDB byte
    // 5 says 8.
    const Case cases[] = {
        {"INQUIRY",
         {0x12, 0, 0, 0, 0xFF, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {},
         256 - 36,
         R"("cdb":"12000000ff00","direction":"in","length":256,"timeout":2,"call":"completed","status":0)"},
        {"device ID",
         {0xE0, 0x0B, 0, 0x04, 0, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {0, 0, 0, 0x35},
         252,
         R"("cdb":"e00b00040000","direction":"in","length":256,"timeout":2)"},
        {"firmware version",
         {0xE0, 0x02, 0, 0x12, 0, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {'1', '.', '0', '5', ' ', ' ', ' ', ' ', 0, 0, 'B', '2', ' ', ' ', ' ', ' ', ' ', ' '},
         256 - 18,
         R"("cdb":"e00200120000")"},
        {"model name",
         {0xE0, 0x00, 0, 0x08, 0, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {'D', 'R', '-', '3', '0', '0', ' ', ' '},
         248,
         R"("cdb":"e00000080000")"},
        {"info 12",
         {0xE0, 0x12, 0, 0x08, 0, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {1, 2, 3, 4, 5, 6, 7, 8},
         248,
         R"("cdb":"e01200080000")"},
        {"status record",
         {0xE0, 0x01, 0x08, 0, 0, 0},
         6,
         D::FromDevice,
         256,
         2,
         0,
         {0x12, 0x34, 0, 0, 0, 0, 0x03, 0},
         248,
         R"("cdb":"e00108000000")"},
        {"update command 01",
         {0xE4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         12,
         D::FromDevice,
         256,
         5,
         0,
         {0, 0},
         254,
         R"("cdb":"e40100000000000000000000","direction":"in","length":256,"timeout":5)"},
        {"write update data",
         {0xE4, 0x02, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0},
         12,
         D::ToDevice,
         16,
         2,
         0,
         {},
         0,
         R"("direction":"out","length":16,"timeout":2)"},
        {"update command 04",
         {0xE4, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         12,
         D::None,
         0,
         2,
         0,
         {},
         0,
         R"("direction":"none","length":0,"timeout":2)"},
        {"update command 06",
         {0xE4, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         12,
         D::None,
         0,
         20,
         0,
         {},
         0,
         R"("timeout":20)"},
        {"unknown opcode",
         {0x28, 0, 0, 0, 0, 0},
         6,
         D::FromDevice,
         512,
         2,
         2,
         {},
         512,
         R"("cdb":"280000000000","direction":"in","length":512,"timeout":2,"call":"completed","status":2,"sense_key":5)"},
        {"unknown read sub-code", {0xE0, 0x7F, 0, 0, 0, 0}, 6, D::FromDevice, 256, 2, 2, {}, 256, R"("sense_key":5)"},
        {"unknown restart sub-code", {0xE2, 0x05, 0, 0, 0, 0}, 6, D::None, 0, 2, 2, {}, 0, R"("sense_key":5)"},
        {"update command with a 6-byte CDB",
         {0xE4, 0x01, 0, 0, 0, 0},
         6,
         D::FromDevice,
         256,
         5,
         2,
         {},
         256,
         R"("sense_key":5)"},
        {"unknown update sub-code",
         {0xE4, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         12,
         D::None,
         0,
         2,
         2,
         {},
         0,
         R"("sense_key":5)"},
        {"restart sent as a read", {0xE2, 0x02, 0, 0, 0, 0}, 6, D::FromDevice, 256, 2, 2, {}, 256, R"("sense_key":5)"},
        {"execute update asking for data",
         {0xE4, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         12,
         D::FromDevice,
         256,
         300,
         2,
         {},
         256,
         R"("sense_key":5)"},
        {"write update data longer than its CDB says",
         {0xE4, 0x02, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0},
         12,
         D::ToDevice,
         16,
         2,
         2,
         {},
         16,
         R"("sense_key":5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = Send(*handle, c.cdb, c.cdbLength, c.direction, c.length, c.timeout);
        // A transport failure ends the test here, since every row must at least complete.
        ASSERT_EQ(sent.outcome.call, ScsiCall::Completed);
        EXPECT_EQ(sent.outcome.scsiStatus, c.status);
        EXPECT_EQ(sent.outcome.residual, c.residual);
        if (c.status == 2) {
            // In fixed-format sense data the key is the low four bits of byte 2.
            EXPECT_EQ(sent.outcome.sense[2] & 0x0F, 0x05) << "ILLEGAL REQUEST";
            // At least 14 bytes are needed so the sense data reaches the additional sense code and
            // qualifier at bytes 12 and 13.
            EXPECT_GE(sent.outcome.senseLength, 14);
        }
        ASSERT_GE(sent.data.size(), c.leading.size());
        // Only the leading bytes are compared; the fill beyond the answer is not checked here.
        EXPECT_EQ(std::vector<uint8_t>(sent.data.begin(), sent.data.begin() + c.leading.size()), c.leading);
        EXPECT_THAT(m_log.Events("scsi").back(), HasSubstr(c.logged));
    }
    // A second INQUIRY checks the text fields: the 8-byte vendor at offset 8, the 16-byte product
    // at offset 16, and bit 7 of byte 1.
    const auto inquiry = Send(*handle, {0x12, 0, 0, 0, 0xFF, 0}, 6, D::FromDevice, 256, 2);
    EXPECT_EQ(Text(inquiry.data, 8, 8), "KESTREL ");
    EXPECT_EQ(Text(inquiry.data, 16, 16), "DICTATION REC   ");
    EXPECT_EQ(inquiry.data[1] & 0x80, 0x80) << "removable medium";
    // The default volume has disk number 1.
    EXPECT_EQ(handle->GetDiskNumber(), 1u);
}

TEST_F(VirtualRecorderTest, BeginUpdateDropsBothVolumesAndExecuteAppliesTheUpdate) {
    RecorderConfig config = Config();
    config.volumes = {{'E', 3, 1 << 20}, {'G', 1, 1 << 20}};
    config.newVersion = "1.10";
    VirtualRecorder& recorder = Start(config);
    ASSERT_TRUE(Listed('E'));
    ASSERT_TRUE(Listed('G'));
    // Two files, one in a subfolder, are placed in the update folder before Begin. They later
    // appear as apply-file events in that order.
    WriteFile(Drive('E')->mountPoint + "/System/Update/FW.bin", "abc");
    WriteFile(Drive('E')->mountPoint + "/System/Update/Voice/empty.wav", "");

    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->GetDiskNumber(), 3u);
    const auto begin = Send(*handle, kBeginUpdate, 12, ScsiDirection::FromDevice, 256, 2);
    EXPECT_TRUE(begin.outcome.Completed());
    EXPECT_EQ(begin.outcome.scsiStatus, 0);
    EXPECT_EQ(begin.outcome.residual, 254u);
    // WaitIdle lets the recorder finish its pending work, here the withdrawal after Begin, before
    // the listings are checked.
    recorder.WaitIdle();
    EXPECT_EQ(recorder.CurrentState(), VirtualRecorder::State::UpdateMode);
    EXPECT_FALSE(Listed('E'));
    EXPECT_FALSE(Listed('G'));
    EXPECT_EQ(Open('E'), nullptr);
    EXPECT_TRUE(fs::exists(recorder.UsbEntry())) << "the device itself stays on the bus";
    EXPECT_EQ(handle->GetDiskNumber(), 3u) << "an open handle still reaches the device";

    const auto execute = Send(*handle, kExecuteUpdate, 12, ScsiDirection::None, 0, 300);
    EXPECT_TRUE(execute.outcome.Completed());
    EXPECT_EQ(execute.outcome.scsiStatus, 0);
    EXPECT_THAT(m_log.Events("scsi").back(),
                HasSubstr(R"("cdb":"e40300000000000000000000","direction":"none","length":0,"timeout":300)"));
    const auto applied = m_log.Events("apply-file");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_THAT(applied[0], HasSubstr(R"("path":"System/Update/FW.bin","size":3,"sha256":")" + std::string(kShaOfAbc)));
    EXPECT_THAT(applied[1], HasSubstr(R"("path":"System/Update/Voice/empty.wav","size":0,"sha256":")" +
                                      std::string(kShaOfNothing)));
    EXPECT_EQ(recorder.FirmwareVersion(), "1.10");
    const fs::path folder = fs::path(recorder.RootPath('E')) / "System" / "Update";
    // After applying, the Update folder remains but is empty.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // The recorder reboots: the old handle is dead, the volumes come back.
    EXPECT_EQ(handle->GetDiskNumber(), std::nullopt);
    recorder.WaitIdle();
    EXPECT_EQ(recorder.CurrentState(), VirtualRecorder::State::Connected);
    auto fresh = Open('E');
    ASSERT_NE(fresh, nullptr);
    const auto version = Send(*fresh, {0xE0, 0x02, 0, 0x12, 0, 0}, 6, ScsiDirection::FromDevice, 256, 2);
    EXPECT_EQ(Text(version.data, 0, 8), "1.10    ");
    EXPECT_TRUE(Listed('G'));

    // What was applied is erased in the background, but gone by the stop.
    recorder.Stop();
    EXPECT_TRUE(fs::is_empty(m_dir + "/.staging"));
}

TEST_F(VirtualRecorderTest, ApplyingNeverFollowsALinkInTheVolume) {
    // A folder outside the volume with a file that must be neither read nor removed.
    const fs::path outside = fs::path(m_base) / "outside";
    fs::create_directories(outside / "Update");
    WriteFile((outside / "Update" / "secret.bin").string(), "abc");
    WriteFile((outside / "target.bin").string(), "abc");
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> plant;
        size_t applied;
    };
    const Case cases[] = {
        {"System is a link", [&](const fs::path& root) { fs::create_directory_symlink(outside, root / "System"); }, 0},
        {"Update is a link",
         [&](const fs::path& root) {
             fs::create_directories(root / "System");
             fs::create_directory_symlink(outside / "Update", root / "System" / "Update");
         },
         0},
        {"a file is a link",
         [&](const fs::path& root) {
             fs::create_directories(root / "System" / "Update");
             fs::create_symlink(outside / "target.bin", root / "System" / "Update" / "FW.bin");
             WriteFile((root / "System" / "Update" / "real.bin").string(), "abc");
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // m_log is shared across rows, so each row counts only the events added after this point.
        const size_t before = m_log.Events("apply-file").size();
        VirtualRecorder& recorder = Start(Config());
        const fs::path root = recorder.RootPath('E');
        // Any System folder in the root is removed so that the planted layout takes its place.
        fs::remove_all(root / "System");
        c.plant(root);
        auto handle = Open('E');
        ASSERT_NE(handle, nullptr);
        Send(*handle, kBeginUpdate, 12, ScsiDirection::FromDevice, 256, 2);
        recorder.WaitIdle();
        Send(*handle, kExecuteUpdate, 12, ScsiDirection::None, 0, 300);
        recorder.WaitIdle();
        const auto applied = m_log.Events("apply-file");
        // When System or Update is a link nothing is applied. When a file is a link only the real
        // file is applied, and the files outside are neither read nor removed.
        ASSERT_EQ(applied.size() - before, c.applied);
        for (size_t i = before; i < applied.size(); ++i) EXPECT_THAT(applied[i], HasSubstr("real.bin"));
        EXPECT_TRUE(fs::exists(outside / "Update" / "secret.bin"));
        EXPECT_TRUE(fs::exists(outside / "target.bin"));
        // The recorder is destroyed before the next row starts another on letter E.
        m_recorder.reset();
    }
}

// In every row the update is not applied: the version stays 1.00, no apply-file event is logged
// and FW.bin remains. CheckCondition answers sense key 4 and returns to Connected. NoAnswer times
// out and stays in update mode. Execute without Begin gets ILLEGAL REQUEST (5) and stays
// Connected.
TEST_F(VirtualRecorderTest, ExecuteUpdateOutcomes) {
    struct Case {
        const char* name;
        ExecuteOutcome outcome;
        bool beginFirst;
        ScsiCall call;
        uint8_t status;
        uint8_t senseKey;
        VirtualRecorder::State after;
    };
    const Case cases[] = {
        {"check condition", ExecuteOutcome::CheckCondition, true, ScsiCall::Completed, 2, 0x04,
         VirtualRecorder::State::Connected},
        {"no answer", ExecuteOutcome::NoAnswer, true, ScsiCall::Timeout, 0, 0, VirtualRecorder::State::UpdateMode},
        {"not in update mode", ExecuteOutcome::Success, false, ScsiCall::Completed, 2, 0x05,
         VirtualRecorder::State::Connected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderConfig config = Config();
        config.executeOutcome = c.outcome;
        config.newVersion = "9.99";
        VirtualRecorder& recorder = Start(config);
        WriteFile(Drive('E')->mountPoint + "/System/Update/FW.bin", "abc");
        auto handle = Open('E');
        ASSERT_NE(handle, nullptr);
        if (c.beginFirst)
            Send(*handle, kBeginUpdate, 12, ScsiDirection::FromDevice, 256, 2);
        recorder.WaitIdle();
        const auto execute = Send(*handle, kExecuteUpdate, 12, ScsiDirection::None, 0, 300);
        EXPECT_EQ(execute.outcome.call, c.call);
        EXPECT_EQ(execute.outcome.scsiStatus, c.status);
        if (c.status == 2) {
            // The whole byte is compared, so it must hold the sense key with no other bits set.
            EXPECT_EQ(execute.outcome.sense[2], c.senseKey);
        }
        recorder.WaitIdle();
        EXPECT_EQ(recorder.CurrentState(), c.after);
        EXPECT_EQ(recorder.FirmwareVersion(), "1.00");
        EXPECT_TRUE(m_log.Events("apply-file").empty());
        EXPECT_TRUE(fs::exists(recorder.RootPath('E') + "/System/Update/FW.bin"));
        m_recorder.reset();
    }
}

TEST_F(VirtualRecorderTest, VolumeThatNeverGoesAwayAfterBeginUpdate) {
    RecorderConfig config = Config();
    // With no delay value the volume stays listed even after WaitIdle, and the state stays
    // Connected.
    config.goneAfterBeginMs.reset();
    VirtualRecorder& recorder = Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Send(*handle, kBeginUpdate, 12, ScsiDirection::FromDevice, 256, 2).outcome.Completed());
    recorder.WaitIdle();
    EXPECT_TRUE(Listed('E'));
    EXPECT_EQ(recorder.CurrentState(), VirtualRecorder::State::Connected);
}

// With the clock held, the volume is still listed 700 ms after Begin. The last 100 ms reach the
// 800 ms delay, and WaitForState allows up to 10 real seconds for the switch.
TEST_F(VirtualRecorderTest, VolumeGoesAwayOnlyOnceTheDelayHasPassed) {
    m_clock.Hold();
    RecorderConfig config = Config();
    config.goneAfterBeginMs = 800;
    VirtualRecorder& recorder = Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    Send(*handle, kBeginUpdate, 12, ScsiDirection::FromDevice, 256, 2);
    m_clock.Advance(700);
    EXPECT_TRUE(Listed('E'));
    m_clock.Advance(100);
    EXPECT_TRUE(recorder.WaitForState(VirtualRecorder::State::UpdateMode, std::chrono::seconds(10)));
    EXPECT_FALSE(Listed('E'));
}

TEST_F(VirtualRecorderTest, InjectedFaults) {
    RecorderConfig config = Config();
    // The failure counter counts only commands that match E0 0B. The INQUIRY passes uncounted, the
    // next two device-ID requests fail with the general-failure OS error, and the third answers
    // normally.
    config.platformFailures = 2;
    config.platformFailureMatch = CommandMatch{0xE0, 0x0B};
    // One match is exact (E0 02) and the other has no sub-code, so E2 with sub-code 02 is caught
    // as well.
    config.checkConditions = {CommandMatch{0xE0, 0x02}, CommandMatch{0xE2, std::nullopt}};
    Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    const std::initializer_list<uint8_t> deviceId = {0xE0, 0x0B, 0, 0x04, 0, 0};
    EXPECT_TRUE(Send(*handle, {0x12, 0, 0, 0, 0xFF, 0}, 6, ScsiDirection::FromDevice, 256, 2).outcome.Completed())
        << "other commands are not counted";
    for (int i = 0; i < 2; ++i) {
        const auto failed = Send(*handle, deviceId, 6, ScsiDirection::FromDevice, 256, 2);
        EXPECT_EQ(failed.outcome.call, ScsiCall::OsError);
        EXPECT_EQ(failed.outcome.osError, win32::kGenFailure);
    }
    const auto third = Send(*handle, deviceId, 6, ScsiDirection::FromDevice, 256, 2);
    EXPECT_TRUE(third.outcome.Completed());
    EXPECT_EQ(third.data[3], 0x35);
    // Index 1 is the first failed device ID, after the INQUIRY at index 0; it is logged as an
    // os-error call with its numeric code.
    EXPECT_THAT(m_log.Events("scsi")[1], HasSubstr(R"("call":"os-error","os_error":31)"));

    // kRequestRestart is sent here as a read, which normally gets ILLEGAL REQUEST; the injected
    // HARDWARE ERROR is answered instead.
    for (auto cdb : {std::initializer_list<uint8_t>{0xE0, 0x02, 0, 0x12, 0, 0}, kRequestRestart}) {
        const auto rejected = Send(*handle, cdb, 6, ScsiDirection::FromDevice, 256, 2);
        EXPECT_TRUE(rejected.outcome.Completed());
        EXPECT_EQ(rejected.outcome.scsiStatus, 2);
        EXPECT_EQ(rejected.outcome.sense[2], 0x04) << "HARDWARE ERROR";
    }
    // Other E0 sub-codes, such as 00, are unaffected.
    EXPECT_EQ(Send(*handle, {0xE0, 0x00, 0, 0x08, 0, 0}, 6, ScsiDirection::FromDevice, 256, 2).outcome.scsiStatus, 0);
}

// The faults the updater's unit tests give the recorder in-process reach a
// host over the socket as well.
TEST_F(VirtualRecorderTest, CountedFaultsAndRawAnswersOverTheSocket) {
    // Each counted fault fires once. The first device ID times out, and the second gets the
    // one-byte raw answer (residual 255) with the rest of the buffer left at the fill. The first
    // disk-number query and the first lock fail, and the second of each succeeds.
    RecorderConfig config = Config();
    config.platformFailures = 1;
    config.platformFailureKind = PlatformFailure::Timeout;
    config.rawAnswers = {RawAnswer{CommandMatch{0xE0, 0x0B}, {0xAB}}};
    config.diskNumberFailures = 1;
    config.lockFailures = 1;
    Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    const std::initializer_list<uint8_t> deviceId = {0xE0, 0x0B, 0, 0x04, 0, 0};
    EXPECT_EQ(Send(*handle, deviceId, 6, ScsiDirection::FromDevice, 256, 2).outcome.call, ScsiCall::Timeout);
    const auto shortAnswer = Send(*handle, deviceId, 6, ScsiDirection::FromDevice, 256, 2);
    ASSERT_TRUE(shortAnswer.outcome.Completed());
    EXPECT_EQ(shortAnswer.outcome.scsiStatus, 0);
    EXPECT_EQ(shortAnswer.outcome.residual, 255u);
    EXPECT_EQ(shortAnswer.data[0], 0xAB);
    EXPECT_EQ(shortAnswer.data[1], 0xEE) << "nothing beyond the short answer";
    EXPECT_EQ(handle->GetDiskNumber(), std::nullopt);
    EXPECT_EQ(handle->GetDiskNumber(), 1u);
    // The lock is taken through a volume handle from OpenVolume, not through the SCSI handle.
    auto volume = Drive('E')->backend->OpenVolume();
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->Lock());
    EXPECT_TRUE(volume->Lock());
}

TEST_F(VirtualRecorderTest, RequestRestartDisconnectsAndComesBackReady) {
    RecorderConfig config = Config();
    config.statusRecord = {0, 0, 0, 0, 0, 0, 0x03, 0};
    // The held clock keeps the recorder down after the restart until the test advances
    // reconnectMs. Meanwhile the volume and the USB entry are gone.
    m_clock.Hold();
    VirtualRecorder& recorder = Start(config);
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Send(*handle, kRequestRestart, 6, ScsiDirection::ToDevice, 0, 2).outcome.Completed());
    EXPECT_FALSE(Listed('E'));
    EXPECT_FALSE(fs::exists(recorder.UsbEntry()));
    const auto stale = Send(*handle, {0x12, 0, 0, 0, 0xFF, 0}, 6, ScsiDirection::FromDevice, 256, 2);
    EXPECT_EQ(stale.outcome.call, ScsiCall::OsError) << "a request on a volume that is down fails on the platform";
    EXPECT_EQ(stale.outcome.osError, win32::kNotReady);

    m_clock.Advance(config.reconnectMs);
    recorder.WaitIdle();
    EXPECT_TRUE(Listed('E'));
    EXPECT_TRUE(fs::exists(recorder.UsbEntry()));
    EXPECT_EQ(handle->GetDiskNumber(), std::nullopt) << "a handle from before the restart stays dead";
    auto fresh = Open('E');
    ASSERT_NE(fresh, nullptr);
    const auto status = Send(*fresh, {0xE0, 0x01, 0x08, 0, 0, 0}, 6, ScsiDirection::FromDevice, 256, 2);
    // Byte 6 was configured as 3 and reads back as 0 after the reconnect.
    EXPECT_EQ(status.data[6], 0);
}

// For both kinds, Eject removes the volume and the USB entry. After reconnectMs only the
// product-ID recorder comes back, having applied FW.bin (one apply-file event, version 2.00). The
// device-ID recorder stays away at 1.00.
TEST_F(VirtualRecorderTest, EjectOfProductIdAndDeviceIdRecorders) {
    for (const bool pidRecorder : {true, false}) {
        SCOPED_TRACE(pidRecorder ? "product-ID recorder" : "device-ID recorder");
        m_clock.Hold();
        const size_t appliedBefore = m_log.Events("apply-file").size();
        RecorderConfig config = Config();
        config.pidRecorder = pidRecorder;
        config.newVersion = "2.00";
        VirtualRecorder& recorder = Start(config);
        WriteFile(Drive('E')->mountPoint + "/System/Update/FW.bin", "abc");
        ASSERT_TRUE(Drive('E')->backend->Eject());
        EXPECT_FALSE(Listed('E'));
        EXPECT_FALSE(fs::exists(recorder.UsbEntry()));
        m_clock.Advance(config.reconnectMs);
        recorder.WaitIdle();
        EXPECT_EQ(Listed('E'), pidRecorder);
        EXPECT_EQ(recorder.FirmwareVersion(), pidRecorder ? "2.00" : "1.00");
        EXPECT_EQ(m_log.Events("apply-file").size() - appliedBefore, pidRecorder ? 1u : 0u);
        // The clock is released before the reset so no recorder thread is stuck in a held Sleep
        // during destruction; the next pass holds it again.
        m_clock.Release();
        m_recorder.reset();
    }
}

TEST_F(VirtualRecorderTest, BusyVolumeRefusesLocksAndEjectsForAWhile) {
    m_clock.Hold();
    RecorderConfig config = Config();
    // The busy time is counted from the start. Lock and Eject are refused until the clock has
    // advanced 3000 ms, and a refused Eject leaves the volume listed.
    config.busyMs = 3000;
    VirtualRecorder& recorder = Start(config);
    const LinuxDrive drive = *Drive('E');
    auto handle = drive.backend->OpenVolume();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->Lock());
    EXPECT_FALSE(drive.backend->Eject());
    EXPECT_TRUE(Listed('E'));
    m_clock.Advance(3000);
    recorder.WaitIdle();
    EXPECT_TRUE(handle->Lock());
    EXPECT_TRUE(handle->Unlock());
}

TEST_F(VirtualRecorderTest, BusyFromTheFirstLockAndRefusedEjection) {
    m_clock.Hold();
    RecorderConfig config = Config();
    config.busyFromLockMs = 3000;
    config.refuseEject = true;
    VirtualRecorder& recorder = Start(config);
    const LinuxDrive drive = *Drive('E');
    auto handle = drive.backend->OpenVolume();
    ASSERT_NE(handle, nullptr);
    // However long after the start, the first lock starts the busy time.
    m_clock.Advance(5000);
    recorder.WaitIdle();
    EXPECT_FALSE(handle->Lock());
    // 2999 ms after the first lock the volume is still busy; the 3000th millisecond frees it.
    m_clock.Advance(2999);
    EXPECT_FALSE(handle->Lock());
    m_clock.Advance(1);
    recorder.WaitIdle();
    EXPECT_TRUE(handle->Lock());
    EXPECT_TRUE(handle->Unlock());
    // Free, but the ejection is still refused and the volume stays.
    EXPECT_FALSE(drive.backend->Eject());
    EXPECT_TRUE(Listed('E'));
    EXPECT_TRUE(handle->Lock()); // the busy time does not start again
}

TEST_F(VirtualRecorderTest, HoldsTheInteropMutexForAWhile) {
    const std::string locks = m_base + "/locks";
    // The lock directory sits under the temporary base with mode 0700, so it is removed with the
    // rest.
    ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
    LinuxNamedMutexFactory mutexes(locks);
    m_clock.Hold();
    RecorderConfig config = Config();
    config.holdMutexMs = 5000;
    VirtualRecorder& recorder = Start(config, &mutexes);
    const auto whileHeld = mutexes.Create("VX9_API_MUTEX");
    // While the recorder holds the mutex, Create gets no handle and reports that the mutex already
    // exists. After 5000 ms on the clock a new Create gets one.
    EXPECT_EQ(whileHeld.handle, nullptr);
    EXPECT_TRUE(whileHeld.alreadyExisted);
    m_clock.Advance(5000);
    recorder.WaitIdle();
    EXPECT_NE(mutexes.Create("VX9_API_MUTEX").handle, nullptr);
}

TEST_F(VirtualRecorderTest, UnpluggedWhenTheKthUpdateFileAppears) {
    RecorderConfig config = Config();
    // first.bin counts as the first file, Other/ is ignored, and Sub/second.bin is the second,
    // which disconnects the recorder.
    config.unplugAtFile = 2;
    VirtualRecorder& recorder = Start(config);
    const std::string root = Drive('E')->mountPoint;
    WriteFile(root + "/System/Update/first.bin", "1");
    WriteFile(root + "/Other/not-counted.bin", "x");
    EXPECT_TRUE(Listed('E'));
    WriteFile(root + "/System/Update/Sub/second.bin", "2");
    ASSERT_TRUE(recorder.WaitForState(VirtualRecorder::State::Disconnected, std::chrono::seconds(10)));
    EXPECT_FALSE(Listed('E'));
    std::FILE* later = std::fopen((root + "/System/Update/third.bin").c_str(), "w");
    EXPECT_EQ(later, nullptr) << "file operations after the unplug fail";
    if (later)
        std::fclose(later);
    recorder.WaitIdle();
    EXPECT_FALSE(Listed('E')) << "an unplugged recorder stays away";
}

TEST_F(VirtualRecorderTest, StopWithdrawsEverything) {
    RecorderConfig config = Config();
    config.volumes = {{'E', 1, 1 << 20}, {'F', 2, 1 << 20}};
    VirtualRecorder& recorder = Start(config);
    const std::string usb = recorder.UsbEntry();
    EXPECT_TRUE(fs::exists(usb));
    recorder.Stop();
    EXPECT_FALSE(Listed('E'));
    EXPECT_FALSE(Listed('F'));
    EXPECT_FALSE(fs::exists(usb));
    EXPECT_TRUE(fs::is_empty(m_dir + "/volumes"));
    EXPECT_TRUE(fs::is_empty(m_dir + "/.staging"));
    // Four volume events: E and F each go up at the start and down at the stop.
    EXPECT_EQ(m_log.Events("volume").size(), 4u);
    EXPECT_EQ(m_log.Events("stopped").size(), 1u);
}

TEST_F(VirtualRecorderTest, StartChecksItsDirectoryAndLetters) {
    // A stale entry of a recorder that died is replaced.
    WriteFile(m_dir + "/volumes/E/volume.ini", "junk");
    // Mode 0700 is needed because, as the later case shows, a group- or world-writable directory
    // makes Start fail.
    chmod(m_dir.c_str(), 0700);
    chmod((m_dir + "/volumes").c_str(), 0700);
    Start(Config());
    EXPECT_TRUE(Listed('E'));

    std::string error;
    // A second recorder on the same letter is refused, and the first one's listing is left in
    // place.
    VirtualRecorder second(Config(), m_clock, m_log);
    EXPECT_FALSE(second.Start(&error)) << "the letter belongs to a running recorder";
    EXPECT_TRUE(Listed('E'));
    m_recorder.reset();

    chmod(m_dir.c_str(), 0777);
    VirtualRecorder open(Config(), m_clock, m_log);
    EXPECT_FALSE(open.Start(&error));
    EXPECT_THAT(error, HasSubstr("writable"));
    chmod(m_dir.c_str(), 0700);

    // Rejected volume lists: letter C, E given twice, and none at all.
    for (const auto& volumes : {std::vector<VolumeConfig>{{'C', 1, 1}},
                                std::vector<VolumeConfig>{{'E', 1, 1}, {'E', 2, 1}}, std::vector<VolumeConfig>{}}) {
        RecorderConfig bad = Config();
        bad.volumes = volumes;
        VirtualRecorder r(bad, m_clock, m_log);
        EXPECT_FALSE(r.Start(&error));
    }
}

TEST_F(VirtualRecorderTest, TmpfsMakesWritesBeyondTheCapacityFail) {
    // Skipped unless run as root, or if the tmpfs mount fails.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    RecorderConfig config = Config();
    config.mountTmpfs = true;
    // The volume holds 64 KiB and up to eight 16 KiB blocks (128 KiB) are written, so one write or
    // flush must fail with ENOSPC.
    config.volumes = {{'E', 1, 64 * 1024}};
    auto recorder = std::make_unique<VirtualRecorder>(config, m_clock, m_log);
    std::string error;
    if (!recorder->Start(&error))
        GTEST_SKIP() << error;
    m_recorder = std::move(recorder);
    const std::string path = Drive('E')->mountPoint + "/big.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<char> block(16 * 1024, 'x');
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i)
        full = std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fflush(f) != 0;
    // errno is read straight after the failing call, before fclose can change it.
    const int why = errno;
    std::fclose(f);
    EXPECT_TRUE(full);
    EXPECT_EQ(why, ENOSPC);
    // The mount travels with the entry when the volume goes and comes back.
    auto handle = Open('E');
    ASSERT_NE(handle, nullptr);
    // With the clock free-running, WaitIdle sees the whole down-and-up cycle, and big.bin is still
    // there afterwards.
    Send(*handle, kRequestRestart, 6, ScsiDirection::ToDevice, 0, 2);
    m_recorder->WaitIdle();
    EXPECT_TRUE(fs::exists(Drive('E')->mountPoint + "/big.bin"));
}

} // namespace
} // namespace kfw::sim::test
