/*
 * Exercises CResourceData, which checks the declared sizes of BIN resources against a descriptor
 * and writes the support files into the temp folder. It later unpacks the contents list below a
 * work folder, and removes it all in Cleanup or its destructor. Each test builds a Package of fake
 * file system, fake resources and a recording message box, so writes, loads, releases and shown
 * messages can be checked afterwards. Failure codes carry the kind of failure in the upper half
 * and one bit per item in the lower half, as the cases trace.
 */
#include "package/CResourceData.h"

#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeResources.h"
#include "platform/fake/RecordingMessageBox.h"

#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Op = kfw::FakeFileSystem::Operation;
using kfw::win32::kAccessDenied;
using kfw::win32::kDiskFull;

// OS versions handed to CResourceData: 5.1 uses the cancel library and 5.0 does not.
constexpr kfw::OsVersion kXp{5, 1};
constexpr kfw::OsVersion k2000{5, 0};

// Distinct seeds make each item's content recognisable, and the uint8_t cast wraps seed + 7i
// modulo 256.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Builds the expected message from the same format that Package installs as IDS_APPLICATION_ERROR.
std::string ErrorText(uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "Apprication Error(0x%08x)", code);
    return text;
}

// A small complete package: payload items, a descriptor announcing their
// sizes, and a contents list of three files in two folders.
struct Package {
    kfw::FakeFileSystem files;
    kfw::FakeResources resources;
    kfw::RecordingMessageBox messages;
    // Declared sizes written into [RESOURCE]. Each matches the byte count of its resource, so
    // changing one entry makes only that item's check fail.
    std::map<std::string, uint32_t> sizes{
        {"IdBinStringTable", 300}, {"IdBinWizard1Jpeg", 40},  {"IdBinWizard2Jpeg", 50},
        {"IdBinWizard3Jpeg", 60},  {"IdBinKesGlossDll", 700}, {"IdBinNembraCancelDll", 800},
    };

    Package() {
        resources.AddString(IDS_APPLICATION_ERROR, "Apprication Error(0x%08x)");
        resources.Add("BIN", IDR_BIN_GLOSSARY, Bytes(300, 1));
        resources.Add("BIN", IDR_BIN_WIZARD1_JPEG, Bytes(40, 2));
        resources.Add("BIN", IDR_BIN_WIZARD2_JPEG, Bytes(50, 3));
        resources.Add("BIN", IDR_BIN_WIZARD3_JPEG, Bytes(60, 4));
        resources.Add("BIN", IDR_BIN_GLOSSDLL, Bytes(700, 5));
        resources.Add("BIN", IDR_BIN_CANCELDLL, Bytes(800, 6));
        SetContents("251 100 KE_GUIDE\\EN\\KEG_0001.ds2\r\n"
                    "252 200 KE_GUIDE\\EN\\KEG_0002.ds2\r\n"
                    "253 300 KE_GUIDE\\FR\\KEG_0001.ds2\r\n");
        resources.Add("BIN", 251, Bytes(100, 11));
        resources.Add("BIN", 252, Bytes(200, 12));
        resources.Add("BIN", 253, Bytes(300, 13));
        WriteDescriptor();
    }

    void WriteDescriptor(const std::string& skipKey = "") {
        std::string ini = "[FIRMWARE]\r\nDeviceID=35\r\n[RESOURCE]\r\n";
        for (const auto& [key, size] : sizes)
            if (key != skipKey)
                ini += key + "=" + std::to_string(size) + "\r\n";
        // Tests call this again after changing sizes and rely on this Add replacing the earlier
        // descriptor before the next Make.
        resources.Add("BIN", IDR_BIN_INI, ini);
    }

    void SetContents(const std::string& list) {
        // The list gets an FF FE mark in front, which the parser skips.
        resources.Add("BIN", IDR_BIN_CONTENTS_LIST, Utf16Le(list, {0xFF, 0xFE}));
    }

