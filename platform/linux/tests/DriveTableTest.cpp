#include "platform/linux/DriveTable.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace kfw {
namespace {

using test::TestDriveSource;

TEST(DriveTable, FirstSourceToClaimALetterWinsAndCIsAlwaysRoot)
{
    TestDriveSource first;
    TestDriveSource second;
    first.Add('E', "/media/a");
    second.Add('E', "/media/b");
    second.Add('F', "/media/c", DriveType::Fixed);
    second.Add('C', "/media/not-root");
    second.Add('B', "/media/floppy");
    second.Add('g', "/media/lower");
    DriveTable table({&first, &second});

    EXPECT_EQ(table.GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6));
    ASSERT_TRUE(table.Find('E'));
    EXPECT_EQ(table.Find('E')->mountPoint, "/media/a");
    EXPECT_EQ(table.Find('C')->mountPoint, "/");
    EXPECT_EQ(table.Find('c')->backing, LinuxDrive::Backing::RootFilesystem);
    EXPECT_EQ(table.Find('F')->type, DriveType::Fixed);
    EXPECT_EQ(table.Find('G')->mountPoint, "/media/lower");
    EXPECT_FALSE(table.Find('B'));

    // A source that stops reporting a drive takes its letter with it.
    first.Remove('E');
    EXPECT_EQ(table.Find('E')->mountPoint, "/media/b");

    EXPECT_EQ(table.ToUnixPath("E:\\System\\Update\\"), "/media/b/System/Update");
    EXPECT_EQ(table.ToUnixPath("C:\\tmp\\kestrel-fwup-0\\x.ini"), "/tmp/kestrel-fwup-0/x.ini");
    EXPECT_FALSE(table.ToUnixPath("Z:\\x"));
    EXPECT_FALSE(table.ToUnixPath("E:\\..\\x"));
}

} // namespace
} // namespace kfw
