/*
 * Tests LinuxFileSystem, which takes DOS paths such as "T:\\dir\\file" and resolves each drive
 * letter through a DriveTable, here fed by a TestDriveSource with folders of a TempDir as T:
 * (removable) and U: (fixed), while C: stands for the real root. The fixture sets the drives up in
 * SetUp, and MakeFileSystem builds an adapter with a copy chunk size and an optional callback that
 * says whether a drive's device still answers. The tests check path translation and refusal, the
 * Win32 codes left in LastError, the handling of links, chunked copies with progress and
 * cancellation, drives and devices that vanish (through a fake sysfs tree), drive types and the
 * private temp folder. A parameterised fixture runs the link tests with openat2 on and off.
 */
#include "platform/linux/LinuxFileSystem.h"

#include "PlatformTestSupport.h"
#include "platform/Win32Errors.h"
#include "platform/linux/Win32FromErrno.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace kfw {
namespace {

using test::ReadText;
using test::TempDir;
using test::TestDriveSource;
using test::WriteText;

class LinuxFileSystemTest : public ::testing::Test {
protected:
    // An empty path would mean TempDir failed to make its folder, and every path below would then
    // point at the real root.
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_tRoot = m_temp / "t";
        m_uRoot = m_temp / "u";
        std::filesystem::create_directories(m_tRoot);
        std::filesystem::create_directories(m_uRoot);
        m_source.Add('T', m_tRoot);
        m_source.Add('U', m_uRoot, DriveType::Fixed);
    }

    // Block-device backends that look at the test's own sysfs tree.
    std::shared_ptr<const BlockDeviceEnvironment> FakeSysfs() {
        // Only sysfsRoot is set; the tests build the dev/block/<major>:<minor> entries themselves
        // under m_temp/sys.
        BlockDeviceEnvironment environment;
        environment.sysfsRoot = m_temp / "sys";
        return std::make_shared<const BlockDeviceEnvironment>(std::move(environment));
    }

    // Chunk defaults to 1 MiB; the tests that count progress calls pass 4096.
    std::unique_ptr<LinuxFileSystem> MakeFileSystem(size_t chunk = 1u << 20,
                                                    std::function<bool(const LinuxDrive&)> deviceAnswers = {}) {
        LinuxFileSystemOptions options;
        options.tempBase = m_temp.Path();
        options.copyChunkSize = chunk;
        options.deviceAnswers = std::move(deviceAnswers);
        return std::make_unique<LinuxFileSystem>(m_table, options);
    }

    // Returns true only when the file was created, every byte was written and Close succeeded.
    bool WriteFile(IFileSystem& files, const std::string& path, const std::string& text) {
        std::unique_ptr<IWritableFile> file = files.CreateFile(path);
        if (!file) {
            return false;
        }
        size_t written = 0;
        return file->Write(text.data(), text.size(), written) && written == text.size() && file->Close();
    }

    TempDir m_temp;
    std::string m_tRoot;
    std::string m_uRoot;
    TestDriveSource m_source;
    // m_source is declared first so it exists before m_table takes its address; drives added or
    // removed later show through the table, as the vanishing-drive tests need.
    DriveTable m_table{{&m_source}};
};

TEST_F(LinuxFileSystemTest, DosPathsLandBelowTheDrivesMountPoint) {
    auto files = MakeFileSystem();
    // A lowercase letter, forward slashes and a trailing separator are all accepted.
    ASSERT_TRUE(files->CreateDirectory("T:\\System"));
    ASSERT_TRUE(files->CreateDirectory("t:/System/Update/"));
    ASSERT_TRUE(WriteFile(*files, "T:\\System\\Update\\fw.bin", "payload"));
    EXPECT_EQ(ReadText(m_tRoot + "/System/Update/fw.bin"), "payload");
    EXPECT_TRUE(files->FileExists("T:\\System\\.\\Update\\\\fw.bin"));

    const auto data = files->ReadFile("T:\\System\\Update\\fw.bin");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "payload");
    // C: maps onto the real root, so only the separators change.
    EXPECT_EQ(files->ToUnixPath("C:\\tmp\\x"), "/tmp/x");
}

TEST_F(LinuxFileSystemTest, NamesOthersMakeBetweenCallsAreFoundInAnyCase) {
    // The adapter keeps the names of folders it has looked in; a file that
    // another program makes there in the meantime must still be the one a
    // later write under another spelling replaces.
    auto files = MakeFileSystem();
    ASSERT_TRUE(files->CreateDirectory("T:\\Update"));
    ASSERT_TRUE(WriteFile(*files, "T:\\Update\\a.bin", "a"));
    // Asking first makes the adapter read Update's listing before NEW.BIN appears behind its back.
    ASSERT_FALSE(files->FileExists("T:\\Update\\new.bin"));
    WriteText(m_tRoot + "/Update/NEW.BIN", "theirs");
    // The copy must find and replace NEW.BIN, not create a second file beside it.
    ASSERT_TRUE(files->CopyFile("T:\\Update\\a.bin", "T:\\Update\\new.bin", {}));
    ASSERT_TRUE(WriteFile(*files, "T:\\UPDATE\\New.Bin", "ours"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tRoot + "/Update")) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    // Only two names may remain, which shows that no lowercase new.bin was made.
    EXPECT_EQ(names, (std::vector<std::string>{"NEW.BIN", "a.bin"}));
    EXPECT_EQ(ReadText(m_tRoot + "/Update/NEW.BIN"), "ours");

    // And one they delete is gone for it too.
    std::filesystem::remove(m_tRoot + "/Update/NEW.BIN");
    EXPECT_FALSE(files->FileExists("T:\\Update\\new.bin"));
    // With no file left under any spelling, the new file takes the spelling it was asked for.
    ASSERT_TRUE(WriteFile(*files, "T:\\Update\\new.bin", "again"));
    EXPECT_EQ(ReadText(m_tRoot + "/Update/new.bin"), "again");
}

