// Device changes from the mount table (a private mount namespace, as root)
// and from the virtual recorder's directory, delivered through a real
// console loop.
#include "platform/console/ConsoleEventLoop.h"
#include "platform/linux/CompositeDeviceNotifier.h"
#include "platform/linux/LinuxDeviceNotifier.h"
#include "platform/linux/MountTableDriveSource.h"
#include "platform/linux/SimDeviceNotifier.h"
#include "platform/linux/SimLayout.h"
#include "platform/linux/VolumeLetterTracker.h"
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

// A notice as a test reads it: "+E", "-EF", "+usb", "-disk".
std::string Describe(const WindowMessage& message)
{
    if (message.message != kWmDeviceChange)
        return "?";
    std::string text = message.wParam == kDeviceArrival ? "+" : message.wParam == kDeviceRemoveComplete ? "-" : "?";
    const DeviceTarget target = DecodeDeviceTarget(message.lParam);
    if (target.kind == DeviceTargetKind::Volume) {
        for (int bit = 0; bit < 26; ++bit) {
            if ((target.unitMask & (1u << bit)) != 0)
                text += static_cast<char>('A' + bit);
        }
    } else {
        text += target.interfaceClass == DeviceInterfaceClass::UsbDevice ? "usb"
                : target.interfaceClass == DeviceInterfaceClass::Disk    ? "disk"
                                                                          : "other";
    }
    return text;
}

// Pumps the loop until `count` notices came (5 s of real time at most),
// then a little longer to catch any extra one.
std::vector<std::string> Collect(ConsoleEventLoop& loop, size_t count)
{
    std::vector<std::string> seen;
    const auto dispatch = [&](const WindowMessage& message) { seen.push_back(Describe(message)); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < count && std::chrono::steady_clock::now() < giveUp)
        loop.Pump(dispatch, 100);
    loop.Pump(dispatch, 0);
    loop.Pump(dispatch, 50);
    return seen;
}

LinuxDrive Volume(char letter, const std::string& mountPoint, uint32_t minor = 1)
{
    LinuxDrive drive;
    drive.letter = letter;
    drive.mountPoint = mountPoint;
    drive.major = 8;
    drive.minor = minor;
    return drive;
}

TEST(VolumeLetterTracker, ReportsArrivalsAndRemovalsWithTheLettersTheyHad)
{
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

TEST(VolumeLetterTracker, PostsRemovalBeforeArrival)
{
    ConsoleEventLoop loop;
    VolumeLetterTracker::Post(loop, VolumeLetterTracker::Change{1u << 5, (1u << 4) | (1u << 6)});
    VolumeLetterTracker::Post(loop, VolumeLetterTracker::Change{});
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"-EG", "+F"}));
}

// The tmpfs mounts below `base` named by a single letter, as volumes.
std::vector<LinuxDrive> LetterMounts(const std::string& base)
{
    std::vector<LinuxDrive> drives;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        MountTableDriveSource::MountEntry entry;
        if (!MountTableDriveSource::ParseMountInfoLine(line, entry) || entry.fsType != "tmpfs")
            continue;
        if (entry.mountPoint.size() == base.size() + 2 && entry.mountPoint.rfind(base + "/", 0) == 0) {
            LinuxDrive drive = Volume(entry.mountPoint.back(), entry.mountPoint, entry.minor);
            drive.major = entry.major;
            drives.push_back(drive);
        }
    }
    return drives;
}

