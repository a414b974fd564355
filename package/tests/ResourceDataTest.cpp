#include "package/CResourceData.h"

#include "platform/fake/FakeResources.h"

#include "MemoryFileSystem.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr kfw::OsVersion kXp{5, 1};
constexpr kfw::OsVersion k2000{5, 0};
constexpr char kTemp[] = "C:\\Temp\\";

std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A small complete package: payload items, a descriptor announcing their
// sizes, and a contents list of three files.
class ResourceDataTest : public ::testing::Test {
public:
    MemoryFileSystem files;
    kfw::FakeResources resources;
    MessageRecorder messages;

    std::map<std::string, uint32_t> sizes{
        {"IdBinStringTable", 300}, {"IdBinWizard1Jpeg", 40}, {"IdBinWizard2Jpeg", 50},
        {"IdBinWizard3Jpeg", 60}, {"IdBinKesGlossDll", 700}, {"IdBinNembraCancelDll", 800},
    };

    void SetUp() override
    {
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

    void WriteDescriptor(const std::string& skipKey = "")
    {
        std::string ini = "[FIRMWARE]\r\nDeviceID=35\r\n[RESOURCE]\r\n";
        for (const auto& [key, size] : sizes)
            if (key != skipKey)
                ini += key + "=" + std::to_string(size) + "\r\n";
        resources.Add("BIN", IDR_BIN_INI, ini);
    }

    void SetContents(const std::string& list) { resources.Add("BIN", IDR_BIN_CONTENTS_LIST, Utf16Le(list, {0xFF, 0xFE})); }

    std::unique_ptr<CResourceData> Make(kfw::OsVersion os = kXp)
    {
        return std::make_unique<CResourceData>(files, resources, messages, os, "kestrel-fwup");
    }

    std::string FileText(const std::string& name) { return files.Text(std::string(kTemp) + name); }
};

TEST_F(ResourceDataTest, ExtractWritesThePackageFiles)
{
    auto data = Make();
    ASSERT_TRUE(data->Extract());
    EXPECT_TRUE(messages.shown.empty());

    EXPECT_EQ(data->GetIniPath(), "C:\\Temp\\FwUpDate.ini");
    EXPECT_EQ(data->GetGlossaryPath(), "C:\\Temp\\Glossaries.txt");
    EXPECT_EQ(data->GetGlossDllPath(), "C:\\Temp\\KesGloss.dll");
    EXPECT_EQ(data->GetCancelDllPath(), "C:\\Temp\\NembraCancel.dll");
    EXPECT_EQ(data->GetWorkFolder(), "C:\\Temp\\KFW");
    EXPECT_EQ(data->GetCompleteCheckPath(), "C:\\Temp\\KestrelFirmUpCompleteCheck.txt");

    auto asText = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    EXPECT_EQ(FileText("Glossaries.txt"), asText(Bytes(300, 1)));
    EXPECT_EQ(FileText("KesGloss.dll"), asText(Bytes(700, 5)));
    EXPECT_EQ(FileText("NembraCancel.dll"), asText(Bytes(800, 6)));
    EXPECT_TRUE(files.Has("C:\\Temp\\FwUpDate.ini"));
    // The pictures are only size-checked, never written.
    EXPECT_EQ(files.files.size(), 4u);
}

TEST_F(ResourceDataTest, OlderSystemChecksButNeverWritesTheCancelLibrary)
{
    auto data = Make(k2000);
    ASSERT_TRUE(data->Extract());
    EXPECT_EQ(data->GetCancelDllPath(), "");
    EXPECT_FALSE(files.Has("C:\\Temp\\NembraCancel.dll"));
    EXPECT_EQ(resources.LoadCount("BIN", IDR_BIN_CANCELDLL), 0);

    // Its size is still checked.
    sizes["IdBinNembraCancelDll"] = 1;
    WriteDescriptor();
    auto second = Make(k2000);
    EXPECT_FALSE(second->Extract());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Apprication Error(0x00010080)"});

    data->Cleanup();
    EXPECT_EQ(std::count(files.deletedFiles.begin(), files.deletedFiles.end(), "C:\\TEMP\\NEMBRACANCEL.DLL"), 0);
}

TEST_F(ResourceDataTest, SystemVersionDecidesTheCancelLibrary)
{
    struct Case {
        kfw::OsVersion os;
        bool uses;
    } cases[] = {{{4, 90}, false}, {{5, 0}, false}, {{5, 1}, true}, {{5, 2}, true}, {{6, 0}, true}, {{10, 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(Make(c.os)->UsesCancelDll(), c.uses) << c.os.major << "." << c.os.minor;
}

TEST_F(ResourceDataTest, WrongSizesFailWithEveryBitAndShowOneMessage)
{
    struct Case {
        std::map<std::string, int> delta;
        const char* message;
    } cases[] = {
        {{{"IdBinWizard2Jpeg", -1}}, "Apprication Error(0x00010010)"},
        {{{"IdBinWizard1Jpeg", 1}, {"IdBinKesGlossDll", 5}}, "Apprication Error(0x00010048)"},
        {{{"IdBinStringTable", 1}, {"IdBinWizard3Jpeg", 1}, {"IdBinNembraCancelDll", -800}},
         "Apprication Error(0x000100a4)"},
    };
    const auto original = sizes;
    for (const Case& c : cases) {
        sizes = original;
        for (const auto& [key, delta] : c.delta)
            sizes[key] += delta;
        WriteDescriptor();
        messages.shown.clear();
        files.files.clear();
        auto data = Make();
        EXPECT_FALSE(data->Extract()) << c.message;
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, c.message);
        EXPECT_EQ(messages.shown[0].caption, "kestrel-fwup");
        EXPECT_EQ(messages.shown[0].icon, kfw::MessageIcon::Error);
        // Nothing but the descriptor is written after a size mismatch.
        EXPECT_EQ(files.files.size(), 1u);
    }
}

TEST_F(ResourceDataTest, MissingKeyFailsUnlessTheResourceIsMissingToo)
{
    WriteDescriptor("IdBinStringTable");
    EXPECT_FALSE(Make()->Extract());
    resources.Remove("BIN", IDR_BIN_GLOSSARY);
    EXPECT_FALSE(Make()->Extract());
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{"Apprication Error(0x00010004)", "Apprication Error(0x00020004)"}));
}

TEST_F(ResourceDataTest, FirstFailingStepDecidesTheCode)
{
    struct Case {
        const char* name;
        std::function<void(ResourceDataTest&)> arrange;
        const char* message;
    } cases[] = {
        {"NoTempFolder", [](ResourceDataTest& t) { t.files.tempPath.clear(); }, "Apprication Error(0x00010000)"},
        {"NoDescriptor", [](ResourceDataTest& t) { t.resources.Remove("BIN", IDR_BIN_INI); },
         "Apprication Error(0x00010001)"},
        {"EmptyDescriptor", [](ResourceDataTest& t) { t.resources.Add("BIN", IDR_BIN_INI, std::vector<uint8_t>{}); },
         "Apprication Error(0x00010001)"},
        {"DescriptorNotLoaded", [](ResourceDataTest& t) { t.resources.FailLoad("BIN", IDR_BIN_INI); },
         "Apprication Error(0x00020001)"},
        {"DescriptorNotCreated", [](ResourceDataTest& t) { t.files.failCreate.insert("C:\\TEMP\\FWUPDATE.INI"); },
         "Apprication Error(0x00040001)"},
        {"DescriptorShort", [](ResourceDataTest& t) { t.files.shortWrite["C:\\TEMP\\FWUPDATE.INI"] = 3; },
         "Apprication Error(0x00080001)"},
        {"GlossaryNotLoaded", [](ResourceDataTest& t) { t.resources.FailLoad("BIN", IDR_BIN_GLOSSARY); },
         "Apprication Error(0x00020004)"},
        {"GlossDllNotLoaded", [](ResourceDataTest& t) { t.resources.FailLoad("BIN", IDR_BIN_GLOSSDLL); },
         "Apprication Error(0x00020040)"},
        {"CancelDllNotLoaded", [](ResourceDataTest& t) { t.resources.FailLoad("BIN", IDR_BIN_CANCELDLL); },
         "Apprication Error(0x00020080)"},
        {"GlossaryNotCreated", [](ResourceDataTest& t) { t.files.failCreate.insert("C:\\TEMP\\GLOSSARIES.TXT"); },
         "Apprication Error(0x00040004)"},
        {"GlossDllShort", [](ResourceDataTest& t) { t.files.shortWrite["C:\\TEMP\\KESGLOSS.DLL"] = 699; },
         "Apprication Error(0x00080040)"},
        {"CancelDllNotCreated",
         [](ResourceDataTest& t) { t.files.failCreate.insert("C:\\TEMP\\NEMBRACANCEL.DLL"); },
         "Apprication Error(0x00040080)"},
        {"CancelDllShort", [](ResourceDataTest& t) { t.files.shortWrite["C:\\TEMP\\NEMBRACANCEL.DLL"] = 0; },
         "Apprication Error(0x00080080)"},
        {"MessageFallsBackWithoutStringResource",
         [](ResourceDataTest& t) {
             t.resources.AddString(IDS_APPLICATION_ERROR, "");
             t.resources.Remove("BIN", IDR_BIN_INI);
         },
         "Apprication Error(0x00010001)"},
    };
    for (const auto& c : cases) {
        MemoryFileSystem freshFiles;
        files = freshFiles;
        resources = kfw::FakeResources();
        messages.shown.clear();
        SetUp();
        c.arrange(*this);
        EXPECT_FALSE(Make()->Extract()) << c.name;
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message}) << c.name;
    }
}