TEST_F(LinuxFileSystemTest, PathsThatCouldEscapeAreRefused) {
    auto files = MakeFileSystem();
    // The string with the embedded NUL is built with a length of 6 so the '\0' stays in it; a
    // drive-relative, a rooted but driveless, a relative and an empty path are all refused.
    const std::string bad[] = {
        "T:\\..\\outside.txt", "T:\\a\\..\\..\\outside.txt",
        "T:/../outside.txt",   std::string("T:\\a\0b", 6),
        "T:outside.txt",       "\\outside.txt",
        "outside.txt",         "",
    };
    for (const std::string& path : bad) {
        EXPECT_FALSE(files->CreateFile(path)) << path;
        EXPECT_EQ(files->LastError(), win32::kInvalidParameter) << path;
        EXPECT_FALSE(files->ReadFile(path)) << path;
    }
    // None of the refused paths wrote anything into m_temp.
    EXPECT_FALSE(std::filesystem::exists(m_temp / "outside.txt"));
}

TEST_F(LinuxFileSystemTest, MissingDriveAndMissingFilesGiveTheSystemsCodes) {
    auto files = MakeFileSystem();
    WriteText(m_tRoot + "/file.txt", "x");
    std::filesystem::create_directories(m_tRoot + "/full/sub");

    struct Case {
        const char* what;
        std::function<bool()> call;
        uint32_t error;
    };
    // Each call must fail and leave its own code; a folder given to DeleteFile is kAccessDenied,
    // not kFileNotFound.
    const Case cases[] = {
        {"create on missing drive", [&] { return files->CreateFile("Q:\\a.txt") != nullptr; }, win32::kPathNotFound},
        {"read on missing drive", [&] { return files->ReadFile("Q:\\a.txt").has_value(); }, win32::kPathNotFound},
        {"create in missing folder", [&] { return files->CreateFile("T:\\nope\\a.txt") != nullptr; },
         win32::kPathNotFound},
        {"read missing file", [&] { return files->ReadFile("T:\\nope.txt").has_value(); }, win32::kFileNotFound},
        {"read in missing folder", [&] { return files->ReadFile("T:\\nope\\a.txt").has_value(); },
         win32::kPathNotFound},
        {"delete missing file", [&] { return files->DeleteFile("T:\\nope.txt"); }, win32::kFileNotFound},
        {"delete a folder", [&] { return files->DeleteFile("T:\\full"); }, win32::kAccessDenied},
        {"create existing folder", [&] { return files->CreateDirectory("T:\\full"); }, win32::kAlreadyExists},
        {"create folder in missing folder", [&] { return files->CreateDirectory("T:\\a\\b"); }, win32::kPathNotFound},
        {"remove non-empty folder", [&] { return files->RemoveDirectory("T:\\full"); }, win32::kDirNotEmpty},
        {"remove missing folder", [&] { return files->RemoveDirectory("T:\\nope"); }, win32::kFileNotFound},
        {"volume of missing drive", [&] { return files->GetVolumeInformation("Q:\\"); }, win32::kNotReady},
        {"flush missing drive", [&] { return files->FlushVolume("Q:\\"); }, win32::kNotReady},
        {"volume of a non-root", [&] { return files->GetVolumeInformation("T:\\full"); }, win32::kInvalidParameter},
    };
    for (const Case& entry : cases) {
        EXPECT_FALSE(entry.call()) << entry.what;
        EXPECT_EQ(files->LastError(), entry.error) << entry.what;
    }
    // After the failures, the ordinary calls still work: the now-empty sub folder and the file
    // both go.
    EXPECT_TRUE(files->RemoveDirectory("T:\\full\\sub"));
    EXPECT_TRUE(files->DeleteFile("T:\\file.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_tRoot + "/file.txt"));
}

TEST_F(LinuxFileSystemTest, CreateFileReplacesAPlantedLinkInsteadOfFollowingIt) {
    auto files = MakeFileSystem();
    const std::string victim = m_temp / "victim.txt";
    WriteText(victim, "precious");
    // The link has the name of the file about to be written, but in a different case.
    ASSERT_EQ(symlink(victim.c_str(), (m_tRoot + "/FwUpDate.ini").c_str()), 0);

    // The write must swap the link for a new regular file and leave the link's target as it was.
    ASSERT_TRUE(WriteFile(*files, "T:\\FwUpDate.ini", "[FIRM]"));
    EXPECT_EQ(ReadText(victim), "precious");
    struct stat info {};
    ASSERT_EQ(lstat((m_tRoot + "/FwUpDate.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The new file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadText(m_tRoot + "/FwUpDate.ini"), "[FIRM]");

    // An existing longer file is replaced, not overwritten in place.
    ASSERT_TRUE(WriteFile(*files, "T:\\FwUpDate.ini", "x"));
    // "[FIRM]" is six bytes; reading back "x" alone shows that no tail of the old content
    // survived.
    EXPECT_EQ(ReadText(m_tRoot + "/FwUpDate.ini"), "x");
}

TEST_F(LinuxFileSystemTest, FindFilesListsLikeTheSystem) {
    auto files = MakeFileSystem();
    std::filesystem::create_directories(m_tRoot + "/KFW/KE_GUIDE");
    WriteText(m_tRoot + "/KFW/b.ds2", "12345");
    WriteText(m_tRoot + "/KFW/A.ds2", "1");
    WriteText(m_temp / "outside.txt", "x");
    std::filesystem::create_directories(m_temp / "outdir");
    ASSERT_EQ(symlink((m_temp / "outdir").c_str(), (m_tRoot + "/KFW/link").c_str()), 0);

    // The entries come back as "." and ".." first, then names in byte order, so uppercase names
    // sort before lowercase; the link to a folder is listed as a file.
    const auto all = files->FindFiles("T:\\KFW\\*");
    ASSERT_TRUE(all);
    std::vector<std::string> names;
    for (const FindEntry& entry : *all) {
        names.push_back(entry.name);
        if (entry.name == "KE_GUIDE" || entry.name == "." || entry.name == "..") {
            EXPECT_TRUE(entry.isDirectory) << entry.name;
        } else {
            EXPECT_FALSE(entry.isDirectory) << entry.name; // a link is never walked into
        }
        if (entry.name == "b.ds2") {
            EXPECT_EQ(entry.size, 5u);
        }
    }
    // The outside folder that the link points to is never listed, which shows the link is not
    // followed.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.ds2", "KE_GUIDE", "b.ds2", "link"}));

    const auto one = files->FindFiles("T:\\KFW\\b.ds2");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].name, "b.ds2");

    // The pattern matches the lowercase .ds2 names regardless of case.
    const auto wildcard = files->FindFiles("T:\\KFW\\*.DS2");
    ASSERT_TRUE(wildcard);
    EXPECT_EQ(wildcard->size(), 2u);

    // A drive root has no "." and "..".
    const auto root = files->FindFiles("T:\\*");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->size(), 1u);
    EXPECT_EQ((*root)[0].name, "KFW");

    // A missing folder gives kPathNotFound; a pattern that matches nothing gives no result at all.
    EXPECT_FALSE(files->FindFiles("T:\\missing\\*"));
    EXPECT_EQ(files->LastError(), win32::kPathNotFound);
    EXPECT_FALSE(files->FindFiles("T:\\KFW\\nothing.here"));
    EXPECT_FALSE(files->FindFiles("T:\\KFW\\*.none"));
}

TEST_F(LinuxFileSystemTest, CopyReportsProgressInChunksAndReplacesTheDestination) {
    auto files = MakeFileSystem(4096);
    const std::string content(10000, 'k');
    WriteText(m_uRoot + "/src.bin", content);
    WriteText(m_tRoot + "/dst.bin", std::string(20000, 'o'));

    std::vector<std::pair<uint64_t, uint64_t>> calls;
    const bool ok = files->CopyFile("U:\\src.bin", "T:\\dst.bin", [&](uint64_t done, uint64_t total) {
        calls.emplace_back(done, total);
        return true;
    });
    ASSERT_TRUE(ok) << files->LastError();
    EXPECT_EQ(ReadText(m_tRoot + "/dst.bin"), content);
    // Progress is reported once before the first chunk and once after each chunk: 10000 bytes in
    // chunks of 4096 give 0, 4096, 8192 and 10000. The 20000-byte destination is replaced whole.
    const std::vector<std::pair<uint64_t, uint64_t>> expected{{0, 10000}, {4096, 10000}, {8192, 10000}, {10000, 10000}};
    EXPECT_EQ(calls, expected);
}

TEST_F(LinuxFileSystemTest, FailedOrCancelledCopyLeavesNoHalfFile) {
    auto files = MakeFileSystem(4096);
    WriteText(m_uRoot + "/src.bin", std::string(10000, 'k'));

    int calls = 0;
    // The callback returns true at 0 bytes and false after the first chunk, which cancels the copy
    // with kRequestAborted and no file left behind.
    EXPECT_FALSE(files->CopyFile("U:\\src.bin", "T:\\dst.bin", [&](uint64_t, uint64_t) { return ++calls < 2; }));
    EXPECT_EQ(files->LastError(), win32::kRequestAborted);
    EXPECT_FALSE(std::filesystem::exists(m_tRoot + "/dst.bin"));

    EXPECT_FALSE(files->CopyFile("U:\\missing.bin", "T:\\dst.bin", nullptr));
    EXPECT_EQ(files->LastError(), win32::kFileNotFound);
    EXPECT_FALSE(files->CopyFile("U:\\src.bin", "T:\\System\\Update\\dst.bin", nullptr));
    EXPECT_EQ(files->LastError(), win32::kPathNotFound);
    EXPECT_FALSE(files->CopyFile("U:\\src.bin", "Q:\\dst.bin", nullptr));
    EXPECT_EQ(files->LastError(), win32::kPathNotFound);
    // Copying a file onto itself fails and leaves the source as it was.
    EXPECT_FALSE(files->CopyFile("U:\\src.bin", "U:\\src.bin", nullptr));
    EXPECT_EQ(ReadText(m_uRoot + "/src.bin"), std::string(10000, 'k'));

    // A link at the destination is not written through.
    const std::string victim = m_temp / "victim.txt";
    WriteText(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (m_tRoot + "/linked.bin").c_str()), 0);
    // The link at the destination makes the copy fail instead of writing into the link's target.
    EXPECT_FALSE(files->CopyFile("U:\\src.bin", "T:\\linked.bin", nullptr));
    EXPECT_EQ(ReadText(victim), "precious");
}

TEST_F(LinuxFileSystemTest, CopyFailsWhenTheDriveVanishesOnTheWay) {
    auto files = MakeFileSystem(4096);
    WriteText(m_uRoot + "/src.bin", std::string(10000, 'k'));
    // The drive is removed at the first report after data was written, so the copy notices partway
    // through.
    const bool ok = files->CopyFile("U:\\src.bin", "T:\\dst.bin", [&](uint64_t done, uint64_t) {
        if (done > 0) {
            m_source.Remove('T');
        }
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(files->LastError(), win32::kNotReady);
    // After that, the letter no longer resolves at all.
    EXPECT_EQ(files->GetDriveType("T:\\"), DriveType::NoRootDir);
}

TEST_F(LinuxFileSystemTest, CopyFailsWhenItsNameNoLongerLeadsToTheFileItWrote) {
    // What changes while the last chunk is written; the copy must not report
    // a file the volume no longer holds under its name.
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::string other = m_temp / "other";
    // Each change happens while the last chunk is written, so the check that the name still leads
    // to the file written is what fails the copy.
    const Case cases[] = {
        {"the letter now names another folder",
         [&] {
             m_source.Remove('T');
             m_source.Add('T', other);
         }},
        {"the file renamed away and another put at its name",
         [&] {
             std::filesystem::rename(m_tRoot + "/Update/new.bin", m_tRoot + "/away.bin");
             WriteText(m_tRoot + "/Update/new.bin", "theirs");
         }},
        {"its folder renamed", [&] { std::filesystem::rename(m_tRoot + "/Update", m_tRoot + "/Moved"); }},
        {"a link put in its folder's place",
         [&] {
             std::filesystem::rename(m_tRoot + "/Update", m_tRoot + "/Moved");
             std::filesystem::create_directory_symlink(m_tRoot + "/Moved", m_tRoot + "/Update");
         }},
    };
    WriteText(m_uRoot + "/src.bin", std::string(10000, 'k'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from fresh T and other trees, and T is mapped back to m_tRoot.
        std::filesystem::remove_all(m_tRoot);
        std::filesystem::remove_all(other);
        std::filesystem::create_directories(m_tRoot + "/Update");
        std::filesystem::create_directories(other + "/Update");
        m_source.Remove('T');
        m_source.Add('T', m_tRoot);
        // A new adapter for each case, so no listing kept from an earlier case can hide the
        // change.
        auto files = MakeFileSystem(4096);
        const bool ok = files->CopyFile("U:\\src.bin", "T:\\Update\\new.bin", [&](uint64_t done, uint64_t total) {
            if (done == total && total > 0) {
                c.change();
            }
            return true;
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(files->LastError(), win32::kNotReady);
        // Whatever is at the name now is somebody else's and stays.
        if (std::filesystem::exists(m_tRoot + "/away.bin")) {
            // Only the renamed-away case makes away.bin, and the file someone else put at the name
            // must survive the failed copy.
            EXPECT_EQ(ReadText(m_tRoot + "/Update/new.bin"), "theirs");
        }
    }

    // The same below the temporary folder, which is reached from its own
    // descriptor rather than a drive.
    auto files = MakeFileSystem(4096);
    // The temp folder is reached through a descriptor the adapter holds, not through a drive
    // letter.
    const std::string temp = files->GetTempPath();
    ASSERT_FALSE(temp.empty());
    const std::string tempFolder = *files->ToUnixPath(temp);
    // The temp path ends with a separator, so the file name is appended directly.
    const bool ok = files->CopyFile("U:\\src.bin", temp + "new.bin", [&](uint64_t done, uint64_t total) {
        if (done == total && total > 0) {
            std::filesystem::rename(tempFolder + "/new.bin", tempFolder + "/away.bin");
        }
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(files->LastError(), win32::kNotReady);
}

TEST_F(LinuxFileSystemTest, FreeSpaceAndVolumeQueries) {
    auto files = MakeFileSystem();
    uint64_t available = 0;
    ASSERT_TRUE(files->GetDiskFreeSpace("T:\\", available));
    struct statvfs info {};
    ASSERT_EQ(statvfs(m_tRoot.c_str(), &info), 0);
    // f_bavail is the space open to unprivileged callers, not f_bfree; the 64 MiB margin allows
    // for other writers in the meantime.
    const uint64_t expected = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    // Other processes write meanwhile; the figure must be the caller's share, not the total.
    EXPECT_NEAR(static_cast<double>(available), static_cast<double>(expected), 64.0 * 1024 * 1024);

    // A missing folder under an existing drive gives kPathNotFound.
    EXPECT_FALSE(files->GetDiskFreeSpace("T:\\System\\Update\\", available));
    EXPECT_EQ(files->LastError(), win32::kPathNotFound);

    EXPECT_TRUE(files->GetVolumeInformation("T:\\"));
    // The root is also accepted without a trailing separator.
    EXPECT_TRUE(files->GetVolumeInformation("t:"));
    EXPECT_TRUE(files->FlushVolume("T:\\"));
}

TEST_F(LinuxFileSystemTest, VolumeWhoseMediumIsGoneIsNotReady) {
    // A recorder in update mode drops its medium; the mount stays, the
    // block device's size falls to 0.
    std::filesystem::create_directories(m_temp / "sys/dev/block/8:17");
    m_source.Add(test::BlockDrive('R', m_tRoot, 8, 17, FakeSysfs(), DriveType::Fixed));
    auto files = MakeFileSystem();

    // The size file counts 512-byte sectors; any nonzero value means the medium is there.
    WriteText(m_temp / "sys/dev/block/8:17/size", "7864320\n");
    EXPECT_TRUE(files->GetVolumeInformation("R:\\"));
    // With a size of 0, the mount is still there but the volume is not ready.
    WriteText(m_temp / "sys/dev/block/8:17/size", "0\n");
    EXPECT_FALSE(files->GetVolumeInformation("R:\\"));
    EXPECT_EQ(files->LastError(), win32::kNotReady);
}

TEST_F(LinuxFileSystemTest, MountWhoseDeviceVanishedIsNotReadyForAnything) {
    // An unplugged recorder: vfat keeps the mount and its letter, sysfs has
    // dropped the block device. The drive must look disconnected, not like
    // a fixed disk that is full.
    const std::string device = m_temp / "sys/dev/block/8:17";
    std::filesystem::create_directories(device);
    WriteText(device + "/size", "7864320\n");
    m_source.Add(test::BlockDrive('R', m_tRoot, 8, 17, FakeSysfs()));
    auto files = MakeFileSystem();
    // A C: path may carry a Unix path straight after the letter, since C: is the real root.
    ASSERT_TRUE(WriteFile(*files, "C:" + m_temp.Path() + "/source.bin", "payload"));
    ASSERT_TRUE(files->CreateDirectory("R:\\System"));
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::Removable);

    // The kernel has begun to take the disk away: its SCSI device is no
    // longer running, its folder is still there.
    const std::string disk = m_temp / "sys/devices/sdb";
    std::filesystem::create_directories(disk + "/device");
    std::filesystem::create_directories(disk + "/sdb1");
    WriteText(disk + "/sdb1/partition", "1\n");
    WriteText(disk + "/sdb1/size", "7864320\n");
    std::filesystem::remove_all(device);
    // As in real sysfs, dev/block/8:17 becomes a link to the partition under its disk, so the
    // adapter can reach the disk's device/state file.
    std::filesystem::create_directory_symlink("../../devices/sdb/sdb1", device);
    WriteText(disk + "/device/state", "running\n");
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::Removable);
    // A state of "deleted" is enough to make the drive disconnected while its folders remain.
    WriteText(disk + "/device/state", "deleted\n");
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::NoRootDir);
    WriteText(disk + "/device/state", "running\n");
    // With the block entry gone, the drive is disconnected whatever the state file says.
    std::filesystem::remove(device);
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::NoRootDir);
    // The letter is still listed, because the mount and the letter remain; only the queries fail.
    EXPECT_NE(files->GetLogicalDrives() & (1u << ('R' - 'A')), 0u);
    uint64_t available = 0;
    const std::vector<std::pair<const char*, std::function<bool()>>> queries = {
        {"volume", [&] { return files->GetVolumeInformation("R:\\"); }},
        {"flush", [&] { return files->FlushVolume("R:\\"); }},
        {"space", [&] { return files->GetDiskFreeSpace("R:\\", available); }},
        {"copy", [&] { return files->CopyFile("C:" + m_temp.Path() + "/source.bin", "R:\\System\\a.bin", {}); }},
        {"create", [&] { return files->CreateFile("R:\\System\\b.bin") != nullptr; }},
        {"folder", [&] { return files->CreateDirectory("R:\\Other"); }},
        {"find", [&] { return files->FindFiles("R:\\System\\*").has_value(); }},
        {"exists", [&] { return files->FileExists("R:\\System"); }},
    };
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        // Clearing the code first shows that kNotReady comes from this query and not from an
        // earlier one.
        SetLastFileError(0);
        EXPECT_FALSE(query());
        EXPECT_EQ(files->LastError(), win32::kNotReady);
    }
    // The failed copy left nothing on the still-mounted folder.
    EXPECT_FALSE(std::filesystem::exists(m_tRoot + "/System/a.bin"));
}

TEST_F(LinuxFileSystemTest, DriveWhoseDeviceFailedAndDoesNotAnswerIsGoneAtOnce) {
    // An unplugged recorder fails the copy with an I/O error while sysfs
    // still shows its disk, and the caller asks for the drive's type right
    // after. R: stands on a place where writing gives a real EIO of the
    // kernel's own: a process's memory file at an unmapped address.
    std::filesystem::create_directories(m_temp / "sys/dev/block/8:17");
    std::filesystem::create_directories(m_temp / "sys/dev/block/8:33");
    // R's folder is this process's /proc entry, so "R:\\mem" is its memory file; writing there at
    // offset 0 gives EIO.
    m_source.Add(test::BlockDrive('R', "/proc/" + std::to_string(getpid()), 8, 17, FakeSysfs()));
    m_source.Add(test::BlockDrive('S', m_tRoot, 8, 33, FakeSysfs()));
    bool answers = false;    // R:'s device; S:'s always answers
    std::vector<char> asked; // drive letters
    // Logs every letter the adapter asks about; S always answers, and R answers only while answers
    // is true.
    auto files = MakeFileSystem(1u << 20, [&](const LinuxDrive& drive) {
        asked.push_back(drive.letter);
        return drive.letter == 'S' || answers;
    });
    const std::string source = "C:" + m_temp.Path() + "/source.bin";
    ASSERT_TRUE(WriteFile(*files, source, "payload"));

    // Healthy drives and failures a device cannot cause never ask it.
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::Removable);
    ASSERT_TRUE(files->CreateDirectory("S:\\Update"));
    EXPECT_FALSE(files->CreateDirectory("S:\\Update"));
    EXPECT_EQ(files->GetDriveType("S:\\"), DriveType::Removable);
    // Neither a successful call nor an EEXIST failure asks the device.
    EXPECT_TRUE(asked.empty());
    // A missing folder may be one vfat could not read: the device is asked
    // once, answers, and is left alone afterwards.
    EXPECT_FALSE(files->CopyFile(source, "S:\\missing\\a.bin", {}));
    // The missing folder is still reported as kPathNotFound, even though the device is asked.
    EXPECT_EQ(files->LastError(), win32::kPathNotFound);
    EXPECT_EQ(files->GetDriveType("S:\\"), DriveType::Removable);
    EXPECT_EQ(files->GetDriveType("S:\\"), DriveType::Removable);
    // The device was asked exactly once; since it answered, the two later GetDriveType calls asked
    // nothing more.
    EXPECT_EQ(asked, std::vector<char>{'S'});
    asked.clear();

    // The kernel's EIO comes through as kIoDevice.
    EXPECT_FALSE(files->CopyFile(source, "R:\\mem", {}));
    EXPECT_EQ(files->LastError(), win32::kIoDevice);
    // The failure leads to one question about R; with no answer, the drive counts as gone at once.
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::NoRootDir);
    EXPECT_EQ(asked, std::vector<char>{'R'});
    // The letter is still listed, as with a vanished block device.
    EXPECT_NE(files->GetLogicalDrives() & (1u << ('R' - 'A')), 0u);
    uint64_t available = 0;
    const std::vector<std::pair<const char*, std::function<bool()>>> queries = {
        {"volume", [&] { return files->GetVolumeInformation("R:\\"); }},
        {"space", [&] { return files->GetDiskFreeSpace("R:\\", available); }},
        {"copy", [&] { return files->CopyFile(source, "R:\\mem", {}); }},
        {"folder", [&] { return files->CreateDirectory("R:\\Other"); }},
    };
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        SetLastFileError(0);
        EXPECT_FALSE(query());
        EXPECT_EQ(files->LastError(), win32::kNotReady);
    }
    // The other drive stays as it was.
    EXPECT_EQ(files->GetDriveType("S:\\"), DriveType::Removable);

    // A device that answers again (a bad block rather than a pulled cable,
    // or the recorder back under the same number) is a drive again, and is
    // not asked any more.
    answers = true;
    asked.clear();
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::Removable);
    EXPECT_EQ(files->GetDriveType("R:\\"), DriveType::Removable);
    // Two type queries lead to just one question: once R answers, it is a drive again and is not
    // asked again.
    EXPECT_EQ(asked, std::vector<char>{'R'});
}