    // Defaults to 5.1, so the cancel library is used unless a test passes another version.
    std::unique_ptr<CResourceData> Make(kfw::OsVersion os = kXp) {
        return std::make_unique<CResourceData>(files, resources, messages, os, "kestrel-fwup");
    }

    bool IsFile(const std::string& path) const { return files.Exists(path) && !files.IsFolder(path); }
    size_t FileCount() const { return files.FilesUnder("C:\\Temp").size(); }

    std::vector<std::string> Paths(Op operation) const {
        std::vector<std::string> paths;
        for (const auto& record : files.Operations(operation)) paths.push_back(record.path);
        return paths;
    }
};

TEST(ResourceData, ExtractWritesThePackageFiles) {
    Package t;
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());
    EXPECT_EQ(t.messages.Count(), 0u);

    EXPECT_EQ(data->GetIniPath(), "C:\\Temp\\FwUpDate.ini");
    EXPECT_EQ(data->GetGlossaryPath(), "C:\\Temp\\Glossaries.txt");
    EXPECT_EQ(data->GetGlossDllPath(), "C:\\Temp\\KesGloss.dll");
    EXPECT_EQ(data->GetCancelDllPath(), "C:\\Temp\\NembraCancel.dll");
    EXPECT_EQ(data->GetWorkFolder(), "C:\\Temp\\KFW");
    EXPECT_EQ(data->GetCompleteCheckPath(), "C:\\Temp\\KestrelFirmUpCompleteCheck.txt");

    EXPECT_EQ(t.files.Contents("C:\\Temp\\Glossaries.txt"), Bytes(300, 1));
    EXPECT_EQ(t.files.Contents("C:\\Temp\\KesGloss.dll"), Bytes(700, 5));
    EXPECT_EQ(t.files.Contents("C:\\Temp\\NembraCancel.dll"), Bytes(800, 6));
    EXPECT_TRUE(t.IsFile("C:\\Temp\\FwUpDate.ini"));
    // The pictures are only size-checked, never written.
    EXPECT_EQ(t.FileCount(), 4u);
}

TEST(ResourceData, OlderSystemChecksButNeverWritesTheCancelLibrary) {
    Package t;
    auto data = t.Make(k2000);
    ASSERT_TRUE(data->Extract());
    EXPECT_EQ(data->GetCancelDllPath(), "");
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\NembraCancel.dll"));
    // A LoadCount of 0 shows the library is not even loaded on 5.0, and Cleanup then deletes no
    // file of that name.
    EXPECT_EQ(t.resources.LoadCount("BIN", IDR_BIN_CANCELDLL), 0);
    data->Cleanup();
    for (const std::string& path : t.Paths(Op::DeleteFile))
        EXPECT_EQ(path.find("NembraCancel"), std::string::npos) << path;

    // Its size is still checked.
    t.sizes["IdBinNembraCancelDll"] = 1;
    t.WriteDescriptor();
    // The size check still runs: a declared size of 1 fails with kind 0x0001, as other size
    // mismatches do, and the cancel library bit 0x80.
    EXPECT_FALSE(t.Make(k2000)->Extract());
    EXPECT_EQ(t.messages.Texts(), std::vector<std::string>{"Apprication Error(0x00010080)"});
}

TEST(ResourceData, SystemVersionDecidesTheCancelLibrary) {
    struct Case {
        kfw::OsVersion os;
        bool uses;
    } cases[] = {{{4, 90}, false}, {{5, 0}, false}, {{5, 1}, true}, {{5, 2}, true}, {{6, 0}, true}, {{10, 0}, true}};
    Package t;
    // Every tested version below 5.1 leaves the cancel library out, and 5.1 and every later one
    // uses it.
    for (const Case& c : cases) EXPECT_EQ(t.Make(c.os)->UsesCancelDll(), c.uses) << c.os.major << "." << c.os.minor;
}

