/*
 * Checks behaviour of FakeFileSystem beyond the shared contract: names found in any case but kept
 * as spelled, writes and copies cut short by free space, copy progress and a hook that removes a
 * drive mid-copy, failures injected by path or by call number, and the per-operation call record.
 * Each test starts from the fixture's removable E: with 10000 of space, an E:\System\Update
 * folder, and files of 700 and 300 bytes under C:\Temp\KFW.
 */
#include "platform/fake/FakeFileSystem.h"

#include <gtest/gtest.h>

namespace kfw {
namespace {

// Succeeds only when create, write and close all succeed; unlike the contract's Write, the byte
// count written is not compared.
bool Write(IFileSystem& files, const std::string& path, const std::string& text) {
    auto file = files.CreateFile(path);
    size_t written = 0;
    return file && file->Write(text.data(), text.size(), written) && file->Close();
}

class FakeFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.AddDrive('E', DriveType::Removable, 10000);
        files.AddFolder("E:\\System\\Update");
        files.AddFile("C:\\Temp\\KFW\\a.bin", std::string(700, 'a'));
        files.AddFile("C:\\Temp\\KFW\\b.bin", std::string(300, 'b'));
    }
    FakeFileSystem files;
};

TEST_F(FakeFileSystemTest, NamesIgnoreLetterCaseAndKeepTheirSpelling) {
    ASSERT_TRUE(Write(files, "e:\\system\\UPDATE\\Fw.Bin", "x"));
    EXPECT_TRUE(files.FileExists("E:\\SYSTEM\\update\\fw.bin"));
    const auto found = files.FindFiles("E:\\System\\Update\\*");
    ASSERT_TRUE(found);
    // Three entries: the two dot entries come first, then the file under the spelling it was
    // written with, not the one it was looked up with.
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0].name, ".");
    EXPECT_EQ((*found)[1].name, "..");
    EXPECT_EQ((*found)[2].name, "Fw.Bin");
    EXPECT_EQ(files.FindFiles("E:\\*")->size(), 1u); // a root lists no dots
    EXPECT_FALSE(files.FindFiles("E:\\Missing\\*"));
    EXPECT_EQ(files.LastError(), win32::kPathNotFound);
}

TEST_F(FakeFileSystemTest, WritesStopAtTheFreeSpace) {
    // With 5 left, a 10-byte write stores the first 5 bytes, reports written as 5, and fails with
    // disk-full.
    files.SetFreeSpace('E', 5);
    auto file = files.CreateFile("E:\\big.bin");
    ASSERT_TRUE(file);
    size_t written = 0;
    EXPECT_FALSE(file->Write("0123456789", 10, written));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(files.LastError(), win32::kDiskFull);

    // The 700-byte copy cannot fit in the remaining space either, and the failed copy leaves no
    // destination file behind.
    EXPECT_FALSE(files.CopyFile("C:\\Temp\\KFW\\a.bin", "E:\\System\\Update\\a.bin", nullptr));
    EXPECT_EQ(files.LastError(), win32::kDiskFull);
    EXPECT_FALSE(files.Exists("E:\\System\\Update\\a.bin"));
}

TEST_F(FakeFileSystemTest, CopyReportsProgressAndCanLoseItsDriveHalfway) {
    std::vector<uint64_t> progress;
    ASSERT_TRUE(files.CopyFile("C:\\Temp\\KFW\\a.bin", "E:\\System\\Update\\a.bin", [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, 700u);
        progress.push_back(done);
        return true;
    }));
    // For the 700-byte source, progress is reported at 0 before any data, then at 350 and at 700.
    EXPECT_EQ(progress, (std::vector<uint64_t>{0, 350, 700}));
    EXPECT_EQ(files.Contents("E:\\System\\Update\\a.bin")->size(), 700u);

    // The hook acts at the BetweenChunks moment of the next copy and removes E:, so that copy
    // fails part-way with not-ready, and the drive type and volume queries afterwards treat E: as
    // gone.
    files.SetCopyHook([&](FakeFileSystem::CopyMoment moment, const std::string&, const std::string&) {
        if (moment == FakeFileSystem::CopyMoment::BetweenChunks) {
            files.RemoveDrive('E');
        }
    });
    EXPECT_FALSE(files.CopyFile("C:\\Temp\\KFW\\b.bin", "E:\\System\\Update\\b.bin", nullptr));
    EXPECT_EQ(files.LastError(), win32::kNotReady);
    EXPECT_EQ(files.GetDriveType("E:\\"), DriveType::NoRootDir);
    EXPECT_FALSE(files.GetVolumeInformation("E:\\"));
    EXPECT_EQ(files.LastError(), win32::kNotReady);

    // Operations keeps one record per call, failed ones included, with its result and destination.
    const auto copies = files.Operations(FakeFileSystem::Operation::CopyFile);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[0].result);
    EXPECT_FALSE(copies[1].result);
    EXPECT_EQ(copies[1].destination, "E:\\System\\Update\\b.bin");
}