TEST_F(LinuxFileSystemTest, DriveTypesAndLetters) {
    auto files = MakeFileSystem();
    struct Case {
        const char* root;
        DriveType type;
    };
    // A path below the root is NoRootDir; an empty string, a bare letter, a digit letter and a UNC
    // path are Unknown.
    const Case cases[] = {
        {"C:\\", DriveType::Fixed},
        {"T:\\", DriveType::Removable},
        {"t:\\", DriveType::Removable},
        {"U:\\", DriveType::Fixed},
        {"U:", DriveType::Fixed},
        {"Q:\\", DriveType::NoRootDir},
        {"T:\\System", DriveType::NoRootDir},
        {"", DriveType::Unknown},
        {"T", DriveType::Unknown},
        {"1:\\", DriveType::Unknown},
        {"\\\\server\\share\\", DriveType::Unknown},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(files->GetDriveType(entry.root), entry.type) << entry.root;
    }
    // Bit n stands for letter 'A'+n: bit 2 is C, and T and U are bits 19 and 20.
    EXPECT_EQ(files->GetLogicalDrives(), (1u << 2) | (1u << ('T' - 'A')) | (1u << ('U' - 'A')));
}

TEST_F(LinuxFileSystemTest, TempFolderIsPrivateAndPredictable) {
    auto files = MakeFileSystem();
    // The folder lies under tempBase and is named after the effective uid, so each user gets a
    // folder of their own.
    const std::string folder = m_temp / ("kestrel-fwup-" + std::to_string(geteuid()));
    // The DOS form is "C:" plus the Unix path with backslashes and a trailing separator.
    std::string expected = "C:" + folder + "\\";
    std::replace(expected.begin(), expected.end(), '/', '\\');

    EXPECT_EQ(files->GetTempPath(), expected);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(files->GetTempPath(), expected); // the existing folder is reused

    // The returned path works through the file adapter itself.
    EXPECT_TRUE(WriteFile(*files, expected + "KestrelFirmUpCompleteCheck.txt", ""));
    EXPECT_TRUE(std::filesystem::exists(folder + "/KestrelFirmUpCompleteCheck.txt"));

    // Once the folder is open to others, it is no longer accepted, and GetTempPath returns an
    // empty string.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(files->GetTempPath(), "");
}

