/*
 * Checks how LoadFirmwareEntries turns the numbered firmware sections of a descriptor, read
 * through a fake file system, into CFwUpBaseFwInfo entries, and how an entry splits its
 * TargetModel text. The parameterised cases look only at the first entry and the count. The plain
 * tests check later entries, appending to a non-empty list and a section list longer than 1024
 * bytes. The FIRM_VERSION tests cover ParseVersion, FormatVersion and ordering.
 */
#include "package/FirmVersion.h"
#include "package/FwInfoList.h"
#include "package/ProfileReader.h"

#include "platform/fake/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "C:\\Temp\\FwUpDate.ini";

// deviceId is 1 for an entry keyed by DeviceID and 0 for one keyed by PID, id holds that key's hex
// value, and customer and contents are 0 or 1.
struct Expected {
    int32_t deviceId;
    uint16_t id;
    int32_t customer;
    int32_t contents;
    const char* models;
    const char* version;
};

struct DescriptorCase {
    const char* name;
    const char* text;
    size_t count;
    Expected first;
};

std::ostream& operator<<(std::ostream& out, const DescriptorCase& c) { return out << c.name; }

class DescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTest, FirstEntryAndCount) {
    const DescriptorCase& c = GetParam();
    kfw::FakeFileSystem files;
    if (c.text != nullptr)
        files.AddFile(kPath, c.text);
    FwInfoList list;
    LoadFirmwareEntries(files, kPath, list);

    ASSERT_EQ(list.size(), c.count);
    // Every case expects at least one entry, so list[0] exists: even a missing file or an absent
    // [FIRMWARE] yields one default entry with version 1.00.
    const CFwUpBaseFwInfo& entry = *list[0];
    EXPECT_EQ(entry.m_bDeviceId, c.first.deviceId);
    EXPECT_EQ(entry.m_wId, c.first.id);
    EXPECT_EQ(entry.m_bCustomer, c.first.customer);
    EXPECT_EQ(entry.m_bContents, c.first.contents);
    EXPECT_EQ(entry.m_strTargetModel, c.first.models);
    EXPECT_EQ(entry.GetVersionText(), c.first.version);
}

