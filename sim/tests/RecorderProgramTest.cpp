/*
 * Tests the command-line parser that fills RecorderConfig, and the built simulator binary run as a
 * child process. The parser tests give whole argument lists and check either each field or that an
 * error text is set. The program test forks the binary with its stdout on a pipe and waits for the
 * ready event. It sends a command to a volume over the socket through SimDriveSource, then sends
 * SIGTERM and checks the exit status, the log lines, and that the drives and the handle are gone.
 */
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimDriveSource.h"
#include "sim/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace kfw::sim {
namespace {

TEST(CommandLineTest, OptionsFillTheConfig) {
    // Options can be separate words or --name=value. Drive letters are upper-cased, and comma
    // lists map to the volumes in order. Numbers take hex with 0x or decimal, so 0x1234 and 4660
    // give the same ID.
    const CommandLine cmd = CommandLine::Parse({
        "--dir",
        "/tmp/x",
        "--drive",
        "f:,G",
        "--disk=4,2",
        "--capacity",
        "1000,2000",
        "--device-id",
        "0x36",
        "--vendor",
        "KESTREX ",
        "--model",
        "DR-9",
        "--version",
        "1.05",
        "--new-version=1.06",
        "--status",
        "00 00 00 00 00 00 03 00",
        "--vid",
        "0x1234",
        "--pid",
        "4660",
        "--gone-after-begin",
        "never",
        "--execute-result",
        "no-answer",
        "--fail-platform",
        "3@E0:0B",
        "--check-condition",
        "e4",
        "--check-condition",
        "E0:02",
        "--unplug-at-file",
        "2",
        "--hold-mutex",
        "5000",
        "--busy",
        "700",
        "--busy-from-lock",
        "9000",
        "--refuse-eject",
        "--pid-recorder",
        "--log",
        "/tmp/log",
        "--fail-platform-as",
        "transport-error",
        "--raw-answer",
        "E0:0B=AB",
        "--raw-answer",
        "12=",
        "--fail-disk-number",
        "2",
        "--refuse-lock",
        "1",
    });
    ASSERT_EQ(cmd.error, "");
    const RecorderConfig& c = cmd.config;
    EXPECT_EQ(c.directory, "/tmp/x");
    ASSERT_EQ(c.volumes.size(), 2u);
    EXPECT_EQ(c.volumes[0].letter, 'F');
    EXPECT_EQ(c.volumes[1].letter, 'G');
    EXPECT_EQ(c.volumes[0].diskNumber, 4u);
    EXPECT_EQ(c.volumes[1].capacity, 2000u);
    EXPECT_EQ(c.deviceId, 0x36u);
    EXPECT_EQ(c.vendor, "KESTREX ");
    EXPECT_EQ(c.newVersion, "1.06");
    EXPECT_EQ(c.statusRecord[6], 3);
    EXPECT_EQ(c.usb.vendorId, 0x1234);
    EXPECT_EQ(c.usb.productId, 0x1234);
    EXPECT_FALSE(c.goneAfterBeginMs.has_value());
    EXPECT_EQ(c.executeOutcome, ExecuteOutcome::NoAnswer);
    EXPECT_EQ(c.platformFailures, 3u);
    ASSERT_TRUE(c.platformFailureMatch.has_value());
    EXPECT_EQ(c.platformFailureMatch->opcode, 0xE0);
    EXPECT_EQ(c.platformFailureMatch->subCode, 0x0B);
    ASSERT_EQ(c.checkConditions.size(), 2u);
    // A match given only as an opcode, as "e4" is here, leaves subCode empty.
    EXPECT_FALSE(c.checkConditions[0].subCode.has_value());
    EXPECT_EQ(c.unplugAtFile, 2u);
    EXPECT_EQ(c.holdMutexMs, 5000u);
    EXPECT_EQ(c.busyMs, 700u);
    EXPECT_EQ(c.busyFromLockMs, 9000u);
    EXPECT_TRUE(c.refuseEject);
    EXPECT_TRUE(c.pidRecorder);
    EXPECT_EQ(cmd.logPath, "/tmp/log");
    EXPECT_EQ(c.platformFailureKind, PlatformFailure::TransportError);
    ASSERT_EQ(c.rawAnswers.size(), 2u);
    EXPECT_EQ(c.rawAnswers[0].command.subCode, 0x0B);
    EXPECT_EQ(c.rawAnswers[0].bytes, std::vector<uint8_t>{0xAB});
    // "12=" gives an empty raw answer for opcode 12, with no sub-code.
    EXPECT_TRUE(c.rawAnswers[1].bytes.empty());
    EXPECT_FALSE(c.rawAnswers[1].command.subCode.has_value());
    EXPECT_EQ(c.diskNumberFailures, 2u);
    EXPECT_EQ(c.lockFailures, 1u);
}

TEST(CommandLineTest, UnusableArgumentsAreNamed) {
    // Each entry has one unusable value, an option missing its value (--execute-ms), or an unknown
    // option. Only a non-empty error is checked, not its wording.
    const std::vector<std::vector<std::string>> bad = {
        {"--drive", "C"},          {"--drive", "E,F,G"},
        {"--drive", "E,E"},        {"--device-id", "-1"},
        {"--vid", "0x10000"},      {"--status", "0011"},
        {"--execute-result", "x"}, {"--check-condition", "XYZ"},
        {"--fail-platform", "2@"}, {"--execute-ms"},
        {"--frobnicate"},          {"--fail-platform-as", "late"},
        {"--raw-answer", "E0:0B"}, {"--raw-answer", "E0=ABC"},
    };
    for (const auto& args : bad) {
        // Failures are labelled with the option that caused them.
        SCOPED_TRACE(args.front());
        EXPECT_NE(CommandLine::Parse(args).error, "");
    }
    EXPECT_TRUE(CommandLine::Parse({"--help"}).help);
    EXPECT_THAT(CommandLine::Usage(), HasSubstr("--unplug-at-file"));
}

// The program itself: publishes, answers, and withdraws on SIGTERM.
TEST(RecorderProgramTest, RunsUntilSigtermThenWithdrawsItsVolumes) {
    // mkdtemp rewrites the pattern in place, so pattern holds the created path afterwards.
    char pattern[] = "/tmp/simprog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string dir = base + "/sim";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's stdout becomes the pipe, so the parent reads the JSON event log. Both
        // original ends are closed so that only the program's stdout keeps the write side open.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The variable is set only in the child, before exec, so the program inherits it.
        setenv("KFW_TIME_SCALE", "0.001", 1);
        execl(KFW_SIM_BINARY, KFW_SIM_BINARY, "--dir", dir.c_str(), "--drive", "E,F", nullptr);
        // _exit keeps a child whose exec failed from running on into the test runner's code; 127
        // marks the failed exec.
        _exit(127);
    }
    // Without closing its own write end, the parent would never see end-of-file from fgets.
    close(out[1]);
    std::FILE* log = fdopen(out[0], "r");
    ASSERT_NE(log, nullptr);
    char line[4096];
    std::string ready;
    // Lines are read until one holds the ready event. Only then are the drives looked up through
    // SimDriveSource.
    while (ready.empty() && std::fgets(line, sizeof line, log))
        if (std::string(line).find("\"event\":\"ready\"") != std::string::npos)
            ready = line;
    ASSERT_THAT(ready, HasSubstr(R"("drives":"E,F")"));

