/*
 * A gtest typed-test suite parameterised by a maker type: each test's fixture calls Maker::Make in
 * its constructor and keeps the rig, so every test runs against a fresh file system reached
 * through Files(). The fixture's Write, Read and List helpers turn IFileSystem calls into plain
 * values that expectations compare directly. The four tests are registered at the end, and a test
 * program joins the suite with INSTANTIATE_TYPED_TEST_SUITE_P.
 */
#pragma once
// What every file system must do with DOS paths, as the logic above the port
// relies on it: names match in any letter case and keep the spelling they
// were made with (the system the callers were written for, and the recorder's
// FAT volume, work that way), missing things fail with the reason the
// callers tell apart, folders list "." and ".." except at a drive's root, and
// a copy replaces its destination or, cancelled, leaves nothing.
//
// A test program instantiates it with a maker:
// `static std::unique_ptr<FileSystemRig> Make()`, whose rig holds a file
// system with an empty, writable removable drive T: and no drive Q:.
#include "platform/IFileSystem.h"
#include "platform/Win32Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kfw::file_system_contract {

// Owns whatever an implementation needs to keep alive while its file system is in use; the fixture
// holds it for the whole test and asks it only for Files().
class FileSystemRig {
public:
    virtual ~FileSystemRig() = default;
    virtual IFileSystem& Files() = 0;
};

template <typename Maker>
class FileSystemContract : public ::testing::Test {
protected:
    // Each test gets a new rig, so no test sees files left behind by another.
    FileSystemContract() : m_rig(Maker::Make()) {}

    IFileSystem& Files() { return m_rig->Files(); }

    bool Write(const std::string& path, const std::string& text) {
        std::unique_ptr<IWritableFile> file = Files().CreateFile(path);
        size_t written = 0;
        // Also requires that every byte was written, so a short write on a full drive counts as
        // failure; the && chain stops at the first failure, so a file that failed to open is never
        // touched.
        return file && file->Write(text.data(), text.size(), written) && written == text.size() && file->Close();
    }

    std::optional<std::string> Read(const std::string& path) {
        const std::optional<std::vector<uint8_t>> data = Files().ReadFile(path);
        // Bytes become a std::string so results compare directly with literals; a failed read
        // becomes nullopt, which compares unequal to any string.
        return data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt;
    }

