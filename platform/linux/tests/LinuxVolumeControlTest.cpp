// The lock test on real mount points (a folder stands in for one; the real
// /proc is read) and the routes for the virtual recorder's volumes.
#include "platform/linux/LinuxVolumeControl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kfw {
namespace {

namespace fs = std::filesystem;

// A device handle of the virtual recorder that answers locks as told.
class ScriptedHandle : public IDeviceHandle {
public:
    ScriptedHandle(bool lockAnswer, std::vector<std::string>& log) : m_lockAnswer(lockAnswer), m_log(log) {}
    ScsiOutcome Send(const ScsiRequest&) override { return {}; }
    std::optional<uint32_t> GetDiskNumber() override { return std::nullopt; }
    bool LockVolume() override {
        m_log.push_back("lock");
        return m_lockAnswer;
    }
    bool UnlockVolume() override {
        m_log.push_back("unlock");
        return true;
    }

private:
    bool m_lockAnswer;
    std::vector<std::string>& m_log;
};

class VolumeLock : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kfw-volume-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_mount = pattern;
        LinuxDrive drive;
        drive.letter = 'E';
        drive.mountPoint = m_mount;
        drive.type = DriveType::Removable;
        drive.backing = LinuxDrive::Backing::BlockDevice;
        m_drives['E'] = drive;
        LinuxDrive sim = drive;
        sim.letter = 'S';
        sim.backing = LinuxDrive::Backing::SimVolume;
        m_drives['S'] = sim;
        LinuxDrive root = drive;
        root.letter = 'C';
        root.backing = LinuxDrive::Backing::RootFilesystem;
        m_drives['C'] = root;
    }
    void TearDown() override {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        fs::remove_all(m_mount);
    }

    LinuxVolumeControl Control(bool canRelease, bool simLocks = true) {
        LinuxVolumeControl::LockTest test;
        test.canRelease = [canRelease] { return canRelease; };
        return LinuxVolumeControl(
            [this](char letter) -> std::optional<LinuxDrive> {
                auto it = m_drives.find(letter);
                if (it == m_drives.end()) return std::nullopt;
                return it->second;
            },
            [this, simLocks](const LinuxDrive&) -> std::unique_ptr<IDeviceHandle> {
                return std::make_unique<ScriptedHandle>(simLocks, m_simLog);
            },
            nullptr, EjectProcedure(EjectOperations{}), test);
    }

    // Another process that works in `folder` until the test ends.
    void HoldWithWorkingDirectory(const std::string& folder) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        m_child = ::fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(1);
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
    }

    std::string m_mount;
    std::map<char, LinuxDrive> m_drives;
    std::vector<std::string> m_simLog;
    pid_t m_child = -1;
};

TEST_F(VolumeLock, FreeVolumeLocksAndTheUpdatersOwnHandleDoesNotCount) {
    LinuxVolumeControl control = Control(true);
    auto volume = control.Open("E:");
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->Lock());
    EXPECT_TRUE(volume->Unlock());
}

TEST_F(VolumeLock, AnotherProcessWorkingOnTheVolumeKeepsItBusy) {
    fs::create_directories(m_mount + "/DSS");
    HoldWithWorkingDirectory(m_mount + "/DSS");
    LinuxVolumeControl control = Control(true);
    auto volume = control.Open("e:\\");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->Lock());
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
    m_child = -1;
    EXPECT_TRUE(volume->Lock());
}

TEST_F(VolumeLock, AVolumeThatCannotBeReleasedIsBusy) {
    LinuxVolumeControl control = Control(false);
    auto volume = control.Open("E:");
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->Lock());
}

TEST_F(VolumeLock, OpensOnlyWhatExists) {
    LinuxVolumeControl control = Control(true);
    EXPECT_EQ(control.Open("Q:"), nullptr); // no such drive
    EXPECT_EQ(control.Open("C:"), nullptr); // the system's root is never released
    EXPECT_EQ(control.Open(""), nullptr);
    fs::remove_all(m_mount);
    EXPECT_EQ(control.Open("E:"), nullptr); // mount point gone
}

TEST_F(VolumeLock, TheVirtualRecorderAnswersForItsVolumes) {
    EXPECT_TRUE(Control(false, true).Open("S:")->Lock());
    EXPECT_FALSE(Control(true, false).Open("S:")->Lock());
    EXPECT_EQ(m_simLog, (std::vector<std::string>{"lock", "lock"}));
}

} // namespace
} // namespace kfw
