#include "platform/linux/MountTableDriveSource.h"

#include "platform/linux/BlockDeviceBackend.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fstream>
#include <map>

namespace kfw {
namespace {

using test::TempDir;
using test::WriteText;

const std::string kFixtures = std::string(KFW_TEST_FIXTURES) + "/mounts";

std::map<char, std::pair<std::string, DriveType>> Letters(MountTableDriveSource& source) {
    std::map<char, std::pair<std::string, DriveType>> letters;
    for (const LinuxDrive& drive : source.Drives()) {
        letters[drive.letter] = {drive.mountPoint, drive.type};
    }
    return letters;
}

TEST(MountTableDriveSource, VolumesOfBlockDevicesGetLettersInMountPointOrder) {
    MountTableDriveSource source(kFixtures + "/mountinfo", kFixtures + "/sys");
    const std::vector<LinuxDrive> drives = source.Drives();
    const std::map<char, std::pair<std::string, DriveType>> expected{
        {'D', {"/boot/efi", DriveType::Fixed}},
        {'E', {"/data", DriveType::Fixed}},
        {'F', {"/media/user/CARD", DriveType::Removable}},   // removable flag, no USB
        {'G', {"/media/user/REC A", DriveType::Removable}},  // USB and removable flag; escaped blank
        {'H', {"/media/user/USBHDD", DriveType::Removable}}, // USB disk without the flag
    };
    EXPECT_EQ(Letters(source), expected);
    for (const LinuxDrive& drive : drives) {
        const auto* block = dynamic_cast<const BlockDeviceBackend*>(drive.backend.get());
        ASSERT_NE(block, nullptr) << drive.letter;
        if (drive.letter == 'G') {
            EXPECT_EQ(block->Major(), 8u);
            EXPECT_EQ(block->Minor(), 17u);
        }
    }
}

TEST(MountTableDriveSource, LettersStayWhileVolumesStayMounted) {
    TempDir temp;
    const std::string mountinfo = temp / "mountinfo";
    const std::string root = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    const std::string a = "40 22 8:17 / /media/a rw - vfat /dev/sdb1 rw\n";
    const std::string b = "41 22 8:33 / /media/b rw - vfat /dev/sdc1 rw\n";
    const std::string c = "42 22 8:49 / /media/c rw - vfat /dev/sdd1 rw\n";
    const std::string early = "43 22 8:65 / /media/0 rw - vfat /dev/sde1 rw\n";
    MountTableDriveSource source(mountinfo, temp / "no-sysfs");

    WriteText(mountinfo, root + a + b + c);
    auto letters = Letters(source);
    EXPECT_EQ(letters['D'].first, "/media/a");
    EXPECT_EQ(letters['E'].first, "/media/b");
    EXPECT_EQ(letters['F'].first, "/media/c");
    EXPECT_EQ(letters['D'].second, DriveType::Fixed); // nothing in sysfs says otherwise

    // b goes: c keeps F:, and a newcomer that sorts first takes the free E:.
    WriteText(mountinfo, root + a + c);
    letters = Letters(source);
    EXPECT_EQ(letters.count('E'), 0u);
    EXPECT_EQ(letters['F'].first, "/media/c");
    WriteText(mountinfo, root + a + c + early);
    letters = Letters(source);
    EXPECT_EQ(letters['D'].first, "/media/a");
    EXPECT_EQ(letters['E'].first, "/media/0");
    EXPECT_EQ(letters['F'].first, "/media/c");

    // b comes back and gets the next free letter, not its old one.
    WriteText(mountinfo, root + a + b + c + early);
    letters = Letters(source);
    EXPECT_EQ(letters['G'].first, "/media/b");
}

TEST(MountTableDriveSource, RunsOutOfLettersQuietly) {
    TempDir temp;
    std::string text = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    for (int i = 0; i < 30; ++i) {
        char line[128];
        std::snprintf(line, sizeof(line), "%d 22 8:%d / /media/v%02d rw - vfat /dev/x rw\n", 100 + i, 16 + i, i);
        text += line;
    }
    WriteText(temp / "mountinfo", text);
    MountTableDriveSource source(temp / "mountinfo", temp / "no-sysfs");
    const auto drives = source.Drives();
    ASSERT_EQ(drives.size(), 23u); // D: to Z:
    EXPECT_EQ(drives.back().letter, 'Z');
    EXPECT_EQ(drives.back().mountPoint, "/media/v22");
}

TEST(MountTableDriveSource, MissingMountTableGivesNoDrives) {
    MountTableDriveSource source("/nonexistent/mountinfo", "/nonexistent");
    EXPECT_TRUE(source.Drives().empty());
}

TEST(MountTableDriveSource, MountWhoseDeviceSysfsForgotHasNoRootDir) {
    // An unplugged recorder: its vfat mount stays with the device number,
    // while sysfs has dropped the device. Only a sysfs that knows block
    // devices at all can say so; without one the old answer stands.
    TempDir temp;
    WriteText(temp / "mountinfo", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                  "40 22 8:17 / /media/rec rw - vfat /dev/sdb1 rw\n");
    std::filesystem::create_directories(temp / "sys/dev/block");
    MountTableDriveSource stale(temp / "mountinfo", temp / "sys");
    EXPECT_EQ(Letters(stale)['D'], std::make_pair(std::string("/media/rec"), DriveType::NoRootDir));

    MountTableDriveSource fixtureSysfs(temp / "mountinfo", kFixtures + "/sys");
    EXPECT_EQ(Letters(fixtureSysfs)['D'].second, DriveType::Removable);
}

TEST(MountTableDriveSource, ProcMountTableReportsMountsAndUnmounts) {
    // A fixture file cannot tell, so it always counts as changed.
    MountTableDriveSource fixture(kFixtures + "/mountinfo", kFixtures + "/sys");
    EXPECT_TRUE(fixture.MayHaveChanged());
    EXPECT_TRUE(fixture.MayHaveChanged());

    if (geteuid() != 0) {
        GTEST_SKIP() << "mounts in a private namespace need root";
    }
    // In a child with a mount namespace of its own, so that nobody else sees
    // the mounts. Each check failing sets one bit of the exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(64);
        }
        char folder[] = "/tmp/kfw-mountnotice-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            _exit(65);
        }
        int failed = 0;
        {
            MountTableDriveSource source;
            failed |= source.MayHaveChanged() ? 1 : 0; // nothing since it opened the table
            failed |= mount("none", folder, "tmpfs", 0, nullptr) == 0 ? 0 : 2;
            failed |= source.MayHaveChanged() ? 0 : 4;
            failed |= source.MayHaveChanged() ? 8 : 0; // the notice was taken
            failed |= umount(folder) == 0 ? 0 : 16;
            failed |= source.MayHaveChanged() ? 0 : 32;
        }
        rmdir(folder);
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 change at start, 2 mount failed, 4 mount unseen, "
                                         "8 notice not taken, 16 unmount failed, 32 unmount unseen; "
                                         "64/65 set-up failed";
}

} // namespace
} // namespace kfw
