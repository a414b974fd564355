// The lock test on real mount points (a folder stands in for one; the real
// /proc is read, or a fixture of it) and the route to other backends.
#include "platform/linux/LinuxVolumeControl.h"

#include "platform/linux/BlockVolumeHandle.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kfw {
namespace {

namespace fs = std::filesystem;

// A volume of another backend that answers locks as told.
class ScriptedVolume : public IVolumeHandle {
public:
    ScriptedVolume(bool lockAnswer, std::vector<std::string>& log) : m_lockAnswer(lockAnswer), m_log(log) {}
    bool Lock() override {
        m_log.push_back("lock");
        return m_lockAnswer;
    }
    bool Unlock() override {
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
    }
    void TearDown() override {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        fs::remove_all(m_mount);
    }

    // E: a mounted block device (a folder stands in), S: a volume of another
    // backend that answers locks with `otherLocks`, C: the system's root.
    LinuxVolumeControl Control(bool canRelease, bool otherLocks = true) {
        BlockDeviceEnvironment environment;
        environment.canRelease = [canRelease] { return canRelease; };
        m_drives['E'] = test::BlockDrive('E', m_mount, 0, 0,
                                         std::make_shared<const BlockDeviceEnvironment>(std::move(environment)));
        auto other = std::make_shared<test::StubBackend>();
        other->openVolume = [this, otherLocks]() -> std::unique_ptr<IVolumeHandle> {
            return std::make_unique<ScriptedVolume>(otherLocks, m_otherLog);
        };
        m_drives['S'] = test::StubDrive('S', other);
        m_drives['C'] = LinuxDrive{'C', "/", DriveType::Fixed, nullptr};
        return LinuxVolumeControl([this](char letter) -> std::optional<LinuxDrive> {
            auto it = m_drives.find(letter);
            if (it == m_drives.end())
                return std::nullopt;
            return it->second;
        });
    }

    // Another process that works in `folder` until the test ends.
    void HoldWithWorkingDirectory(const std::string& folder) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        m_child = ::fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(1);
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
    }

    std::string m_mount;
    std::map<char, LinuxDrive> m_drives;
    std::vector<std::string> m_otherLog;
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

TEST_F(VolumeLock, OtherBackendsAnswerForTheirVolumes) {
    EXPECT_TRUE(Control(false, true).Open("S:")->Lock());
    EXPECT_FALSE(Control(true, false).Open("S:")->Lock());
    EXPECT_EQ(m_otherLog, (std::vector<std::string>{"lock", "lock"}));
}

// The holders of the volumes in the fixture's process table: "REC A" is held
// by a process, "REC" by nobody.
TEST(BlockVolumeHandle, LockIsRefusedWhileAnythingHoldsTheVolume) {
    const std::string proc = std::string(KFW_TEST_FIXTURES) + "/hw/proc";
    const auto handleOn = [&proc](const std::string& mountPoint, bool canRelease = true) {
        return BlockVolumeHandle(::open("/dev/null", O_RDONLY | O_CLOEXEC), mountPoint, proc,
                                 [canRelease] { return canRelease; });
    };
    auto busy = handleOn("/media/user/REC A");
    EXPECT_FALSE(busy.Lock());
    EXPECT_FALSE(busy.Unlock());

    auto idle = handleOn("/media/user/REC");
    EXPECT_TRUE(idle.Lock());
    EXPECT_TRUE(idle.Unlock());
    EXPECT_FALSE(idle.Unlock()); // only what was locked can be unlocked

    EXPECT_FALSE(handleOn("/media/user/REC", false).Lock()); // nobody may release it
    EXPECT_FALSE(handleOn("").Lock());
}

} // namespace
} // namespace kfw
