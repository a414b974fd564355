/*
 * Tests the parser for mountinfo lines and for whole mountinfo files, including octal unescaping
 * of paths.
 */
#include "platform/linux/MountTable.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kfw {
namespace {

TEST(MountTable, ParsesLines) {
    MountEntry entry;
    // Optional fields such as master:1 and shared:2 run up to the lone "-". The escapes \040 and
    // \134 in the mount point become a space and a backslash.
    ASSERT_TRUE(MountTable::ParseLine(
        "36 35 98:0 /mnt1 /mnt/a\\040b\\134c rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue", entry));
    EXPECT_EQ(entry.major, 98u);
    EXPECT_EQ(entry.minor, 0u);
    EXPECT_EQ(entry.root, "/mnt1");
    EXPECT_EQ(entry.mountPoint, "/mnt/a b\\c");
    EXPECT_EQ(entry.fsType, "ext3");
    EXPECT_EQ(entry.source, "/dev/root");

    // The cases are an empty line, no "-" separator, a non-numeric major, no source after the
    // type, and a relative mount point.
    const char* broken[] = {"", "36 35 98:0 / /mnt rw", "36 35 x:0 / /mnt rw - ext3 /dev/root rw",
                            "36 35 98:0 / /mnt rw - ext3", "36 35 98:0 / relative rw - ext3 /dev/x rw"};
    for (const char* line : broken) {
        EXPECT_FALSE(MountTable::ParseLine(line, entry)) << line;
    }
}

TEST(MountTable, UnescapesOctalSequencesOnly) {
    EXPECT_EQ(MountTable::Unescape("/a\\040b\\011c\\134d\\012"), "/a b\tc\\d\n");
    // Only a backslash followed by three octal digits is decoded; "\09x" and a trailing backslash
    // stay as they are.
    EXPECT_EQ(MountTable::Unescape("/a\\09x\\"), "/a\\09x\\");
}

TEST(MountTable, ReadsEveryWellFormedLineInOrder) {
    test::TempDir temp;
    test::WriteText(temp / "mountinfo", "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                        "not a mount line\n"
                                        "40 22 8:17 / /media/REC\\040A rw shared:20 - vfat /dev/sdb1 rw\n");
    // The malformed middle line is skipped, and the other lines keep their order.
    const std::vector<MountEntry> entries = MountTable::Read(temp / "mountinfo");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].mountPoint, "/media/REC A");
    EXPECT_EQ(entries[1].minor, 17u);
    EXPECT_TRUE(MountTable::Read(temp / "missing").empty());
}

} // namespace
} // namespace kfw