    // "name:size" of the entries of a folder (or "name/" for a folder), in
    // name order, "." and ".." included when listed; empty when FindFiles
    // fails.
    std::vector<std::string> List(const std::string& pattern) {
        std::vector<std::string> names;
        const std::optional<std::vector<FindEntry>> entries = Files().FindFiles(pattern);
        if (!entries)
            return names;
        for (const FindEntry& entry : *entries)
            names.push_back(entry.isDirectory ? entry.name + "/" : entry.name + ":" + std::to_string(entry.size));
        // Sorted so the tests do not depend on the order FindFiles returns; byte order puts "../"
        // before "./" ('.' sorts before '/') and both before capitalised names such as
        // "Copy.bin:1".
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<FileSystemRig> m_rig;
};

TYPED_TEST_SUITE_P(FileSystemContract);

TYPED_TEST_P(FileSystemContract, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
    IFileSystem& files = this->Files();
    ASSERT_TRUE(files.CreateDirectory("T:\\System"));
    ASSERT_TRUE(files.CreateDirectory("T:\\SYSTEM\\Update"));
    // The file is made under a third spelling of the path; the folders keep the spellings "System"
    // and "Update" from when they were first created.
    ASSERT_TRUE(this->Write("T:\\system\\update\\Fw.bin", "old"));

    EXPECT_TRUE(files.FileExists("t:\\SYSTEM\\UPDATE\\FW.BIN"));
    EXPECT_EQ(this->Read("T:\\System\\Update\\fW.Bin"), "old");
    // Making an existing folder again under another letter case fails, because the names match.
    EXPECT_FALSE(files.CreateDirectory("T:\\system"));
    EXPECT_EQ(files.LastError(), win32::kAlreadyExists);

    // Writing and copying onto another spelling replace the file, which keeps
    // the name it was made with.
    ASSERT_TRUE(this->Write("T:\\SYSTEM\\UPDATE\\FW.BIN", "newer"));
    ASSERT_TRUE(files.CopyFile("T:\\System\\Update\\Fw.bin", "T:\\System\\Update\\Copy.bin", nullptr));
    ASSERT_TRUE(this->Write("T:\\System\\Update\\Other.bin", "x"));
    ASSERT_TRUE(files.CopyFile("T:\\system\\update\\other.BIN", "T:\\SYSTEM\\update\\COPY.BIN", nullptr));
    // Only Update is listed under System, spelled as it was created, although the lookup pattern
    // says "SYSTEM".
    EXPECT_EQ(this->List("T:\\SYSTEM\\*"), (std::vector<std::string>{"../", "./", "Update/"}));
    // Fw.bin keeps its first spelling and now has the 5-byte text; Copy.bin keeps its name and
    // holds the 1 byte of Other.bin, so the second copy replaced it instead of adding a COPY.BIN.
    EXPECT_EQ(this->List("T:\\System\\Update\\*"),
              (std::vector<std::string>{"../", "./", "Copy.bin:1", "Fw.bin:5", "Other.bin:1"}));
    // A pattern without wildcards lists just the matching name, with no dot entries.
    EXPECT_EQ(this->List("T:\\system\\update\\fw.BIN"), std::vector<std::string>{"Fw.bin:5"});
    // Wildcard matching also ignores case: *.BIN matches the three .bin files.
    EXPECT_EQ(this->List("t:\\system\\update\\*.BIN").size(), 3u);
    uint64_t free = 0;
    // Only success is checked here: the free-space query must find the folder through a
    // differently cased path.
    EXPECT_TRUE(files.GetDiskFreeSpace("T:\\SYSTEM\\UPDATE\\", free));

    EXPECT_TRUE(files.DeleteFile("T:\\SYSTEM\\UPDATE\\FW.BIN"));
    EXPECT_FALSE(files.FileExists("T:\\System\\Update\\Fw.bin"));
    EXPECT_TRUE(files.DeleteFile("t:\\system\\update\\copy.bin"));
    EXPECT_TRUE(files.DeleteFile("t:\\system\\update\\other.bin"));
    EXPECT_TRUE(files.RemoveDirectory("T:\\SYSTEM\\UPDATE"));
    EXPECT_TRUE(files.RemoveDirectory("t:\\system"));
    // After both folders are removed the root lists nothing at all, since a drive's root has no
    // dot entries.
    EXPECT_EQ(this->List("T:\\*"), std::vector<std::string>{});
}

TYPED_TEST_P(FileSystemContract, MissingThingsFailWithTheReasonCallersTellApart) {
    IFileSystem& files = this->Files();
    ASSERT_TRUE(files.CreateDirectory("T:\\Dir"));
    ASSERT_TRUE(this->Write("T:\\Dir\\a.bin", "a"));

    // Each case runs one call that must fail and names the error that LastError must then give.
    struct Case {
        const char* what;
        std::function<bool(IFileSystem&)> call;
        uint32_t error;
    };
    // A missing last name gives file-not-found, while a missing folder above it, a missing drive,
    // or a file used as a folder gives path-not-found; treating a folder as a file gives
    // access-denied. RemoveDirectory of a missing folder reports file-not-found, because its last
    // name is the part that is missing.
    const Case cases[] = {
        {"read a missing file", [](IFileSystem& f) { return f.ReadFile("T:\\Dir\\none").has_value(); },
         win32::kFileNotFound},
        {"read in a missing folder", [](IFileSystem& f) { return f.ReadFile("T:\\None\\a.bin").has_value(); },
         win32::kPathNotFound},
        {"file below a file", [](IFileSystem& f) { return f.ReadFile("T:\\Dir\\a.bin\\b").has_value(); },
         win32::kPathNotFound},
        {"create in a missing folder", [](IFileSystem& f) { return f.CreateFile("T:\\None\\b.bin") != nullptr; },
         win32::kPathNotFound},
        {"create on a missing drive", [](IFileSystem& f) { return f.CreateFile("Q:\\b.bin") != nullptr; },
         win32::kPathNotFound},
        {"read a folder", [](IFileSystem& f) { return f.ReadFile("T:\\Dir").has_value(); }, win32::kAccessDenied},
        {"create over a folder", [](IFileSystem& f) { return f.CreateFile("T:\\Dir") != nullptr; },
         win32::kAccessDenied},
        {"copy onto a folder", [](IFileSystem& f) { return f.CopyFile("T:\\Dir\\a.bin", "T:\\Dir", nullptr); },
         win32::kAccessDenied},
        {"delete a missing file", [](IFileSystem& f) { return f.DeleteFile("T:\\Dir\\none"); }, win32::kFileNotFound},
        {"delete a folder as a file", [](IFileSystem& f) { return f.DeleteFile("T:\\Dir"); }, win32::kAccessDenied},
        {"folder in a missing folder", [](IFileSystem& f) { return f.CreateDirectory("T:\\None\\Sub"); },
         win32::kPathNotFound},
        {"folder where a file is", [](IFileSystem& f) { return f.CreateDirectory("T:\\Dir\\a.bin"); },
         win32::kAlreadyExists},
        {"remove a folder with a file", [](IFileSystem& f) { return f.RemoveDirectory("T:\\Dir"); },
         win32::kDirNotEmpty},
        {"remove a missing folder", [](IFileSystem& f) { return f.RemoveDirectory("T:\\None"); }, win32::kFileNotFound},
        {"find in a missing folder", [](IFileSystem& f) { return f.FindFiles("T:\\None\\*").has_value(); },
         win32::kPathNotFound},
        {"find a missing name", [](IFileSystem& f) { return f.FindFiles("T:\\Dir\\none").has_value(); },
         win32::kFileNotFound},
        {"find what no name matches", [](IFileSystem& f) { return f.FindFiles("T:\\Dir\\*.txt").has_value(); },
         win32::kFileNotFound},
        {"copy a missing file", [](IFileSystem& f) { return f.CopyFile("T:\\Dir\\none", "T:\\b", nullptr); },
         win32::kFileNotFound},
        {"copy into a missing folder",
         [](IFileSystem& f) { return f.CopyFile("T:\\Dir\\a.bin", "T:\\None\\b", nullptr); }, win32::kPathNotFound},
        {"exists in a missing folder", [](IFileSystem& f) { return f.FileExists("T:\\None\\a.bin"); },
         win32::kPathNotFound},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case's description to any failure message, so the failing case can
        // be identified inside the loop.
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call(files));
        // LastError is read right after the call, because any later call could overwrite it.
        EXPECT_EQ(files.LastError(), c.error);
    }
    // Nothing of it changed what was there.
    EXPECT_EQ(this->List("T:\\Dir\\*"), (std::vector<std::string>{"../", "./", "a.bin:1"}));
}