TEST_F(LinuxFileSystemTest, TempFolderThatIsALinkIsRefused) {
    auto files = MakeFileSystem();
    const std::string elsewhere = m_temp / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const std::string folder = m_temp / ("kestrel-fwup-" + std::to_string(geteuid()));
    // A link where the folder should be is refused even though its target is private (mode 0700).
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_EQ(files->GetTempPath(), "");
}

} // namespace
} // namespace kfw

namespace kfw {
namespace {

// Links below a volume's root and below the work folder, with openat2 and
// with the walk used where the kernel has none.
class LinkRefusalTest : public LinuxFileSystemTest, public ::testing::WithParamInterface<bool> {
protected:
    // GetParam picks between openat2 and the walk used where the kernel lacks it, so each test
    // runs once in each mode.
    std::unique_ptr<LinuxFileSystem> Make() {
        LinuxFileSystemOptions options;
        options.tempBase = m_temp.Path();
        options.useOpenat2 = GetParam();
        return std::make_unique<LinuxFileSystem>(m_table, options);
    }
};

TEST_P(LinkRefusalTest, NothingBelowAVolumeRootIsReachedThroughALink) {
    const std::string outside = m_temp / "outside";
    std::filesystem::create_directories(outside + "/Update");
    WriteText(outside + "/Update/old.bin", "keep");
    WriteText(m_temp / "source.bin", "payload");
    // System is a link leading out of the volume, to a folder that has real files.
    ASSERT_EQ(symlink(outside.c_str(), (m_tRoot + "/System").c_str()), 0);
    auto files = Make();
    // The source is given as a C: path with backslashes, as the adapter's callers pass it.
    const std::string source = [&] {
        std::string path = "C:" + (m_temp / "source.bin");
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }();

    // The copy fails as a copy, and nothing reaches the folder behind the link.
    EXPECT_FALSE(files->CopyFile(source, "T:\\System\\Update\\old.bin", {}));
    EXPECT_FALSE(files->CopyFile(source, "T:\\System\\Update\\new.bin", {}));
    EXPECT_FALSE(files->CreateDirectory("T:\\System\\Update\\Sub"));
    EXPECT_FALSE(WriteFile(*files, "T:\\System\\Update\\made.bin", "x"));
    EXPECT_FALSE(files->DeleteFile("T:\\System\\Update\\old.bin"));
    EXPECT_FALSE(files->FindFiles("T:\\System\\Update\\*"));
    EXPECT_FALSE(files->ReadFile("T:\\System\\Update\\old.bin"));
    // Nor when the link is found under another spelling of its name.
    for (const std::string folder : {"T:\\SYSTEM\\UPDATE\\", "T:\\system\\update\\"}) {
        // Reaching the link through a lookup that ignores case must be refused just the same.
        EXPECT_FALSE(files->CopyFile(source, folder + "new.bin", {}));
        EXPECT_FALSE(WriteFile(*files, folder + "made.bin", "x"));
        EXPECT_FALSE(files->DeleteFile(folder + "OLD.BIN"));
        EXPECT_FALSE(files->FindFiles(folder + "*"));
        EXPECT_FALSE(files->ReadFile(folder + "old.bin"));
    }
    // The outside tree is unchanged after every attempt.
    EXPECT_EQ(test::ReadText(outside + "/Update/old.bin"), "keep");
    EXPECT_FALSE(std::filesystem::exists(outside + "/Update/new.bin"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/Update/made.bin"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/Update/Sub"));

    // A link in a file's place is replaced or refused, never written through.
    std::filesystem::create_directories(m_tRoot + "/Real");
    // The link stands where a file goes, and it points at a file outside the volume.
    ASSERT_EQ(symlink((outside + "/Update/old.bin").c_str(), (m_tRoot + "/Real/f.bin").c_str()), 0);
    // The copy fails, and the read refuses the link instead of returning the outside file's
    // content.
    EXPECT_FALSE(files->CopyFile(source, "T:\\Real\\f.bin", {}));
    EXPECT_FALSE(files->ReadFile("T:\\Real\\f.bin"));
    EXPECT_EQ(test::ReadText(outside + "/Update/old.bin"), "keep");

    // Real folders work as before.
    EXPECT_TRUE(files->CopyFile(source, "T:\\Real\\g.bin", {}));
    // The refusals come from the links alone: a real folder beside them still works.
    EXPECT_EQ(test::ReadText(m_tRoot + "/Real/g.bin"), "payload");
}

TEST_P(LinkRefusalTest, WorkFolderIsReachedByItsDescriptorAndALinkInsideIsNotWalked) {
    auto files = Make();
    const std::string temp = files->GetTempPath();
    ASSERT_FALSE(temp.empty());
    const std::string folder = m_temp / ("kestrel-fwup-" + std::to_string(geteuid()));

    // A leftover link named like the work folder: listing and removing must
    // not reach the folder it points to.
    const std::string victim = m_temp / "victim";
    std::filesystem::create_directories(victim);
    WriteText(victim + "/precious", "x");
    // The link sits inside the work folder and points at victim.
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/KFW").c_str()), 0);
    // Listing, deleting, writing and removing through the link all fail, and victim keeps its
    // content.
    EXPECT_FALSE(files->FindFiles(temp + "KFW\\*"));
    EXPECT_FALSE(files->DeleteFile(temp + "KFW\\precious"));
    EXPECT_FALSE(WriteFile(*files, temp + "KFW\\planted", "x"));
    EXPECT_FALSE(files->RemoveDirectory(temp + "KFW"));
    EXPECT_TRUE(std::filesystem::exists(victim + "/precious"));
    EXPECT_FALSE(std::filesystem::exists(victim + "/planted"));

    // The folder renamed away and a link put in its place: what is written
    // goes on into the folder that was checked, never into the link's target.
    ASSERT_TRUE(WriteFile(*files, temp + "before.ini", "a"));
    const std::string moved = m_temp / "moved";
    // The checked folder is moved away, and a link to victim takes its name.
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), folder.c_str()), 0);
    // The write lands in moved, because the adapter reaches the folder through its descriptor and
    // not by its name.
    EXPECT_TRUE(WriteFile(*files, temp + "KesGloss.dll", "lib"));
    EXPECT_TRUE(std::filesystem::exists(moved + "/KesGloss.dll"));
    EXPECT_FALSE(std::filesystem::exists(victim + "/KesGloss.dll"));
    // Reading and deleting also go through the descriptor, to the file in moved.
    EXPECT_EQ(files->ReadFile(temp + "before.ini"), std::vector<uint8_t>{'a'});
    EXPECT_TRUE(files->DeleteFile(temp + "before.ini"));
    EXPECT_FALSE(std::filesystem::exists(moved + "/before.ini"));
}