TEST(ResourceData, WrongSizesFailWithEveryBitAndShowOneMessage) {
    // The low half ORs one bit per mismatching item. Wizard2 alone gives 0x10. Wizard1 (0x08) with
    // KesGloss (0x40) gives 0x48. StringTable (0x04), Wizard3 (0x20) and NembraCancel (0x80) give
    // 0xa4. All mismatches are collected before the single message.
    struct Case {
        std::map<std::string, int> delta;
        const char* message;
    } cases[] = {
        {{{"IdBinWizard2Jpeg", -1}}, "Apprication Error(0x00010010)"},
        {{{"IdBinWizard1Jpeg", 1}, {"IdBinKesGlossDll", 5}}, "Apprication Error(0x00010048)"},
        {{{"IdBinStringTable", 1}, {"IdBinWizard3Jpeg", 1}, {"IdBinNembraCancelDll", -800}},
         "Apprication Error(0x000100a4)"},
    };
    for (const Case& c : cases) {
        Package t;
        for (const auto& [key, delta] : c.delta) t.sizes[key] += delta;
        t.WriteDescriptor();
        EXPECT_FALSE(t.Make()->Extract()) << c.message;
        const auto shown = t.messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].caption, "kestrel-fwup");
        EXPECT_EQ(shown[0].icon, kfw::MessageIcon::Error);
        // Nothing but the descriptor was written after a size mismatch.
        EXPECT_EQ(t.Paths(Op::CreateFile), std::vector<std::string>{"C:\\Temp\\FwUpDate.ini"});
    }
}

TEST(ResourceData, MissingKeyFailsUnlessTheResourceIsMissingToo) {
    Package t;
    t.WriteDescriptor("IdBinStringTable");
    // With the key gone, the check fails under kind 0x0001 for the string table bit 0x04. Once the
    // resource is removed as well, the load kind 0x0002 is reported instead.
    EXPECT_FALSE(t.Make()->Extract());
    t.resources.Remove("BIN", IDR_BIN_GLOSSARY);
    EXPECT_FALSE(t.Make()->Extract());
    EXPECT_EQ(t.messages.Texts(),
              (std::vector<std::string>{"Apprication Error(0x00010004)", "Apprication Error(0x00020004)"}));
}