TYPED_TEST_P(FileSystemContract, CopyReplacesItsDestinationAndACancelledOneLeavesNothing) {
    IFileSystem& files = this->Files();
    const std::string payload(100000, 'p');
    ASSERT_TRUE(this->Write("T:\\big.bin", payload));
    // The destination starts with 17 bytes of other text; after the copy its content must be
    // exactly the payload, with nothing of the old text left.
    ASSERT_TRUE(this->Write("T:\\dest.bin", "a longer old text"));

    uint64_t last = 0;
    uint64_t total = 0;
    // Progress must never go backwards and must end at the full size, which is also reported as
    // the total.
    ASSERT_TRUE(files.CopyFile("T:\\big.bin", "T:\\dest.bin", [&](uint64_t transferred, uint64_t size) {
        EXPECT_GE(transferred, last);
        last = transferred;
        total = size;
        return true;
    }));
    EXPECT_EQ(last, payload.size());
    EXPECT_EQ(total, payload.size());
    EXPECT_EQ(this->Read("T:\\dest.bin"), payload);

    EXPECT_FALSE(files.CopyFile("T:\\big.bin", "T:\\cancelled.bin", [](uint64_t, uint64_t) { return false; }));
    // A callback returning false cancels the copy; it fails with request-aborted, no partial
    // destination remains, and the listing shows only the two files, both 100000 bytes.
    EXPECT_EQ(files.LastError(), win32::kRequestAborted);
    EXPECT_FALSE(files.FileExists("T:\\cancelled.bin"));
    EXPECT_EQ(this->List("T:\\*"), (std::vector<std::string>{"big.bin:100000", "dest.bin:100000"}));
}

TYPED_TEST_P(FileSystemContract, DrivesAnswerByTheirRoot) {
    IFileSystem& files = this->Files();
    // GetLogicalDrives returns a bit mask with bit 0 for A:, so T: is bit 19 and Q: is bit 16.
    EXPECT_NE(files.GetLogicalDrives() & (1u << ('T' - 'A')), 0u);
    EXPECT_EQ(files.GetLogicalDrives() & (1u << ('Q' - 'A')), 0u);
    EXPECT_EQ(files.GetDriveType("T:\\"), DriveType::Removable);
    EXPECT_EQ(files.GetDriveType("t:\\"), DriveType::Removable);
    // A drive that does not exist has type NoRootDir instead of a failure.
    EXPECT_EQ(files.GetDriveType("Q:\\"), DriveType::NoRootDir);
    EXPECT_TRUE(files.GetVolumeInformation("T:\\"));
    EXPECT_TRUE(files.FlushVolume("T:\\"));

    uint64_t free = 0;
    EXPECT_TRUE(files.GetDiskFreeSpace("T:\\", free));
    // The contract does not fix the amount, only that an empty writable drive reports some space.
    EXPECT_GT(free, 0u);
    // As with the other lookups, a missing folder on an existing drive gives path-not-found.
    EXPECT_FALSE(files.GetDiskFreeSpace("T:\\None\\", free));
    EXPECT_EQ(files.LastError(), win32::kPathNotFound);
}

// Every TYPED_TEST_P above must be listed here, and gtest reports a mismatch between the defined
// and the registered tests.
REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, NamesMatchInAnyCaseAndKeepTheirFirstSpelling,
                            MissingThingsFailWithTheReasonCallersTellApart,
                            CopyReplacesItsDestinationAndACancelledOneLeavesNothing, DrivesAnswerByTheirRoot);

} // namespace kfw::file_system_contract
