/*
 * Tests CProfileReader, which answers INI-style queries over a file read through the fake file
 * system. The fixture binds one reader to a fixed path. Because the file is read again on each
 * call, tests can add or replace the file after the reader exists.
 */
#include "package/ProfileReader.h"

#include "platform/fake/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "C:\\Temp\\FwUpDate.ini";

class ProfileReaderTest : public ::testing::Test {
protected:
    kfw::FakeFileSystem files;
    CProfileReader reader{files, kPath};

    // Fills the buffer with 'X' first. It then checks that the reported length leaves room for a
    // NUL and that a NUL stands at that length. Finally it splits the NUL-separated list into
    // names, stopping at the first empty one.
    std::vector<std::string> SectionNames(uint32_t size, uint32_t* result = nullptr) {
        std::vector<char> buffer(size, 'X');
        const uint32_t length = reader.GetPrivateProfileSectionNames(buffer.data(), size);
        if (result != nullptr)
            *result = length;
        EXPECT_LE(length + 1, size);
        EXPECT_EQ(buffer[length], '\0');
        std::vector<std::string> names;
        for (size_t pos = 0; pos < length && buffer[pos] != '\0'; pos += names.back().size() + 1)
            names.emplace_back(buffer.data() + pos);
        return names;
    }
};

TEST_F(ProfileReaderTest, ValuesAreTrimmedUnquotedAndFoundRegardlessOfCase) {
    files.AddFile(kPath, "; comment\r\n"
                         "orphan=before any section\r\n"
                         "  [ Firmware ]  \r\n"
                         "  DeviceID  =  35  \r\n"
                         "Quoted=\"  spaced  \"\n"
                         "Single='x'\r"
                         "Half=\"open\n"
                         "Empty=\n"
                         "NoEquals\n"
                         "Eq=a=b\n"
                         "[firmware]\n"
                         "DeviceID=99\n"
                         "Late=second section of the same name\n");

    // Comment lines, and keys before the first section, are unreachable, even through an empty
    // section name. Section names and keys match regardless of case and are trimmed. Values are
    // trimmed and lose one pair of matching double or single quotes, while a lone quote stays. A
    // value starts after the first '=', a line without '=' is no key, and a lone CR ends a line as
    // LF does.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"FIRMWARE", "deviceid", "35"},
        {"firmware", "DEVICEID", "35"},
        {"FIRMWARE", "Quoted", "  spaced  "},
        {"FIRMWARE", "Single", "x"},
        {"FIRMWARE", "Half", "\"open"},
        {"FIRMWARE", "Empty", ""},
        {"FIRMWARE", "Eq", "a=b"},
        {"FIRMWARE", "NoEquals", "default"},
        // Only the first section of a name is read.
        {"FIRMWARE", "Late", "default"},
        {"", "orphan", "default"},
        {"RESOURCE", "DeviceID", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reader.GetString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileReaderTest, MissingFileGivesDefaultsAndAnEmptyList) {
    // Defaults are trimmed too, so "1.00  " comes back as "1.00".
    EXPECT_EQ(reader.GetString("FIRMWARE", "Version", "1.00  "), "1.00");
    EXPECT_EQ(reader.GetPrivateProfileInt("RESOURCE", "IdBinStringTable", 7), 7u);
    uint32_t length = 99;
    EXPECT_TRUE(SectionNames(16, &length).empty());
    EXPECT_EQ(length, 0u);
}

TEST_F(ProfileReaderTest, StringIsCutToTheBuffer) {
    const std::string longValue(5000, 'v');
    files.AddFile(kPath, "[A]\nK=" + longValue + "\n");
    EXPECT_EQ(reader.GetString("A", "K", ""), std::string(CProfileReader::kValueBufferSize - 1, 'v'));

    char small[4] = {'X', 'X', 'X', 'X'};
    // With 4 bytes, three characters and a NUL are copied, and the count leaves out the NUL. With
    // 0 bytes nothing is written, so small keeps its earlier 'v'.
    EXPECT_EQ(reader.GetPrivateProfileString("A", "K", "", small, sizeof small), 3u);
    EXPECT_STREQ(small, "vvv");
    EXPECT_EQ(reader.GetPrivateProfileString("A", "K", "", small, 0), 0u);
    EXPECT_EQ(small[0], 'v');
}

TEST_F(ProfileReaderTest, IntegersReadTheirDecimalPrefix) {
    files.AddFile(kPath, "[RESOURCE]\nA=69564\nB= 12abc\nC=abc\nD=\nE=-5\nF=0x10\n");
    // An empty value gives the default, like a missing key, while a value with no leading digits
    // gives 0. Only decimal is read, so 0x10 stops at 0, and -5 wraps to its unsigned form.
    struct Case {
        const char* key;
        uint32_t expected;
    } cases[] = {{"A", 69564}, {"B", 12}, {"C", 0}, {"D", 42}, {"E", static_cast<uint32_t>(-5)}, {"F", 0}, {"G", 42}};
    for (const Case& c : cases) EXPECT_EQ(reader.GetPrivateProfileInt("resource", c.key, 42), c.expected) << c.key;
}

TEST_F(ProfileReaderTest, SectionNamesAreListedAsWritten) {
    files.AddFile(kPath, "[FIRMWARE]\n[Firmware2]\n[]\n[RESOURCE]\n[FIRMWARE]\n");
    // The empty name [] is left out, while duplicates and their spelling are kept.
    EXPECT_EQ(SectionNames(1024), (std::vector<std::string>{"FIRMWARE", "Firmware2", "RESOURCE", "FIRMWARE"}));
}

TEST_F(ProfileReaderTest, CutSectionListEndsInTwoNulsAndReportsSizeMinusTwo) {
    files.AddFile(kPath, "[ABCD]\n[EFGH]\n");
    // "ABCD\0EFGH\0\0" needs 11 bytes.
    uint32_t length = 0;
    EXPECT_EQ(SectionNames(11, &length), (std::vector<std::string>{"ABCD", "EFGH"}));
    EXPECT_EQ(length, 10u);

    std::vector<char> buffer(8, 'X');
    EXPECT_EQ(reader.GetPrivateProfileSectionNames(buffer.data(), 8), 6u);
    // With 8 bytes the second name is cut to "E" and two NULs end the buffer, and the result 6 is
    // the size minus two.
    EXPECT_EQ(std::string(buffer.data(), 8), std::string("ABCD\0E\0\0", 8));

    // The whole of "ABCD\0EFGH\0" fits in 11 bytes but a third name does not.
    files.AddFile(kPath, "[ABCD]\n[EFGH]\n[X]\n");
    EXPECT_EQ(SectionNames(11, &length), (std::vector<std::string>{"ABCD", "EFGH"}));
    // The third name does not fit, so the list is cut after EFGH and reports 11 - 2 = 9, whereas
    // the exact fit above reported 10.
    EXPECT_EQ(length, 9u);

    buffer.assign(2, 'X');
    // A 2-byte buffer holds no name and gets a NUL at the start; a 0-byte buffer is not touched.
    EXPECT_EQ(reader.GetPrivateProfileSectionNames(buffer.data(), 2), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(reader.GetPrivateProfileSectionNames(buffer.data(), 0), 0u);
}

TEST_F(ProfileReaderTest, FileIsReadAgainOnEveryCall) {
    files.AddFile(kPath, "[A]\nK=1\n");
    EXPECT_EQ(reader.GetString("A", "K", ""), "1");
    files.AddFile(kPath, "[A]\nK=2\n");
    EXPECT_EQ(reader.GetString("A", "K", ""), "2");
}

} // namespace