// The names give the two instances the suffixes Openat2 and Walk.
INSTANTIATE_TEST_SUITE_P(Resolution, LinkRefusalTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return std::string(mode.param ? "Openat2" : "Walk");
                         });

TEST_F(LinuxFileSystemTest, TempBaseOthersCouldRearrangeIsReplaced) {
    // Handing a folder to another owner through chown needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a folder to another user";
    }
    // A folder of another user's, open to everybody without the sticky bit:
    // the kind of TMPDIR a launcher or sudo -E can pass on.
    const std::string theirs = m_temp / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    // The folder now belongs to another uid and group, and anyone may write to it.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    const std::string rootBase = m_temp / "run-kestrel";
    struct Case {
        const char* name;
        std::string base;
        bool replaced;
    };
    const std::string sticky = m_temp / "sticky";
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string mine = m_temp / "mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    // A folder is replaced when another user owns it or is inside it, or when anyone may create
    // names in it (even with the sticky bit); root's own folder with mode 0700 is kept.
    const Case cases[] = {
        {"other user's open folder", theirs, true},
        {"below it", theirs + "/sub", true},
        {"open to all with sticky bit: names can be taken first", sticky, true},
        {"root's own folder", mine, false},
    };
    std::filesystem::create_directories(theirs + "/sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxFileSystemOptions options;
        options.tempBase = c.base;
        options.rootBase = rootBase;
        LinuxFileSystem files(m_table, options);
        // A replaced base falls back to rootBase; the folder under it is named after uid 0, since
        // the test runs as root.
        const std::string expectedBase = c.replaced ? rootBase : c.base;
        std::string expected = "C:" + expectedBase + "/kestrel-fwup-0/";
        std::replace(expected.begin(), expected.end(), '/', '\\');
        EXPECT_EQ(files.GetTempPath(), expected);
        // Nothing is ever created inside the other user's folders.
        EXPECT_FALSE(std::filesystem::exists(theirs + "/kestrel-fwup-0"));
        EXPECT_FALSE(std::filesystem::exists(theirs + "/sub/kestrel-fwup-0"));
    }
}

} // namespace
} // namespace kfw
