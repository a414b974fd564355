#include "platform/linux/DriveTable.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kfw {
namespace {

using test::TestDriveSource;

TEST(DriveTable, FirstSourceToClaimALetterWinsAndCIsAlwaysRoot) {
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
    EXPECT_EQ(table.Find('c')->backend, nullptr); // nothing to send commands to
    EXPECT_EQ(table.Find('F')->type, DriveType::Fixed);
    EXPECT_EQ(table.Find('G')->mountPoint, "/media/lower");
    EXPECT_FALSE(table.Find('B'));
    // Each source's share: what it claimed and won.
    const auto letters = [&table](const IDriveSource& source) {
        std::string won;
        for (const LinuxDrive& drive : table.DrivesOf(source)) won += drive.letter;
        return won;
    };
    EXPECT_EQ(letters(first), "E");
    EXPECT_EQ(letters(second), "FG");

    // A source that stops reporting a drive takes its letter with it.
    first.Remove('E');
    EXPECT_EQ(table.Find('E')->mountPoint, "/media/b");
    EXPECT_EQ(letters(first), "");
    EXPECT_EQ(letters(second), "EFG");

    EXPECT_EQ(table.ToUnixPath("E:\\System\\Update\\"), "/media/b/System/Update");
    EXPECT_EQ(table.ToUnixPath("C:\\tmp\\kestrel-fwup-0\\x.ini"), "/tmp/kestrel-fwup-0/x.ini");
    EXPECT_FALSE(table.ToUnixPath("Z:\\x"));
    EXPECT_FALSE(table.ToUnixPath("E:\\..\\x"));
}

// A source that says whether it changed, and counts how often it is read.
class NoticingSource : public test::TestDriveSource {
public:
    std::vector<LinuxDrive> Drives() override {
        ++reads;
        return TestDriveSource::Drives();
    }
    bool MayHaveChanged() override { return std::exchange(changed, false); }

    bool changed = false;
    int reads = 0;
};

TEST(DriveTable, KeepsItsAnswerUntilASourceReportsAChange) {
    NoticingSource quiet;
    NoticingSource other;
    quiet.Add('E', "/media/e");
    other.Add('F', "/media/f");
    DriveTable table({&quiet, &other});

    // Built once, then every query is answered from the table.
    EXPECT_EQ(table.Find('E')->mountPoint, "/media/e");
    EXPECT_EQ(table.GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5));
    EXPECT_EQ(table.ToUnixPath("F:\\x"), "/media/f/x");
    EXPECT_EQ(quiet.reads, 1);
    EXPECT_EQ(other.reads, 1);

    // A change the source does not report is not seen...
    quiet.Remove('E');
    EXPECT_TRUE(table.Find('E'));
    // ...one it reports is, by the very next query, and every source is read
    // again, since the table settles letters across them.
    quiet.changed = true;
    EXPECT_FALSE(table.Find('E'));
    EXPECT_EQ(quiet.reads, 2);
    EXPECT_EQ(other.reads, 2);
    EXPECT_EQ(table.Drives().size(), 2u);
    EXPECT_EQ(other.reads, 2);

    // A source that cannot tell (the default) is read on every query.
    test::TestDriveSource blind;
    DriveTable always({&blind});
    blind.Add('G', "/media/g");
    EXPECT_TRUE(always.Find('G'));
    blind.Remove('G');
    EXPECT_FALSE(always.Find('G'));
}

TEST(DriveTable, TablesSharingASourceEachSeeItsChanges) {
    // The program's table and the device notices' table read one mount table:
    // the table that asks first must not take the change away from the other.
    NoticingSource mounts;
    mounts.Add('E', "/media/e");
    DriveTable program({&mounts});
    DriveTable notices({&mounts});
    EXPECT_TRUE(program.Find('E'));
    EXPECT_TRUE(notices.Find('E'));

    mounts.Remove('E');
    mounts.Add('F', "/media/f");
    mounts.changed = true;
    EXPECT_FALSE(notices.Find('E'));
    EXPECT_TRUE(notices.Find('F'));
    EXPECT_FALSE(program.Find('E'));
    EXPECT_TRUE(program.Find('F'));
    EXPECT_EQ(mounts.reads, 4);
}

} // namespace
} // namespace kfw
