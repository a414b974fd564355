#include "platform/linux/BlockMedium.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace kfw {
namespace {

using test::TempDir;

// A loop device is a real block device the test can take the contents from
// while the device itself stays.
TEST(BlockMedium, ADeviceAnswersWhileItHasDataAndNotOnceNothingIsBehindIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "loop devices need root";
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        GTEST_SKIP() << "no loop devices here";
    }
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    close(control);
    ASSERT_GE(number, 0);
    const std::string node = "/dev/loop" + std::to_string(number);
    struct stat info {};
    if (stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        GTEST_SKIP() << "no node for " << node;
    }
    TempDir temp;
    const std::string backing = temp / "disk.img";
    const int file = open(backing.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, 1 << 20), 0);
    const int loop = open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(loop, 0);
    const bool attached = ioctl(loop, LOOP_SET_FD, file) == 0;
    close(file);
    if (!attached) {
        close(loop);
        GTEST_SKIP() << "cannot attach " << node;
    }

    const BlockMedium medium("/sys", "/dev");
    const uint32_t major = ::major(info.st_rdev);
    const uint32_t minor = ::minor(info.st_rdev);
    EXPECT_TRUE(medium.Exists(major, minor));
    EXPECT_TRUE(medium.Answers(major, minor));

    // With the only opener asking, the detach is done when the call returns.
    ASSERT_EQ(ioctl(loop, LOOP_CLR_FD, 0), 0);
    close(loop);
    EXPECT_TRUE(medium.Exists(major, minor));
    EXPECT_FALSE(medium.Answers(major, minor));

    // A number the kernel does not know has nothing to open.
    EXPECT_FALSE(medium.Answers(major, (1u << 20) - 1));
}

} // namespace
} // namespace kfw
