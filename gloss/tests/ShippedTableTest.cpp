// The Glossaries.txt the updater ships, as the build generated it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct EnglishText {
    unsigned int id;
    const char* text; // escapes as stored
    bool quoted;
};

// Every text the updater shows, in English.
const EnglishText kUsedTexts[] = {
    {10000, R"(Firmware Update Program)", false},
    {11001,
     R"(Update firmware to version %s.\nConnect the %s using the following steps.\n\n1. Connect the USB cable to the recorder.\n2. Connect the USB cable to the USB port on the computer.\n\nThe display will automatically change once the %s connection is detected.)",
     false},
    {11002,
     R"(The %s connection is detected. \n\nCurrent firmware version\t\t%s\n New Firmware version\t\t%s\n\nThe firmware will be updated.\n\n If it is OK, press the [%s] button.)",
     true},
    {11003,
     R"(The %s connection is detected. \n\nCurrent firmware version\t\t%s\n New Firmware version\t\t%s\n\nFirmware update is not required.)",
     false},
    {11005,
     R"(The firmware has been successfully updated to version %s.\n\nPlease disconnect the %s from your computer.)",
     false},
    {11010, R"(Model: %s)", false},
    {11011, R"(&Start)", false},
    {11012, R"(&Next)", false},
    {11013, R"(Cancel)", false},
    {11014, R"(&Finish)", false},
    {11015, R"(Recorder)", false},
    {11030, R"(Voice Guide)", false},
    {11031,
     R"(Update %s. \n Please connect %s following steps.\n\n1. Connect USB cable to recorder. \n2. Connect USB cable to the PC. \n\nWhen %s is connected to the PC, automatically display will switch.)",
     true},
    {11032, R"(%s is connected.\n\nUpdate %s.\n\nPlease push [%s] button, if you are sure.)", true},
    {11033, R"(%s upgrade is completed successfully. \n\nUnplug %s from the PC.)", false},
    {11050,
     R"(\nUpgrade the ZR-40 firmware to version %s.\nConnect ZR-40 to the PC following steps. \n\n1.aaaaaa\n2. bbbbbb\n3. cccccc\n\nWhen ZR-40 is connected to the pc, automatically display is switched.)",
     true},
    {11051,
     R"(\nZR-40 is connected!\n\nTransfer ZR-40 firmware(version %s).\nPlease push the [Start] button, if you are sure.)",
     true},
    {11052,
     R"(\nComplete ZR-40 firmware transferring.\n\nWhen you unplug USB cable, automatically ZR-40 start to upgrade firmware. \n\nYou can confirm version information on the [menu].)",
     true},
    {11053, R"(Model: ZR-40)", false},
    {12002, R"(Updating the firmware.)", false},
    {12004, R"()", false},
    {12005, R"(The firmware has been successfully updated to version %s.)", false},
    {13001,
     R"(The application has been opened by a user without administrator authority.\nTo update the firmware, the application must be opened by a user with administrator authority. )",
     true},
    {13002, R"(The device has been disconnected.)", false},
    {13006, R"(The application cannot be opened due to imcompatibility with this operating system.)", false},
    {13015, R"(Device is busy.\nYou cannot update firmware during device busy.)", false},
    {13016, R"(Cannot start to update. \nOnce unplug the device, please try to update again.)", true},
    {13017, R"(Update failed.)", false},
    {13018, R"(No disk space.\nPlease delete some files and try again.)", false},
};

const unsigned int kUnusedIds[] = {10001, 10002, 10003, 10004, 10005, 11004, 11007, 11016, 11017, 11019,
                                   12001, 12003, 13003, 13004, 13005, 13007, 13008, 13009, 13010, 13011,
                                   13012, 13013, 13014, 13100, 13101, 13102, 13103, 13104};

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + separator.size();
    }
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
    return count;
}

class ShippedTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(KFW_GLOSSARY_TABLE, std::ios::binary);
        ASSERT_TRUE(in) << KFW_GLOSSARY_TABLE;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 2u);
        ASSERT_EQ(0u, bytes.size() % 2);
        std::u16string text;
        for (size_t i = 0; i < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        ASSERT_EQ(u'\uFEFF', text[0]);
        lines = Split(ToUtf8(text.substr(1)), "\r\n");
        // CR LF after every line, the last included: nothing after it.
        ASSERT_EQ("", lines.back());
        lines.pop_back();
        for (const std::string& line : lines) rows.push_back(Split(line, "\t"));
    }

    std::string bytes;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> rows;
};

TEST_F(ShippedTableTest, HasTheHeaderAndFiftySevenTextLinesOfElevenCells) {
    EXPECT_EQ(0xFF, static_cast<unsigned char>(bytes[0]));
    EXPECT_EQ(0xFE, static_cast<unsigned char>(bytes[1]));
    ASSERT_EQ(58u, lines.size());
    const std::vector<std::string> header = {"WinVal", "JPN", "ENU", "FRA", "ESP", "DEU",
                                             "ITA",    "RUS", "CHT", "CHS", "KOR"};
    EXPECT_EQ(header, rows[0]);
    std::set<unsigned int> ids;
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(11u, rows[i].size()) << lines[i];
        EXPECT_EQ(std::string::npos, lines[i].find_first_of("\r\n")) << "stray line break";
        EXPECT_TRUE(ids.insert(static_cast<unsigned int>(std::stoul(rows[i][0]))).second) << rows[i][0];
    }
    std::set<unsigned int> expected(std::begin(kUnusedIds), std::end(kUnusedIds));
    for (const EnglishText& text : kUsedTexts) expected.insert(text.id);
    EXPECT_EQ(expected, ids);
}

TEST_F(ShippedTableTest, EnglishTextsAreExactlyTheUpdatersTexts) {
    ASSERT_EQ(58u, rows.size());
    std::map<unsigned int, std::vector<std::string>> byId;
    for (size_t i = 1; i < rows.size(); ++i) byId[static_cast<unsigned int>(std::stoul(rows[i][0]))] = rows[i];
    for (const EnglishText& text : kUsedTexts) {
        ASSERT_EQ(1u, byId.count(text.id)) << text.id;
        const std::string expected = text.quoted ? std::string("\"") + text.text + "\"" : std::string(text.text);
        EXPECT_EQ(expected, byId[text.id][2]) << text.id;
    }
}

TEST_F(ShippedTableTest, EveryLanguageHasATextThatFitsWithTheSamePlaceholders) {
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        ASSERT_EQ(11u, row.size());
        const bool quoted = row[2].size() >= 2 && row[2].front() == '"' && row[2].back() == '"';
        for (size_t column = 1; column < row.size(); ++column) {
            const std::string& cell = row[column];
            const std::string where = row[0] + " column " + rows[0][column];
            // The accessor's 512-byte buffer holds 511 bytes of text.
            EXPECT_LE(cell.size(), 511u) << where;
            EXPECT_EQ(Count(row[2], "%s"), Count(cell, "%s")) << where;
            EXPECT_EQ(Count(row[2], "%"), Count(cell, "%")) << where;
            if (row[0] == "12004") {
                EXPECT_EQ(column == 1, !cell.empty()) << where;
                continue;
            }
            EXPECT_FALSE(cell.empty()) << where;
            EXPECT_EQ(quoted, cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') << where;
        }
    }
}

} // namespace