// Each case trips one step. The temp folder gives 0x00010000 with no item bit. The descriptor bit
// 0x01 comes under kind 0x0001 when it is absent or empty, 0x0002 when loading fails, 0x0004 when
// creation fails and 0x0008 when the write falls short. The support items then fail their loads,
// creations or writes under the same kinds.
TEST(ResourceData, FirstFailingStepDecidesTheCode) {
    struct Case {
        const char* name;
        std::function<void(Package&)> arrange;
        uint32_t code;
    } cases[] = {
        {"NoTempFolder", [](Package& t) { t.files.SetTempPath(""); }, 0x00010000},
        {"NoDescriptor", [](Package& t) { t.resources.Remove("BIN", IDR_BIN_INI); }, 0x00010001},
        {"EmptyDescriptor", [](Package& t) { t.resources.Add("BIN", IDR_BIN_INI, std::vector<uint8_t>{}); },
         0x00010001},
        {"DescriptorNotLoaded", [](Package& t) { t.resources.FailLoad("BIN", IDR_BIN_INI); }, 0x00020001},
        {"DescriptorNotCreated",
         [](Package& t) { t.files.FailOperation(Op::CreateFile, "C:\\Temp\\FwUpDate.ini", kAccessDenied); },
         0x00040001},
        {"DescriptorShort", [](Package& t) { t.files.SetFreeSpace('C', 3); }, 0x00080001},
        {"GlossaryNotLoaded", [](Package& t) { t.resources.FailLoad("BIN", IDR_BIN_GLOSSARY); }, 0x00020004},
        {"GlossDllNotLoaded", [](Package& t) { t.resources.FailLoad("BIN", IDR_BIN_GLOSSDLL); }, 0x00020040},
        {"CancelDllNotLoaded", [](Package& t) { t.resources.FailLoad("BIN", IDR_BIN_CANCELDLL); }, 0x00020080},
        {"GlossaryNotCreated",
         [](Package& t) { t.files.FailOperation(Op::CreateFile, "C:\\Temp\\glossaries.TXT", kAccessDenied); },
         0x00040004},
        {"GlossDllShort", [](Package& t) { t.files.FailOperation(Op::Write, "C:\\Temp\\KesGloss.dll", kDiskFull); },
         0x00080040},
        {"CancelDllNotCreated",
         [](Package& t) { t.files.FailOperation(Op::CreateFile, "C:\\Temp\\NembraCancel.dll", kAccessDenied); },
         0x00040080},
        {"CancelDllShort",
         [](Package& t) { t.files.FailOperation(Op::Write, "C:\\Temp\\NembraCancel.dll", kDiskFull); }, 0x00080080},
        {"MessageFallsBackWithoutStringResource",
         [](Package& t) {
             // With an empty format string the message falls back to a built-in text that still
             // equals ErrorText.
             t.resources.AddString(IDS_APPLICATION_ERROR, "");
             t.resources.Remove("BIN", IDR_BIN_INI);
         },
         0x00010001},
    };
    for (const auto& c : cases) {
        Package t;
        c.arrange(t);
        EXPECT_FALSE(t.Make()->Extract()) << c.name;
        EXPECT_EQ(t.messages.Texts(), std::vector<std::string>{ErrorText(c.code)}) << c.name;
        // Every support item is loaded before any is written.
        if ((c.code & 0xFFFF0000u) == RESERR_LOAD && (c.code & RESBIT_INI) == 0) {
            // Checked only for load-kind codes without the descriptor bit, such as 0x00020040,
            // where no file after the descriptor may have been created.
            EXPECT_EQ(t.Paths(Op::CreateFile), std::vector<std::string>{"C:\\Temp\\FwUpDate.ini"}) << c.name;
        }
    }
}

