/*
 * Tests LinuxSystemInfo: reading the raw-I/O capability from /proc status text, the reported
 * version and executable name, and base-name splitting.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kfw {
namespace {

TEST(LinuxSystemInfo, RawIoCapabilityFromStatus) {
    struct Case {
        const char* status;
        bool grants;
    };
    // Only the CapEff hex mask counts, and bit 17 (0x20000) must be set in it. CapPrm is ignored,
    // and bad hex or a missing value gives false.
    const Case cases[] = {
        {"Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t0000000000020000\nCapBnd:\t000001ffffffffff\n", true},
        {"CapEff:\t000001ffffffffff\n", true},
        {"CapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n", false},
        {"CapEff:\t0000000000010000\n", false},                            // bit 16 (CAP_SYS_MODULE) only
        {"CapPrm:\t0000000000020000\nCapEff:\t0000000000000000\n", false}, // permitted is not effective
        {"CapEff:\tzz\n", false},
        {"CapEff:", false},
        {"", false},
        {"CapEff:\t0000000000020000", true}, // last line without a line break
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(LinuxSystemInfo::StatusGrantsRawIo(entry.status), entry.grants) << entry.status;
    }
}

TEST(LinuxSystemInfo, ReportsCurrentWindowsVersionAndOwnExecutable) {
    // The path passed in has a different name from the one expected, so the name must come from
    // the running executable.
    LinuxSystemInfo info("/somewhere/else/fallback-name");
    EXPECT_EQ(info.GetVersion().major, 10u);
    EXPECT_EQ(info.GetVersion().minor, 0u);
    EXPECT_EQ(info.GetExecutableName(), "platform_linux_tests");
    // The administrators check is only meaningful when the tests run as root.
    if (geteuid() == 0) {
        EXPECT_TRUE(info.IsMemberOfAdministrators());
    }
}

TEST(LinuxSystemInfo, BaseName) {
    EXPECT_EQ(LinuxSystemInfo::BaseName("/usr/bin/kestrel-fwup"), "kestrel-fwup");
    EXPECT_EQ(LinuxSystemInfo::BaseName("kestrel-fwup"), "kestrel-fwup");
    // A trailing slash is dropped before the last part is taken.
    EXPECT_EQ(LinuxSystemInfo::BaseName("./dir/"), "dir");
    EXPECT_EQ(LinuxSystemInfo::BaseName(""), "");
}

} // namespace
} // namespace kfw