// The id is read as hex with an optional 0x and stops at the first non-hex character, keeping the
// low 16 bits: 1234A gives 0x234A and 12G4 gives 0x12. Only exactly FACTORY and FIRM, or a missing
// key, give 0 for Type and Target, so factory gives 1. A non-empty PID drops Type, Target and
// TargetModel but keeps Version. Further sections must be spelled FIRMWARE2, FIRMWARE3 and so on
// in upper case. The list stops at the first gap, skips [FIRMWARE1], and reads none without
// [FIRMWARE].
INSTANTIATE_TEST_SUITE_P(
    Package, DescriptorTest,
    ::testing::Values(
        DescriptorCase{
            "Shipped",
            "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=CONTENTS\r\nTargetModel=\r\nVersion=0.00\r\n"
            "[RESOURCE]\r\nIdBinStringTable=69564\r\n",
            1,
            {1, 0x35, 1, 1, "", "0.00"}},
        DescriptorCase{"HexPrefix", "[FIRMWARE]\nDeviceID=0x35\n", 1, {1, 0x35, 0, 0, "", "1.00"}},
        DescriptorCase{"IdKeepsLow16Bits", "[FIRMWARE]\nDeviceID=1234A\n", 1, {1, 0x234A, 0, 0, "", "1.00"}},
        DescriptorCase{"IdValidPrefix", "[FIRMWARE]\nDeviceID=12G4\n", 1, {1, 0x12, 0, 0, "", "1.00"}},
        DescriptorCase{"IdNoDigits", "[FIRMWARE]\nDeviceID=zz\n", 1, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{"EmptyPidIsDeviceIdEntry",
                       "[FIRMWARE]\nPID=\nDeviceID=35\nType=CUSTOMER\n",
                       1,
                       {1, 0x35, 1, 0, "", "1.00"}},
        DescriptorCase{"PidIgnoresDeviceKeys",
                       "[FIRMWARE]\nPID=0111\nDeviceID=35\nType=CUSTOMER\nTarget=CONTENTS\nTargetModel=DS-1\n"
                       "Version=2.10b\n",
                       1,
                       {0, 0x0111, 0, 0, "", "2.10b"}},
        DescriptorCase{"PidWithPrefix", "[FIRMWARE]\nPID=0x0A1F\n", 1, {0, 0x0A1F, 0, 0, "", "1.00"}},
        DescriptorCase{
            "TypeIsCaseSensitive", "[FIRMWARE]\nType=factory\nTarget=firmware\n", 1, {1, 0, 1, 1, "", "1.00"}},
        DescriptorCase{"ExactDefaults", "[FIRMWARE]\nType=FACTORY\nTarget=FIRM\n", 1, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{"GapEndsTheList", "[FIRMWARE]\n[FIRMWARE2]\n[FIRMWARE4]\n", 2, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{
            "NoFirmware1Section", "[FIRMWARE]\n[FIRMWARE1]\n[FIRMWARE2]\n[FIRMWARE3]\n", 3, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{"SecondWithoutFirst", "[FIRMWARE2]\nDeviceID=77\nVersion=3.00\n", 1, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{"OtherSpellingStillRead",
                       "[Firmware]\nDeviceID=35\nVersion=1.05\n[Firmware2]\n",
                       1,
                       {1, 0x35, 0, 0, "", "1.05"}},
        DescriptorCase{"MissingFile", nullptr, 1, {1, 0, 0, 0, "", "1.00"}},
        DescriptorCase{"ModelsKeptRaw", "[FIRMWARE]\nTargetModel= A , ,B,\n", 1, {1, 0, 0, 0, "A , ,B,", "1.00"}}),
    [](const ::testing::TestParamInfo<DescriptorCase>& param) { return std::string(param.param.name); });

TEST(FirmwareEntries, FurtherEntriesAreReadFromTheirOwnSections) {
    kfw::FakeFileSystem files;
    files.AddFile(kPath, "[FIRMWARE]\nDeviceID=35\nVersion=1.00\n"
                         "[FIRMWARE2]\nPID=0111\nVersion=1.01\n"
                         "[FIRMWARE3]\nDeviceID=36\nType=CUSTOMER\nVersion=1.02a\n");
    FwInfoList list;
    list.push_back(std::make_unique<CFwUpBaseFwInfo>());
    LoadFirmwareEntries(files, kPath, list);

    // Entries are appended after what the list held.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]->m_wId, 0x35);
    // The PID entry has deviceId 0 and its own Version, not that of the first section.
    EXPECT_EQ(list[2]->m_bDeviceId, 0);
    EXPECT_EQ(list[2]->m_wId, 0x0111);
    EXPECT_EQ(list[2]->GetVersionText(), "1.01");
    EXPECT_EQ(list[3]->m_wId, 0x36);
    EXPECT_EQ(list[3]->m_bCustomer, 1);
    EXPECT_EQ(list[3]->GetVersionText(), "1.02a");
}

TEST(FirmwareEntries, SectionListLongerThanOneBufferIsReadWhole) {
    // Many long section names before the firmware sections push them past
    // the first 1024 bytes of the name list.
    std::string text;
    // Each name is 33 characters plus one or two digits and a NUL, so the 60 names fill more than
    // 2100 bytes before FIRMWARE appears.
    for (int i = 0; i < 60; ++i) text += "[PADDING_SECTION_WITH_A_LONG_NAME_" + std::to_string(i) + "]\n";
    text += "[FIRMWARE]\nDeviceID=35\n[FIRMWARE2]\nDeviceID=36\n[FIRMWARE3]\nDeviceID=37\n";
    kfw::FakeFileSystem files;
    files.AddFile(kPath, text);
    FwInfoList list;
    LoadFirmwareEntries(files, kPath, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]->m_wId, 0x37);
}

TEST(FirmwareEntries, SectionNames) {
    // Index 0 is the bare name and index n appends n + 1, so 1 gives FIRMWARE2 and 9 gives
    // FIRMWARE10.
    EXPECT_EQ(CFwUpBaseFwInfo::SectionName(0), "FIRMWARE");
    EXPECT_EQ(CFwUpBaseFwInfo::SectionName(1), "FIRMWARE2");
    EXPECT_EQ(CFwUpBaseFwInfo::SectionName(9), "FIRMWARE10");
}

TEST(FirmwareEntries, TargetModelsAreSplitTrimmedAndAppended) {
    struct Case {
        const char* raw;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"DS-1", {"DS-1"}},
        {" A , ,B,", {"A", "", "B"}},
        {",,A,,B,,", {"A", "B"}},
        {"DS 9000,\tDS-2 ", {"DS 9000", "DS-2"}},
    };
    // Models are split at commas, trimmed of blanks and tabs, and appended after "kept". An item
    // that is empty before trimming is skipped, so ",,A,,B,," gives two names. A blank between
    // commas trims to an empty name that is kept.
    for (const Case& c : cases) {
        CFwUpBaseFwInfo entry;
        entry.m_strTargetModel = c.raw;
        std::vector<std::string> names{"kept"};
        entry.GetTargetModels(names);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(names, expected) << '"' << c.raw << '"';
    }
}

TEST(FirmVersion, ParsesAndPrints) {
    // A version is major, minor and a revision letter from 1 for a to 26 for z, in either case.
    // FormatVersion prints the minor with two digits and the letter only when the revision is
    // nonzero. A text without exactly one dot, such as "100", "" or "1.2.3", gives 1.00. Numbers
    // keep their low 16 bits, so 65536 becomes 0 and -1 becomes 65535, and an overflowing major
    // reads 65535.
    struct Case {
        const char* text;
        FIRM_VERSION version;
        const char* printed;
    } cases[] = {
        {"1.05", {1, 5, 0}, "1.05"},
        {"1.5", {1, 5, 0}, "1.05"},
        {"2.10b", {2, 10, 2}, "2.10b"},
        {"2.10B", {2, 10, 2}, "2.10b"},
        {"V1.00", {1, 0, 0}, "1.00"},
        {" Ver 3 . 07 ", {3, 7, 0}, "3.07"},
        {"0.00", {0, 0, 0}, "0.00"},
        {"1.00 A", {1, 0, 1}, "1.00a"},
        {"1.00z", {1, 0, 26}, "1.00z"},
        // Only what follows the last letter of the major part counts.
        {"A1B2.00", {2, 0, 0}, "2.00"},
        // The first letter of the minor part is the revision, wherever it stands.
        {"1.05cd", {1, 5, 3}, "1.05c"},
        {"1.x5", {1, 0, 24}, "1.00x"},
        // Both numbers read like atoi: blanks, then a sign.
        {"-1.+5", {0xFFFF, 5, 0}, "65535.05"},
        {"v\t+3.\t-1", {3, 0xFFFF, 0}, "3.65535"},
        {"1.2.3", {1, 0, 0}, "1.00"},
        {"100", {1, 0, 0}, "1.00"},
        {"", {1, 0, 0}, "1.00"},
        {".", {0, 0, 0}, "0.00"},
        {"x.y", {0, 0, 25}, "0.00y"},
        {"65536.123", {0, 123, 0}, "0.123"},
        {"99999999999999999999.1", {0xFFFF, 1, 0}, "65535.01"},
    };
    // The preset {9, 9, 9} shows that every case sets all three fields, the defaulted ones
    // included.
    for (const Case& c : cases) {
        FIRM_VERSION version{9, 9, 9};
        ParseVersion(c.text, version);
        EXPECT_EQ(version, c.version) << '"' << c.text << '"';
        EXPECT_EQ(FormatVersion(version), c.printed) << '"' << c.text << '"';
    }
}

TEST(FirmVersion, OrdersFieldByField) {
    const char* ascending[] = {"0.99z", "1.00", "1.00a", "1.00b", "1.01", "1.10", "2.00", "65535.00"};
    // Each adjacent pair must compare strictly lower, major first, then minor, then revision, so
    // 0.99z is below 1.00 and 1.00b below 1.01.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        FIRM_VERSION lower;
        FIRM_VERSION higher;
        ParseVersion(ascending[i], lower);
        ParseVersion(ascending[i + 1], higher);
        EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(higher, lower);
        EXPECT_NE(lower, higher);
    }
    FIRM_VERSION a{1, 5, 0};
    FIRM_VERSION b;
    ParseVersion("1.05", b);
    EXPECT_EQ(a, b);
}

} // namespace
