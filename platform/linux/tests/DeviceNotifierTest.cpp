// Device changes from the mount table (a private mount namespace, as root),
// delivered through a real console loop.
#include "platform/console/ConsoleEventLoop.h"
#include "platform/linux/LinuxDeviceNotifier.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/MountTableDriveSource.h"
#include "platform/linux/VolumeLetterTracker.h"
#include "platform/linux/tests/DeviceNoticeTestSupport.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kfw {
namespace {

namespace fs = std::filesystem;
using test::Collect;

LinuxDrive Volume(char letter, const std::string& mountPoint, uint32_t minor = 1, uint32_t major = 8) {
    return test::BlockDrive(letter, mountPoint, major, minor);
}

TEST(VolumeLetterTracker, ReportsArrivalsAndRemovalsWithTheLettersTheyHad) {
    struct Step {
        std::vector<LinuxDrive> now;
        uint32_t arrived;
        uint32_t removed;
    };
    const uint32_t E = 1u << 4, F = 1u << 5, G = 1u << 6;
    const Step steps[] = {
        {{Volume('E', "/media/a")}, E, 0},
        {{Volume('E', "/media/a"), Volume('F', "/media/b")}, F, 0},
        {{Volume('E', "/media/a"), Volume('F', "/media/b")}, 0, 0},
        // The mount of E: has vanished: its letter is still reported.
        {{Volume('F', "/media/b")}, 0, E},
        // Another volume on F: (another device, same place): out and in.
        {{Volume('F', "/media/b", 2)}, F, F},
        {{Volume('G', "/media/c")}, G, F},
        {{}, 0, G},
    };
    std::vector<LinuxDrive> current;
    VolumeLetterTracker tracker([&] { return current; });
    tracker.Reset();
    for (size_t i = 0; i < std::size(steps); ++i) {
        current = steps[i].now;
        const VolumeLetterTracker::Change change = tracker.Refresh();
        EXPECT_EQ(change.arrived, steps[i].arrived) << "step " << i;
        EXPECT_EQ(change.removed, steps[i].removed) << "step " << i;
    }
}

TEST(VolumeLetterTracker, PostsRemovalBeforeArrival) {
    ConsoleEventLoop loop;
    VolumeLetterTracker::Post(loop, VolumeLetterTracker::Change{1u << 5, (1u << 4) | (1u << 6)});
    VolumeLetterTracker::Post(loop, VolumeLetterTracker::Change{});
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"-EG", "+F"}));
}

// The tmpfs mounts below `base` named by a single letter, as volumes.
std::vector<LinuxDrive> LetterMounts(const std::string& base) {
    std::vector<LinuxDrive> drives;
    for (const MountEntry& entry : MountTable::Read("/proc/self/mountinfo")) {
        if (entry.fsType != "tmpfs")
            continue;
        if (entry.mountPoint.size() == base.size() + 2 && entry.mountPoint.rfind(base + "/", 0) == 0) {
            drives.push_back(Volume(entry.mountPoint.back(), entry.mountPoint, entry.minor, entry.major));
        }
    }
    return drives;
}

class MountTableNotices : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        // A mount namespace of this test's own: its mounts are seen by no
        // one else and vanish with the process.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        for (const char* name : {"E", "F", "other"}) fs::create_directory(m_dir / name);
    }
    void TearDown() override {
        for (const char* name : {"E", "F", "other"}) umount2((m_dir / name).c_str(), MNT_DETACH);
    }
    bool Mount(const std::string& name) {
        return mount("kfw-test", (m_dir / name).c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    bool Unmount(const std::string& name) { return umount((m_dir / name).c_str()) == 0; }

    test::TempDir m_dir;
};

TEST_F(MountTableNotices, MountsAndUnmountsBecomeVolumeNoticesWithTheirLetters) {
    ConsoleEventLoop loop;
    const std::string base = m_dir.Path();
    LinuxDeviceNotifier notifier([base] { return LetterMounts(base); },
                                 LinuxDeviceNotifier::Options{"/proc/self/mountinfo", false});
    ASSERT_TRUE(Mount("F"));
    ASSERT_TRUE(notifier.Start(loop));
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{}); // what was there at the start is no news

    ASSERT_TRUE(Mount("E"));
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+E"}));
    // A change of the table that concerns no letter says nothing.
    ASSERT_TRUE(Mount("other"));
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{});
    // Gone from the table, still reported with its letter.
    ASSERT_TRUE(Unmount("E"));
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"-E"}));
    ASSERT_TRUE(Unmount("F"));
    ASSERT_TRUE(Mount("E"));
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"-F", "+E"}));

    notifier.Stop();
    ASSERT_TRUE(Unmount("E"));
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{});
}

} // namespace
} // namespace kfw