TEST(ResourceData, ContentsAreWrittenBelowTheWorkFolder) {
    Package t;
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());

    std::vector<std::pair<uint32_t, uint32_t>> calls;
    // The callback receives the 1-based line reached, the number of lines and the context pointer.
    auto record = [](uint32_t done, uint32_t total, void* context) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(context)->push_back({done, total});
    };
    // The first argument decides whether a failure is shown in a message box, and 0 is success.
    EXPECT_EQ(data->ExtractContents(true, record, &calls), 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(t.messages.Count(), 0u);
    EXPECT_TRUE(data->IsContentsExtracted());

    // The stale entry is replaced. Each item gets its list path, its path below the work folder
    // and its declared size.
    std::vector<UPDATE_FILE_INFO> list{{"stale", "stale", 1, 0, 0}};
    data->GetUpdateFileList(&list);
    const std::vector<UPDATE_FILE_INFO> expected{
        {"KE_GUIDE\\EN\\KEG_0001.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0001.ds2", 100, 0, 0},
        {"KE_GUIDE\\EN\\KEG_0002.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0002.ds2", 200, 0, 0},
        {"KE_GUIDE\\FR\\KEG_0001.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\FR\\KEG_0001.ds2", 300, 0, 0},
    };
    EXPECT_EQ(list, expected);
    EXPECT_EQ(t.files.Contents(expected[1].strLocalPath), Bytes(200, 12));
    EXPECT_EQ(t.files.Contents(expected[2].strLocalPath), Bytes(300, 13));
    // A null output pointer is accepted.
    data->GetUpdateFileList(nullptr);

    // The second call repeats the result without extracting or calling back.
    t.files.ClearOperations();
    calls.clear();
    EXPECT_EQ(data->ExtractContents(true, record, &calls), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(t.files.Operations().empty());
}

TEST(ResourceData, ParentFoldersAreCreatedFromBelowTheDrive) {
    Package t;
    auto data = t.Make();
    // Creation starts below the drive at C:\Temp and stops at the file's folder, and the file name
    // itself is never made a folder.
    EXPECT_TRUE(data->CreateParentFolders("C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0001.ds2"));
    EXPECT_EQ(t.Paths(Op::CreateDirectory),
              (std::vector<std::string>{"C:\\Temp", "C:\\Temp\\KFW", "C:\\Temp\\KFW\\KE_GUIDE",
                                        "C:\\Temp\\KFW\\KE_GUIDE\\EN"}));
    EXPECT_TRUE(t.files.IsFolder("C:\\Temp\\KFW\\KE_GUIDE\\EN"));
    // A path with no backslash has no parent to make and still succeeds.
    EXPECT_TRUE(data->CreateParentFolders("NoSeparator"));
}

TEST(ResourceData, FoldersAreCreatedOnceUntilForgotten) {
    Package t;
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());
    t.files.ClearOperations();
    ASSERT_EQ(data->ExtractContents(false, nullptr, nullptr), 0u);
    // Three files in two folders: each folder of the way is asked for once,
    // the work folder's parents included (they exist: a failing creation
    // still tells that the folder is there).
    EXPECT_EQ(t.Paths(Op::CreateDirectory),
              (std::vector<std::string>{"C:\\Temp", "C:\\Temp\\KFW", "C:\\Temp\\KFW\\KE_GUIDE",
                                        "C:\\Temp\\KFW\\KE_GUIDE\\EN", "C:\\Temp\\KFW\\KE_GUIDE\\FR"}));

    // A folder whose creation failed for another reason is tried again.
    t.files.ClearOperations();
    // Unlike the existing Temp folders, whose failed creation is remembered, an access-denied
    // failure is not, so both calls record E:\Update.
    t.files.FailOperation(Op::CreateDirectory, "E:\\Update", kAccessDenied);
    data->CreateParentFolders("E:\\Update\\a.bin");
    data->CreateParentFolders("E:\\Update\\b.bin");
    EXPECT_EQ(t.Paths(Op::CreateDirectory), (std::vector<std::string>{"E:\\Update", "E:\\Update"}));

    // The volume may have been replaced: after ForgetFolders they are made again.
    data->ForgetFolders();
    t.files.ClearOperations();
    data->CreateParentFolders("C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0003.ds2");
    // All four levels from C:\Temp down to EN are asked for again.
    EXPECT_EQ(t.Paths(Op::CreateDirectory).size(), 4u);
}

TEST(ResourceData, EachContentsItemIsReleasedOnceWritten) {
    Package t;
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());
    ASSERT_EQ(data->ExtractContents(false, nullptr, nullptr), 0u);
    for (uint16_t id : {251, 252, 253}) {
        // Each item is released exactly once, and its file holds 100 times (id - 250) bytes from
        // seed id - 240, so id 252 has 200 bytes from seed 12.
        EXPECT_EQ(t.resources.ReleaseCount("BIN", id), 1) << id;
        EXPECT_EQ(t.files.Contents(id == 253
                                       ? "C:\\Temp\\KFW\\KE_GUIDE\\FR\\KEG_0001.ds2"
                                       : "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_000" + std::to_string(id - 250) + ".ds2"),
                  Bytes(100u * (id - 250u), static_cast<uint8_t>(id - 240)))
            << id;
    }
}

