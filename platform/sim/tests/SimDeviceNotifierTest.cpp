// Device notices of the virtual recorder's directory, delivered through a
// real console loop.
#include "platform/console/ConsoleEventLoop.h"
#include "platform/linux/CompositeDeviceNotifier.h"
#include "platform/sim/SimDeviceNotifier.h"
#include "platform/sim/wire/SimLayout.h"
#include "platform/linux/tests/DeviceNoticeTestSupport.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kfw {
namespace {

namespace fs = std::filesystem;
using test::Collect;

// The virtual recorder's directory, changed the way the recorder changes it:
// entries built in .staging/ and renamed in and out.
class SimNotices : public ::testing::Test {
protected:
    // The folders are not made here, so a test can start a notifier before the directory exists.
    void SetUp() override { m_sim = m_dir / "sim"; }
    void MakeFolders() {
        // Mode 0700 keeps the directory owner-only, and m_sim must come first so its subfolders
        // have a parent; mkdir fails if a folder exists, so call this once per test.
        for (const std::string& path : {m_sim, m_sim + "/volumes", m_sim + "/devices", m_sim + "/.staging"})
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    }
    void PlugIn(char letter) {
        // The device file is written in .staging and renamed in, so it appears in devices/ whole,
        // in one step.
        const std::string staged = m_sim + "/.staging/usb-" + letter;
        test::WriteText(staged, "vid=0x2C7D\npid=0x0101\n");
        fs::rename(staged, m_sim + "/devices/usb-" + letter);
    }
    void Unplug(char letter) { fs::remove(m_sim + "/devices/usb-" + std::string(1, letter)); }
    // The volume.ini names its USB entry through usbDevice; the type keeps VolumeInfo's default.
    void Publish(char letter) {
        const std::string staged = m_sim + "/.staging/" + letter;
        fs::create_directories(staged + "/root");
        simlayout::VolumeInfo info;
        info.letter = letter;
        info.usbDevice = std::string("usb-") + letter;
        test::WriteText(staged + "/volume.ini", simlayout::FormatVolumeIni(info));
        fs::rename(staged, m_sim + "/volumes/" + letter);
    }
    // Renamed back to staging rather than deleted, which is how a volume leaves while its folder
    // remains.
    void Withdraw(char letter) { fs::rename(m_sim + "/volumes/" + letter, m_sim + "/.staging/" + letter); }

    test::TempDir m_dir;
    std::string m_sim;
};

TEST_F(SimNotices, RecorderComingAndGoingGivesUsbAndVolumeNoticesInDeviceOrder) {
    MakeFolders();
    ConsoleEventLoop loop;
    SimDeviceNotifier notifier(m_sim, geteuid());
    // A non-zero handle means the class was accepted; only USB devices are registered here.
    ASSERT_NE(notifier.RegisterInterface(DeviceInterfaceClass::UsbDevice), 0u);
    ASSERT_TRUE(notifier.Start(loop));

    PlugIn('E');
    Publish('E');
    Publish('F');
    // Both volumes are expected in one notice, after the USB arrival.
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"+usb", "+EF"}))
        << "an unregistered class (disk) says nothing";
    Withdraw('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"-E"}));
    Withdraw('F');
    Unplug('E');
    // Removals come in device order as well: the volumes first, then the USB device.
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"-F", "-usb"}));
}

TEST_F(SimNotices, RecorderStartedAfterTheNotifierIsSeenWithItsDisk) {
    ConsoleEventLoop loop;
    SimDeviceNotifier notifier(m_sim, geteuid());
    const uintptr_t disk = notifier.RegisterInterface(DeviceInterfaceClass::Disk);
    ASSERT_NE(disk, 0u);
    EXPECT_EQ(notifier.RegisterInterface(DeviceInterfaceClass::Other), 0u);
    ASSERT_TRUE(notifier.Start(loop));

    // The directory appears only after Start, and the notifier is expected to pick it up then.
    MakeFolders();
    Publish('G');
    EXPECT_EQ(Collect(loop, 2), (std::vector<std::string>{"+disk", "+G"}));
    // After unregistering the disk class no "-disk" is expected, yet the volume removal is still
    // reported.
    notifier.UnregisterInterface(disk);
    Withdraw('G');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"-G"}));
}

TEST_F(SimNotices, DirectoryOthersMayWriteShowsNothing) {
    MakeFolders();
    // A directory others may write is not trusted, so no notice is expected at all.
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
TEST_F(SimNotices, CompositeStartsEveryPartAndForwardsRegistrations) {
    MakeFolders();
    const std::string second = m_dir / "second";
    for (const std::string& path : {second, second + "/volumes", second + "/devices", second + "/.staging"})
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ConsoleEventLoop loop;
    SimDeviceNotifier first(m_sim, geteuid());
    SimDeviceNotifier other(second, geteuid());
    // The null part in the list is expected to be skipped.
    CompositeDeviceNotifier both({&first, nullptr, &other});
    EXPECT_EQ(both.RegisterInterface(DeviceInterfaceClass::Other), 0u);
    const uintptr_t usb = both.RegisterInterface(DeviceInterfaceClass::UsbDevice);
    ASSERT_NE(usb, 0u);
    ASSERT_TRUE(both.Start(loop));

    PlugIn('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+usb"}));
    test::WriteText(second + "/.staging/usb-H", "vid=0x2C7D\npid=0x0101\n");
    fs::rename(second + "/.staging/usb-H", second + "/devices/usb-H");
    // Each part reports its own directory's USB device through the same loop.
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+usb"}));
    // Unregistering through the composite reaches both parts, so unplugging E gives no "-usb".
    both.UnregisterInterface(usb);
    Unplug('E');
    Publish('E');
    EXPECT_EQ(Collect(loop, 1), (std::vector<std::string>{"+E"}));
    // After Stop, no part posts anything.
    both.Stop();
    Withdraw('E');
    EXPECT_EQ(Collect(loop, 0), std::vector<std::string>{});
}

} // namespace
} // namespace kfw