    SimDriveSource source(dir, geteuid());
    const auto drives = source.Drives();
    ASSERT_EQ(drives.size(), 2u);
    auto handle = drives[0].backend->OpenScsi();
    ASSERT_NE(handle, nullptr);
    std::array<uint8_t, 256> data{};
    ScsiRequest inquiry;
    inquiry.cdb = {0x12, 0, 0, 0, 0xFF, 0};
    inquiry.direction = ScsiDirection::FromDevice;
    inquiry.transferLength = 256;
    inquiry.buffer = data.data();
    EXPECT_EQ(handle->Send(inquiry).scsiStatus, 0);
    // INQUIRY bytes 8 onward hold the vendor name; seven of them are compared here.
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 15), "KESTREL");

    // After SIGTERM the rest of the log is read up to end-of-file, which comes once the child
    // closes its stdout on exit.
    ASSERT_EQ(kill(child, SIGTERM), 0);
    std::string rest;
    while (std::fgets(line, sizeof line, log)) rest += line;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::fclose(log);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The earlier INQUIRY is logged with its CDB in lower-case hex.
    EXPECT_THAT(rest, HasSubstr(R"("event":"scsi","drive":"E","cdb":"12000000ff00")"));
    EXPECT_THAT(rest, HasSubstr(R"("drive":"F","state":"down","reason":"stop")"));
    EXPECT_THAT(rest, HasSubstr(R"("event":"stopped")"));
    // No drives remain listed, and the handle opened earlier no longer completes a command.
    EXPECT_TRUE(source.Drives().empty());
    EXPECT_TRUE(handle->Send(inquiry).call != ScsiCall::Completed);
    fs::remove_all(base);
}

} // namespace
} // namespace kfw::sim