TEST(ResourceData, SizeMismatchStopsLaterFilesButEveryLineIsReported) {
    Package t;
    t.SetContents("251 100 A\\one.ds2\r\n"
                  "252 199 A\\two.ds2\r\n"
                  "253 300 A\\three.ds2\r\n");
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());

    std::vector<uint32_t> done;
    auto record = [](uint32_t line, uint32_t, void* context) {
        static_cast<std::vector<uint32_t>*>(context)->push_back(line);
    };
    EXPECT_EQ(data->ExtractContents(false, record, &done), 0x00010002u);
    EXPECT_EQ(done, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(t.messages.Count(), 0u);
    EXPECT_TRUE(t.IsFile("C:\\Temp\\KFW\\A\\one.ds2"));
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW\\A\\two.ds2"));
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW\\A\\three.ds2"));
    std::vector<UPDATE_FILE_INFO> list;
    data->GetUpdateFileList(&list);
    EXPECT_TRUE(list.empty());
    // The code is kept, and the file list stays empty after any failure.
    EXPECT_EQ(data->GetContentsResult(), 0x00010002u);

    // A failed extraction is not tried again, and not reported again.
    t.files.ClearOperations();
    done.clear();
    EXPECT_EQ(data->ExtractContents(true, record, &done), 0x00010002u);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(t.messages.Count(), 0u);
    EXPECT_TRUE(t.files.Operations().empty());

    // The files written before the failure go with the work folder.
    data->Cleanup();
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW"));
}

// Removing the list itself is a load failure, 0x00020002, while removing one item gives kind
// 0x0001. Kinds from different lines are ORed: the create failure on 252 (0x0004) plus the wrong
// reported size of 253 (0x0001) give 0x00050002, so a create failure does not stop later checks. A
// path that climbs out of the work folder, is absolute or starts at the root fails under the
// create kind, and nothing lands outside.
TEST(ResourceData, ContentsFailureCodes) {
    struct Case {
        const char* name;
        std::function<void(Package&)> arrange;
        uint32_t code;
    } cases[] = {
        {"ListNotLoaded", [](Package& t) { t.resources.Remove("BIN", IDR_BIN_CONTENTS_LIST); }, 0x00020002},
        {"FileNotLoaded", [](Package& t) { t.resources.FailLoad("BIN", 252); }, 0x00020002},
        {"MissingResource", [](Package& t) { t.resources.Remove("BIN", 251); }, 0x00010002},
        {"CreateFailsThenLaterSizeWrong",
         [](Package& t) {
             t.files.FailOperation(Op::CreateFile, "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0002.ds2", kAccessDenied);
             t.resources.SetReportedSize("BIN", 253, 301);
         },
         0x00050002},
        {"ShortWrite",
         [](Package& t) { t.files.FailOperation(Op::Write, "C:\\Temp\\KFW\\KE_GUIDE\\FR\\KEG_0001.ds2", kDiskFull); },
         0x00080002},
        {"PathLeavingTheWorkFolder", [](Package& t) { t.SetContents("251 100 KE_GUIDE\\..\\..\\evil.ds2\r\n"); },
         0x00040002},
        {"AbsolutePath", [](Package& t) { t.SetContents("251 100 C:\\evil.ds2\r\n"); }, 0x00040002},
        {"RootedPath", [](Package& t) { t.SetContents("251 100 \\evil.ds2\r\n"); }, 0x00040002},
    };
    for (const auto& c : cases) {
        Package t;
        c.arrange(t);
        auto data = t.Make();
        ASSERT_TRUE(data->Extract()) << c.name;
        EXPECT_EQ(data->ExtractContents(true, nullptr, nullptr), c.code) << c.name;
        EXPECT_EQ(t.messages.Texts(), std::vector<std::string>{ErrorText(c.code)}) << c.name;
        std::vector<UPDATE_FILE_INFO> list;
        data->GetUpdateFileList(&list);
        EXPECT_TRUE(list.empty()) << c.name;
        EXPECT_FALSE(t.files.Exists("C:\\evil.ds2")) << c.name;
        EXPECT_FALSE(t.files.Exists("C:\\Temp\\evil.ds2")) << c.name;
    }
}

TEST(ResourceData, ContentsWithoutWorkFolder) {
    Package t;
    // Before Extract there is no work folder, so the contents bit fails under the create kind, and
    // with false nothing is shown.
    EXPECT_EQ(t.Make()->ExtractContents(false, nullptr, nullptr), 0x00040002u);
    EXPECT_EQ(t.messages.Count(), 0u);
    auto data = t.Make();
    EXPECT_EQ(data->ExtractContents(true, nullptr, nullptr), 0x00040002u);
    EXPECT_EQ(t.messages.Texts(), std::vector<std::string>{"Apprication Error(0x00040002)"});
    // Even this early failure counts as the one extraction.
    ASSERT_TRUE(data->Extract());
    EXPECT_EQ(data->ExtractContents(true, nullptr, nullptr), 0x00040002u);
    // The remembered code comes back without a second message.
    EXPECT_EQ(t.messages.Count(), 1u);
}

