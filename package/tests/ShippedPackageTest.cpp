// The package linked into the updater, as the build generated it.
#include "package/CResourceData.h"
#include "package/FwInfoList.h"
#include "package/ProfileReader.h"
#include "platform/linux/EmbeddedResources.h"

#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Fixture that gives each test a fresh copy of the package resources from MakePackageResources and
// an empty fake file system, so files added by one test never reach another.
class ShippedPackageTest : public ::testing::Test {
protected:
    kfw::EmbeddedResources resources = kfw::MakePackageResources();
    kfw::FakeFileSystem files;

    // Parses the contents-list item into entries, or returns an empty list when the store has no
    // such item, so the loops below then check nothing.
    std::vector<FIRM_PATH_DEF_ENTRY> ContentsList() {
        std::vector<FIRM_PATH_DEF_ENTRY> list;
        const uint8_t* bytes = resources.Load("BIN", IDR_BIN_CONTENTS_LIST);
        if (bytes != nullptr)
            CResourceData::ParseContentsList(bytes, resources.Size("BIN", IDR_BIN_CONTENTS_LIST), &list);
        return list;
    }

    // Gives the descriptor bytes as text, sized by Size() and not by a terminator, or an empty
    // string when the item is absent.
    std::string Descriptor() {
        const uint8_t* bytes = resources.Load("BIN", IDR_BIN_INI);
        return bytes == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes), resources.Size("BIN", IDR_BIN_INI));
    }
};

TEST_F(ShippedPackageTest, DescriptorAnnouncesTheEmbeddedSizes) {
    ASSERT_FALSE(Descriptor().empty());
    // The descriptor is placed in the fake file system so that CProfileReader reads it along the
    // same path it takes for a file on disk.
    files.AddFile("C:\\Temp\\FwUpDate.ini", Descriptor());
    CProfileReader reader(files, "C:\\Temp\\FwUpDate.ini");
    const std::pair<const char*, uint16_t> keys[] = {
        {"IdBinStringTable", IDR_BIN_GLOSSARY},     {"IdBinWizard1Jpeg", IDR_BIN_WIZARD1_JPEG},
        {"IdBinWizard2Jpeg", IDR_BIN_WIZARD2_JPEG}, {"IdBinWizard3Jpeg", IDR_BIN_WIZARD3_JPEG},
        {"IdBinKesGlossDll", IDR_BIN_GLOSSDLL},     {"IdBinNembraCancelDll", IDR_BIN_CANCELDLL},
    };
    // Each key must exist as a string (the "missing" default would show through otherwise), and
    // its integer value must equal the byte size of the embedded item it names.
    for (const auto& [key, id] : keys) {
        EXPECT_NE(reader.GetString("RESOURCE", key, "missing"), "missing") << key;
        EXPECT_EQ(reader.GetPrivateProfileInt("RESOURCE", key, -1), resources.Size("BIN", id)) << key;
    }
    EXPECT_EQ(resources.LoadString(IDS_APPLICATION_ERROR), "Apprication Error(0x%08x)");
}

TEST_F(ShippedPackageTest, ContentsListMatchesTheEmbeddedFiles) {
    const std::vector<FIRM_PATH_DEF_ENTRY> list = ContentsList();
    std::set<uint16_t> ids;
    for (const FIRM_PATH_DEF_ENTRY& entry : list) {
        // insert().second is false for an id already seen, so a resource listed twice fails here.
        EXPECT_TRUE(ids.insert(entry.wResId).second) << entry.wResId;
        EXPECT_NE(resources.Load("BIN", entry.wResId), nullptr) << entry.wResId;
        EXPECT_EQ(resources.Size("BIN", entry.wResId), entry.dwSize) << entry.strPath;
    }
    // Every item the store holds beyond the fixed ones is a listed file.
    const std::set<uint16_t> fixed{IDR_BIN_INI,          IDR_BIN_GLOSSARY, IDR_BIN_WIZARD1_JPEG, IDR_BIN_WIZARD2_JPEG,
                                   IDR_BIN_WIZARD3_JPEG, IDR_BIN_GLOSSDLL, IDR_BIN_CANCELDLL,    IDR_BIN_CONTENTS_LIST};
    // Checks the other direction: no embedded item may be outside both the fixed set and the
    // contents list.
    for (size_t i = 0; i < resources.ItemCount(); ++i) {
        const uint16_t id = resources.Item(i).id;
        EXPECT_TRUE(fixed.count(id) != 0 || ids.count(id) != 0) << id;
    }
}