TEST_F(ResourceDataTest, ContentsAreWrittenBelowTheWorkFolder)
{
    auto data = Make();
    ASSERT_TRUE(data->Extract());

    std::vector<std::pair<uint32_t, uint32_t>> calls;
    auto record = [](uint32_t done, uint32_t total, void* context) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(context)->push_back({done, total});
    };
    EXPECT_EQ(data->ExtractContents(true, record, &calls), 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(messages.shown.empty());

    std::vector<UPDATE_FILE_INFO> list{{"stale", "stale", 1, 0, 0}};
    data->GetUpdateFileList(&list);
    const std::vector<UPDATE_FILE_INFO> expected{
        {"KE_GUIDE\\EN\\KEG_0001.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0001.ds2", 100, 0, 0},
        {"KE_GUIDE\\EN\\KEG_0002.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0002.ds2", 200, 0, 0},
        {"KE_GUIDE\\FR\\KEG_0001.ds2", "C:\\Temp\\KFW\\KE_GUIDE\\FR\\KEG_0001.ds2", 300, 0, 0},
    };
    EXPECT_EQ(list, expected);
    for (const UPDATE_FILE_INFO& info : expected)
        EXPECT_EQ(files.files.at(MemoryFileSystem::Fold(info.strLocalPath)).size(), info.dwSize);
    data->GetUpdateFileList(nullptr);

    // The second call repeats the result without extracting or calling back.
    files.files.clear();
    calls.clear();
    EXPECT_EQ(data->ExtractContents(true, record, &calls), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(files.files.empty());
}

TEST_F(ResourceDataTest, ParentFoldersAreCreatedFromBelowTheDrive)
{
    auto data = Make();
    files.createdFolders.clear();
    EXPECT_TRUE(data->CreateParentFolders("C:\\Temp\\KFW\\KE_GUIDE\\EN\\KEG_0001.ds2"));
    EXPECT_EQ(files.createdFolders, (std::vector<std::string>{"C:\\TEMP", "C:\\TEMP\\KFW", "C:\\TEMP\\KFW\\KE_GUIDE",
                                                              "C:\\TEMP\\KFW\\KE_GUIDE\\EN"}));
    EXPECT_TRUE(files.HasFolder("C:\\Temp\\KFW\\KE_GUIDE\\EN"));
    EXPECT_TRUE(data->CreateParentFolders("NoSeparator"));
}

TEST_F(ResourceDataTest, SizeMismatchStopsLaterFilesButEveryLineIsReported)
{
    SetContents("251 100 A\\one.ds2\r\n"
                "252 199 A\\two.ds2\r\n"
                "253 300 A\\three.ds2\r\n");
    auto data = Make();
    ASSERT_TRUE(data->Extract());

    std::vector<uint32_t> done;
    auto record = [](uint32_t line, uint32_t, void* context) { static_cast<std::vector<uint32_t>*>(context)->push_back(line); };
    EXPECT_EQ(data->ExtractContents(false, record, &done), 0x00010002u);
    EXPECT_EQ(done, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(files.Has("C:\\Temp\\KFW\\A\\one.ds2"));
    EXPECT_FALSE(files.Has("C:\\Temp\\KFW\\A\\two.ds2"));
    EXPECT_FALSE(files.Has("C:\\Temp\\KFW\\A\\three.ds2"));
    std::vector<UPDATE_FILE_INFO> list;
    data->GetUpdateFileList(&list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(data->GetContentsResult(), 0x00010002u);

    // The files written before the failure go with the work folder.
    data->Cleanup();
    EXPECT_FALSE(files.Has("C:\\Temp\\KFW\\A\\one.ds2"));
    EXPECT_FALSE(files.HasFolder("C:\\Temp\\KFW"));
}

TEST_F(ResourceDataTest, ContentsFailureCodes)
{
    struct Case {
        const char* name;
        std::function<void(ResourceDataTest&)> arrange;
        uint32_t code;
    } cases[] = {
        {"ListNotLoaded", [](ResourceDataTest& t) { t.resources.Remove("BIN", IDR_BIN_CONTENTS_LIST); }, 0x00020002},
        {"FileNotLoaded", [](ResourceDataTest& t) { t.resources.FailLoad("BIN", 252); }, 0x00020002},
        {"MissingResource", [](ResourceDataTest& t) { t.resources.Remove("BIN", 251); }, 0x00010002},
        {"CreateFailsThenLaterSizeWrong",
         [](ResourceDataTest& t) {
             t.files.failCreate.insert("C:\\TEMP\\KFW\\KE_GUIDE\\EN\\KEG_0002.DS2");
             t.resources.SetReportedSize("BIN", 253, 301);
         },
         0x00050002},
        {"ShortWrite", [](ResourceDataTest& t) { t.files.shortWrite["C:\\TEMP\\KFW\\KE_GUIDE\\FR\\KEG_0001.DS2"] = 1; },
         0x00080002},
        {"PathLeavingTheWorkFolder",
         [](ResourceDataTest& t) { t.SetContents("251 100 KE_GUIDE\\..\\..\\evil.ds2\r\n"); }, 0x00040002},
        {"AbsolutePath", [](ResourceDataTest& t) { t.SetContents("251 100 C:\\evil.ds2\r\n"); }, 0x00040002},
    };
    for (const auto& c : cases) {
        files = MemoryFileSystem();
        resources = kfw::FakeResources();
        messages.shown.clear();
        SetUp();
        c.arrange(*this);
        auto data = Make();
        ASSERT_TRUE(data->Extract()) << c.name;
        EXPECT_EQ(data->ExtractContents(true, nullptr, nullptr), c.code) << c.name;
        char text[64];
        std::snprintf(text, sizeof text, "Apprication Error(0x%08x)", c.code);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{text}) << c.name;
        std::vector<UPDATE_FILE_INFO> list;
        data->GetUpdateFileList(&list);
        EXPECT_TRUE(list.empty()) << c.name;
        EXPECT_FALSE(files.Has("C:\\evil.ds2"));
        EXPECT_FALSE(files.Has("C:\\Temp\\evil.ds2"));
    }
}

TEST_F(ResourceDataTest, ContentsWithoutWorkFolder)
{
    auto data = Make();
    EXPECT_EQ(data->ExtractContents(false, nullptr, nullptr), 0x00040002u);
    EXPECT_TRUE(messages.shown.empty());
    auto shown = Make();
    EXPECT_EQ(shown->ExtractContents(true, nullptr, nullptr), 0x00040002u);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Apprication Error(0x00040002)"});
}

TEST_F(ResourceDataTest, CleanupRemovesEverythingButTheMarkerOnce)
{
    auto data = Make();
    ASSERT_TRUE(data->Extract());
    ASSERT_EQ(data->ExtractContents(false, nullptr, nullptr), 0u);
    files.Put(data->GetCompleteCheckPath(), "");

    data->Cleanup();
    EXPECT_EQ(files.files.size(), 1u);
    EXPECT_TRUE(files.Has("C:\\Temp\\KestrelFirmUpCompleteCheck.txt"));
    EXPECT_FALSE(files.HasFolder("C:\\Temp\\KFW"));
    EXPECT_TRUE(files.HasFolder("C:\\Temp"));
    EXPECT_EQ(data->GetIniPath(), "");
    EXPECT_EQ(data->GetWorkFolder(), "");

    const size_t deletions = files.deletedFiles.size();
    const size_t removals = files.removedFolders.size();
    data->Cleanup();
    data.reset();
    EXPECT_EQ(files.deletedFiles.size(), deletions);
    EXPECT_EQ(files.removedFolders.size(), removals);
}

TEST_F(ResourceDataTest, DestructorCleansUp)
{
    {
        auto data = Make();
        ASSERT_TRUE(data->Extract());
    }
    EXPECT_TRUE(files.files.empty());
}

TEST_F(ResourceDataTest, FolderTreeIsRemovedBottomUpAndStaysWhereAFileSticks)
{
    files.AddFolderTree("C:\\Temp\\KFW\\A\\B");
    files.AddFolderTree("C:\\Temp\\KFW\\C");
    files.Put("C:\\Temp\\KFW\\top.bin", "x");
    files.Put("C:\\Temp\\KFW\\A\\B\\deep.bin", "x");
    files.Put("C:\\Temp\\KFW\\C\\locked.bin", "x");
    files.undeletable.insert("C:\\TEMP\\KFW\\C\\LOCKED.BIN");

    auto data = Make();
    data->RemoveFolderTree("C:\\Temp\\KFW\\");

    EXPECT_EQ(files.removedFolders, (std::vector<std::string>{"C:\\TEMP\\KFW\\A\\B", "C:\\TEMP\\KFW\\A",
                                                              "C:\\TEMP\\KFW\\C", "C:\\TEMP\\KFW"}));
    EXPECT_FALSE(files.HasFolder("C:\\Temp\\KFW\\A"));
    EXPECT_TRUE(files.HasFolder("C:\\Temp\\KFW\\C"));
    EXPECT_TRUE(files.HasFolder("C:\\Temp\\KFW"));
    EXPECT_TRUE(files.Has("C:\\Temp\\KFW\\C\\locked.bin"));
    EXPECT_FALSE(files.Has("C:\\Temp\\KFW\\top.bin"));

    // Nothing at all for an empty path; a missing folder is still asked to go.
    files.removedFolders.clear();
    data->RemoveFolderTree("");
    EXPECT_TRUE(files.removedFolders.empty());
    data->RemoveFolderTree("C:\\Temp\\Missing");
    EXPECT_EQ(files.removedFolders, std::vector<std::string>{"C:\\TEMP\\MISSING"});
}

} // namespace