TEST(ResourceData, CleanupRemovesEverythingButTheMarkerOnce) {
    Package t;
    auto data = t.Make();
    ASSERT_TRUE(data->Extract());
    ASSERT_EQ(data->ExtractContents(false, nullptr, nullptr), 0u);
    t.files.AddFile(data->GetCompleteCheckPath(), std::string());

    data->Cleanup();
    EXPECT_EQ(t.files.FilesUnder("C:\\Temp"), std::vector<std::string>{"C:\\Temp\\KestrelFirmUpCompleteCheck.txt"});
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW"));
    EXPECT_TRUE(t.files.IsFolder("C:\\Temp"));
    // Cleanup also clears the stored paths, so the getters return empty strings afterwards.
    EXPECT_EQ(data->GetIniPath(), "");
    EXPECT_EQ(data->GetWorkFolder(), "");

    t.files.ClearOperations();
    data->Cleanup();
    data.reset();
    // With the paths cleared, neither the second Cleanup nor the destructor touches the file
    // system.
    EXPECT_TRUE(t.files.Operations().empty());
}

TEST(ResourceData, DestructorCleansUp) {
    Package t;
    {
        auto data = t.Make();
        ASSERT_TRUE(data->Extract());
    }
    // Leaving the scope runs the destructor, which removes the descriptor and support files
    // without an explicit Cleanup.
    EXPECT_TRUE(t.files.FilesUnder("C:\\Temp").empty());
}

TEST(ResourceData, FolderTreeIsRemovedBottomUpAndStaysWhereAFileSticks) {
    Package t;
    t.files.AddFolder("C:\\Temp\\KFW\\A\\B");
    t.files.AddFolder("C:\\Temp\\KFW\\C");
    t.files.AddFile("C:\\Temp\\KFW\\top.bin", std::string("x"));
    t.files.AddFile("C:\\Temp\\KFW\\A\\B\\deep.bin", std::string("x"));
    t.files.AddFile("C:\\Temp\\KFW\\C\\locked.bin", std::string("x"));
    t.files.FailOperation(Op::DeleteFile, "C:\\Temp\\KFW\\C\\locked.bin", kAccessDenied);

    auto data = t.Make();
    // The trailing backslash passed here stays in the recorded path of the top folder.
    data->RemoveFolderTree("C:\\Temp\\KFW\\");

    // Subfolders go deepest first, in name order. The top folder is still asked to go even though
    // C stays behind with its locked file.
    EXPECT_EQ(t.Paths(Op::RemoveDirectory), (std::vector<std::string>{"C:\\Temp\\KFW\\A\\B", "C:\\Temp\\KFW\\A",
                                                                      "C:\\Temp\\KFW\\C", "C:\\Temp\\KFW\\"}));
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW\\A"));
    EXPECT_TRUE(t.files.IsFolder("C:\\Temp\\KFW\\C"));
    EXPECT_TRUE(t.IsFile("C:\\Temp\\KFW\\C\\locked.bin"));
    EXPECT_FALSE(t.files.Exists("C:\\Temp\\KFW\\top.bin"));

    // Nothing at all for an empty path; a missing folder is still asked to go.
    t.files.ClearOperations();
    data->RemoveFolderTree("");
    EXPECT_TRUE(t.files.Operations().empty());
    data->RemoveFolderTree("C:\\Temp\\Missing");
    EXPECT_EQ(t.Paths(Op::RemoveDirectory), std::vector<std::string>{"C:\\Temp\\Missing"});
}

} // namespace