#if defined(KFW_SHIPPED_PACKAGE)
// Only built when KFW_SHIPPED_PACKAGE is defined, because it checks exact values that hold for one
// particular package.
TEST_F(ShippedPackageTest, ShippedFactsHold) {
    FwInfoList entries;
    files.AddFile("C:\\Temp\\FwUpDate.ini", Descriptor());
    LoadFirmwareEntries(files, "C:\\Temp\\FwUpDate.ini", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->m_bDeviceId, 1);
    EXPECT_EQ(entries[0]->m_wId, 0x35);
    EXPECT_EQ(entries[0]->m_bCustomer, 1);
    EXPECT_EQ(entries[0]->m_bContents, 1);
    EXPECT_EQ(entries[0]->GetVersionText(), "0.00");
    // rfind starting at position 0 can only match at the very start, so a result of 0 means the
    // descriptor begins with this text.
    EXPECT_EQ(Descriptor().rfind("[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=CONTENTS\r\nTargetModel=\r\n"
                                 "Version=0.00\r\n[RESOURCE]\r\nIdBinStringTable=",
                                 0),
              0u);

    const std::vector<FIRM_PATH_DEF_ENTRY> list = ContentsList();
    ASSERT_EQ(list.size(), 392u);
    std::set<uint32_t> sizes;
    for (size_t i = 0; i < list.size(); ++i) {
        char path[64];
        // Worked example: i = 0 gives path "KE_GUIDE\EN\KEG_0001.ds2" with id 251, and i = 391
        // gives "KEG_0392.ds2" with id 642.
        std::snprintf(path, sizeof path, "KE_GUIDE\\EN\\KEG_%04zu.ds2", i + 1);
        EXPECT_EQ(list[i].wResId, 251 + i);
        EXPECT_EQ(list[i].strPath, path);
        EXPECT_GE(list[i].dwSize, 2048u);
        EXPECT_LE(list[i].dwSize, 30720u);
        sizes.insert(list[i].dwSize);
    }
    // Requires more than 50 distinct sizes, which rules out entries that are all the same size.
    EXPECT_GT(sizes.size(), 50u);

    // UTF-16LE with CR LF after every line, the last one included.
    const uint8_t* bytes = resources.Load("BIN", IDR_BIN_CONTENTS_LIST);
    const uint32_t size = resources.Size("BIN", IDR_BIN_CONTENTS_LIST);
    ASSERT_GE(size, 4u);
    EXPECT_EQ(size % 2, 0u);
    // In UTF-16LE each character is followed by a zero byte, so a trailing CR LF is the four bytes
    // 0x0D 0 0x0A 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes + size - 4, bytes + size), (std::vector<uint8_t>{'\r', 0, '\n', 0}));

    // Pictures of 400 x 232 pixels: the JPEG frame header holds height and width.
    for (uint16_t id : {IDR_BIN_WIZARD1_JPEG, IDR_BIN_WIZARD2_JPEG, IDR_BIN_WIZARD3_JPEG}) {
        const uint8_t* jpeg = resources.Load("BIN", id);
        const uint32_t length = resources.Size("BIN", id);
        ASSERT_NE(jpeg, nullptr) << id;
        EXPECT_LT(length, 90u * 1024) << id;
        bool found = false;
        // The scan starts after the two-byte start marker, and the i + 8 < length bound keeps
        // every read below inside the buffer. It stops at the first SOF0 or SOF2 marker found.
        for (uint32_t i = 2; i + 8 < length && !found; ++i) {
            if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
                // After the marker come two length bytes and one precision byte, so height sits at
                // bytes 5-6 and width at bytes 7-8, both big-endian.
                EXPECT_EQ((jpeg[i + 5] << 8) | jpeg[i + 6], 232) << id;
                EXPECT_EQ((jpeg[i + 7] << 8) | jpeg[i + 8], 400) << id;
                found = true;
            }
        }
        EXPECT_TRUE(found) << id;
    }
}
#endif

TEST_F(ShippedPackageTest, ExtractsThroughTheUpdaterOwnPath) {
    // The test is skipped when any of these three items has size 0, because extraction needs all
    // of them.
    for (uint16_t id : {IDR_BIN_GLOSSARY, IDR_BIN_GLOSSDLL, IDR_BIN_CANCELDLL})
        if (resources.Size("BIN", id) == 0)
            GTEST_SKIP() << "this build carries no item " << id;

    kfw::RecordingMessageBox messages;
    CResourceData data(files, resources, messages, kfw::OsVersion{10, 0}, "kestrel-fwup");
    ASSERT_TRUE(data.Extract());
    ASSERT_EQ(data.ExtractContents(true, nullptr, nullptr), 0u);
    EXPECT_EQ(messages.Count(), 0u);
    std::vector<UPDATE_FILE_INFO> list;
    data.GetUpdateFileList(&list);
    EXPECT_EQ(list.size(), ContentsList().size());
    // A file that was never written counts as size 0 through value_or, so it fails unless the list
    // expects an empty file.
    for (const UPDATE_FILE_INFO& info : list)
        EXPECT_EQ(files.Contents(info.strLocalPath).value_or(std::vector<uint8_t>{}).size(), info.dwSize);
}

} // namespace