class MountTableNotices : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        // A mount namespace of this test's own: its mounts are seen by no
        // one else and vanish with the process.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here";
        for (const char* name : {"E", "F", "other"})
            fs::create_directory(m_dir / name);
    }
    void TearDown() override
    {
        for (const char* name : {"E", "F", "other"})
            umount2((m_dir / name).c_str(), MNT_DETACH);
    }
    bool Mount(const std::string& name)
    {
        return mount("kfw-test", (m_dir / name).c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    bool Unmount(const std::string& name) { return umount((m_dir / name).c_str()) == 0; }

    test::TempDir m_dir;
};

TEST_F(MountTableNotices, MountsAndUnmountsBecomeVolumeNoticesWithTheirLetters)
{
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

// The virtual recorder's directory, changed the way the recorder changes it:
// entries built in .staging/ and renamed in and out.
class SimNotices : public ::testing::Test {
protected:
    void SetUp() override { m_sim = m_dir / "sim"; }
    void MakeFolders()
    {
        for (const std::string& path : {m_sim, m_sim + "/volumes", m_sim + "/devices", m_sim + "/.staging"})
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
    void PlugIn(char letter)
    {
        const std::string staged = m_sim + "/.staging/usb-" + letter;
        test::WriteText(staged, "vid=0x2C7D\npid=0x0101\n");
        fs::rename(staged, m_sim + "/devices/usb-" + letter);
    }
    void Unplug(char letter) { fs::remove(m_sim + "/devices/usb-" + std::string(1, letter)); }
    void Publish(char letter)
    {
        const std::string staged = m_sim + "/.staging/" + letter;
        fs::create_directories(staged + "/root");
        simlayout::VolumeInfo info;
        info.letter = letter;
        info.usbDevice = std::string("usb-") + letter;
        test::WriteText(staged + "/volume.ini", simlayout::FormatVolumeIni(info));
        fs::rename(staged, m_sim + "/volumes/" + letter);
    }
    void Withdraw(char letter)
    {
        fs::rename(m_sim + "/volumes/" + letter, m_sim + "/.staging/" + letter);
    }

    test::TempDir m_dir;
    std::string m_sim;
};

TEST_F(SimNotices, RecorderComingAndGoingGivesUsbAndVolumeNoticesInDeviceOrder)
{
    MakeFolders();
    ConsoleEventLoop loop;
    SimDeviceNotifier notifier(m_sim, geteuid());
    ASSERT_NE(notifier.RegisterInterface(DeviceInterfaceClass::UsbDevice), 0u);
    ASSERT_TRUE(notifier.Start(loop));

    PlugIn('E');
    Publish('E');
    Publish('F');
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"+usb", "+EF"}))
        << "an unregistered class (disk) says nothing";
    Withdraw('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"-E"}));
    Withdraw('F');
    Unplug('E');
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"-F", "-usb"}));
}

TEST_F(SimNotices, RecorderStartedAfterTheNotifierIsSeenWithItsDisk)
{
    ConsoleEventLoop loop;
    SimDeviceNotifier notifier(m_sim, geteuid());
    const uintptr_t disk = notifier.RegisterInterface(DeviceInterfaceClass::Disk);
    ASSERT_NE(disk, 0u);
    EXPECT_EQ(notifier.RegisterInterface(DeviceInterfaceClass::Other), 0u);
    ASSERT_TRUE(notifier.Start(loop));

    MakeFolders();
    Publish('G');
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"+disk", "+G"}));
    notifier.UnregisterInterface(disk);
    Withdraw('G');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"-G"}));
}

TEST_F(SimNotices, DirectoryOthersMayWriteShowsNothing)
{
    MakeFolders();
    ASSERT_EQ(chmod(m_sim.c_str(), 0777), 0);
    ConsoleEventLoop loop;
    SimDeviceNotifier notifier(m_sim, geteuid());
    notifier.RegisterInterface(DeviceInterfaceClass::UsbDevice);
    ASSERT_TRUE(notifier.Start(loop));
    PlugIn('E');
    Publish('E');
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{});
}

// Two parts behind one notifier: both post to the window, registrations
// reach each part and leave with it.
TEST_F(SimNotices, CompositeStartsEveryPartAndForwardsRegistrations)
{
    MakeFolders();
    const std::string second = m_dir / "second";
    for (const std::string& path : {second, second + "/volumes", second + "/devices", second + "/.staging"})
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ConsoleEventLoop loop;
    SimDeviceNotifier first(m_sim, geteuid());
    SimDeviceNotifier other(second, geteuid());
    CompositeDeviceNotifier both({&first, nullptr, &other});
    EXPECT_EQ(both.RegisterInterface(DeviceInterfaceClass::Other), 0u);
    const uintptr_t usb = both.RegisterInterface(DeviceInterfaceClass::UsbDevice);
    ASSERT_NE(usb, 0u);
    ASSERT_TRUE(both.Start(loop));

    PlugIn('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+usb"}));
    test::WriteText(second + "/.staging/usb-H", "vid=0x2C7D\npid=0x0101\n");
    fs::rename(second + "/.staging/usb-H", second + "/devices/usb-H");
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+usb"}));
    both.UnregisterInterface(usb);
    Unplug('E');
    Publish('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+E"}));
    both.Stop();
    Withdraw('E');
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{});
}

} // namespace
} // namespace kfw