TEST_F(FakeFileSystemTest, InjectedFailuresByPathAndByCount) {
    // The path given here differs in case from the one deleted below and still matches; only that
    // path fails, so deleting b.bin still works.
    files.FailOperation(FakeFileSystem::Operation::DeleteFile, "c:\\temp\\kfw\\A.BIN", win32::kAccessDenied);
    EXPECT_FALSE(files.DeleteFile("C:\\Temp\\KFW\\a.bin"));
    EXPECT_EQ(files.LastError(), win32::kAccessDenied);
    EXPECT_TRUE(files.DeleteFile("C:\\Temp\\KFW\\b.bin"));

    // Here the first copy succeeds, the second fails with the given error and the third succeeds
    // again, so the failure hits one call only.
    files.FailNthCall(FakeFileSystem::Operation::CopyFile, 2, win32::kIoDevice);
    files.AddFile("C:\\Temp\\x", "1");
    EXPECT_TRUE(files.CopyFile("C:\\Temp\\x", "E:\\x1", nullptr));
    EXPECT_FALSE(files.CopyFile("C:\\Temp\\x", "E:\\x2", nullptr));
    EXPECT_EQ(files.LastError(), win32::kIoDevice);
    EXPECT_TRUE(files.CopyFile("C:\\Temp\\x", "E:\\x3", nullptr));
}

TEST_F(FakeFileSystemTest, FreeSpaceOfAMissingFolderFailsLikeTheSystem) {
    uint64_t available = 0;
    EXPECT_FALSE(files.GetDiskFreeSpace("E:\\Other\\", available));
    EXPECT_EQ(files.LastError(), win32::kPathNotFound);
    ASSERT_TRUE(files.GetDiskFreeSpace("E:\\System\\Update\\", available));
    EXPECT_EQ(available, 10000u);
    // SetReportedFreeSpace changes the amount GetDiskFreeSpace answers, 3 here, as distinct from
    // SetFreeSpace, which the write test uses to cap what fits.
    files.SetReportedFreeSpace('E', 3);
    ASSERT_TRUE(files.GetDiskFreeSpace("E:\\", available));
    EXPECT_EQ(available, 3u);
}

TEST_F(FakeFileSystemTest, RemoveDirectoryOnlyWhenEmpty) {
    EXPECT_FALSE(files.RemoveDirectory("C:\\Temp\\KFW"));
    EXPECT_EQ(files.LastError(), win32::kDirNotEmpty);
    EXPECT_TRUE(files.DeleteFile("C:\\Temp\\KFW\\a.bin"));
    EXPECT_TRUE(files.DeleteFile("C:\\Temp\\KFW\\b.bin"));
    EXPECT_TRUE(files.RemoveDirectory("C:\\Temp\\KFW"));
    // C:\Temp still exists after its KFW child is removed, so creating it again fails with
    // already-exists.
    EXPECT_FALSE(files.CreateDirectory("C:\\Temp"));
    EXPECT_EQ(files.LastError(), win32::kAlreadyExists);
    // A path with a ".." component is refused even though it would lead to an existing folder.
    EXPECT_FALSE(files.CreateFile("C:\\Temp\\..\\x"));
}

} // namespace
} // namespace kfw
