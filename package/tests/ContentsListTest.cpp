/*
 * Feeds UTF-16LE contents-list bytes to CResourceData::ParseContentsList and checks the id, size
 * and path of each entry it produces. Parse starts from a list holding one stale entry, so every
 * expectation also shows that the output is replaced and not appended to. The last test shows that
 * absent input leaves the list as it was.
 */
#include "package/CResourceData.h"

#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<FIRM_PATH_DEF_ENTRY> Parse(const std::vector<uint8_t>& bytes) {
    std::vector<FIRM_PATH_DEF_ENTRY> list{{1, 1, "stale"}};
    CResourceData::ParseContentsList(bytes.data(), bytes.size(), &list);
    return list;
}

using Entries = std::vector<FIRM_PATH_DEF_ENTRY>;

// Each line is split at its first two blanks. The id and size read their leading digits, and the
// rest, blanks included, is the path. In TooFewFieldsIgnored the line " 253 1 X" starts with a
// blank, so the id field is empty and reads 0, 253 becomes the size and "1 X" the path. Lines with
// fewer than two blanks yield nothing.
TEST(ContentsList, LinesAndBreaks) {
    struct Case {
        const char* name;
        std::string text;
        Entries expected;
    } cases[] = {
        {"CrLf",
         "251 13824 KE_GUIDE\\EN\\KEG_0001.ds2\r\n252 10 KE_GUIDE\\EN\\KEG_0002.ds2\r\n",
         {{251, 13824, "KE_GUIDE\\EN\\KEG_0001.ds2"}, {252, 10, "KE_GUIDE\\EN\\KEG_0002.ds2"}}},
        {"LfOnly", "251 1 A\n252 2 B\n", {{251, 1, "A"}, {252, 2, "B"}}},
        {"CrOnly", "251 1 A\r252 2 B\r", {{251, 1, "A"}, {252, 2, "B"}}},
        {"LastLineWithoutBreakIsLost", "251 1 A\r\n252 2 B", {{251, 1, "A"}}},
        {"BlanksInPathKept", "251 10 A B\\C.ds2\r\n", {{251, 10, "A B\\C.ds2"}}},
        {"TrailingBlankKept", "251 10 A \r\n", {{251, 10, "A "}}},
        {"TooFewFieldsIgnored", "251 10\r\n\r\n252\r\n 253 1 X\r\n", {{0, 253, "1 X"}}},
        {"EmptyPath", "251 10 \r\n", {{251, 10, ""}}},
        {"NumbersWithJunk", "25x 1k A\r\n", {{25, 1, "A"}}},
        {"IdKeepsLow16Bits", "65787 5 A\r\n", {{251, 5, "A"}}},
        {"OnlyBreaks", "\r\n\n", {}},
    };
    // IdKeepsLow16Bits holds because 65787 is 65536 + 251, and a last line without any break is
    // dropped.
    for (const auto& c : cases) EXPECT_EQ(Parse(Utf16Le(c.text)), c.expected) << c.name;
}

TEST(ContentsList, EitherByteOrderMarkIsSkipped) {
    const Entries expected{{251, 1, "A"}};
    EXPECT_EQ(Parse(Utf16Le("251 1 A\r\n", {0xFF, 0xFE})), expected);
    // A swapped mark is skipped too; the text is still read little-endian.
    EXPECT_EQ(Parse(Utf16Le("251 1 A\r\n", {0xFE, 0xFF})), expected);
    // A mark in the middle is part of the path.
    std::vector<uint8_t> bytes = Utf16Le("251 1 A");
    // FF FE read little-endian is the unit U+FEFF, which is kept and encoded as its three UTF-8
    // bytes EF BB BF.
    bytes.insert(bytes.end(), {0xFF, 0xFE, '\n', 0});
    EXPECT_EQ(Parse(bytes), (Entries{{251, 1, "A\xEF\xBB\xBF"}}));
}

TEST(ContentsList, NonAsciiPathsBecomeUtf8) {
    std::vector<uint8_t> bytes = Utf16Le("251 1 ");
    // U+00E9, U+20AC, U+1F600 as a surrogate pair, then a lone high surrogate.
    const uint16_t units[] = {0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, '\r', '\n'};
    for (uint16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    // The lone high surrogate, followed by a carriage return instead of a low surrogate, becomes
    // U+FFFD, whose UTF-8 form ends the expected string.
    EXPECT_EQ(Parse(bytes), (Entries{{251, 1, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"}}));
}

TEST(ContentsList, OddByteCountIsNeverReadPast) {
    // The heap copy ends exactly after the odd byte, so a read past it is
    // caught by the sanitizers.
    std::vector<uint8_t> bytes = Utf16Le("251 1 A\n");
    bytes.push_back('\n');
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    Entries list;
    CResourceData::ParseContentsList(exact.get(), bytes.size(), &list);
    EXPECT_EQ(list, (Entries{{251, 1, "A"}}));

    // A single byte holds no unit at all.
    const uint8_t one = '\n';
    list = {{1, 1, "stale"}};
    // One byte is less than a whole unit, so the stale entry is cleared and nothing is added.
    CResourceData::ParseContentsList(&one, 1, &list);
    EXPECT_TRUE(list.empty());
}

TEST(ContentsList, AbsentInputLeavesTheArrayAlone) {
    const std::vector<uint8_t> bytes = Utf16Le("251 1 A\n");
    Entries list{{1, 1, "kept"}};
    // A null buffer and a zero size both leave the list untouched, and a null list pointer must
    // not fault.
    CResourceData::ParseContentsList(nullptr, bytes.size(), &list);
    CResourceData::ParseContentsList(bytes.data(), 0, &list);
    EXPECT_EQ(list, (Entries{{1, 1, "kept"}}));
    CResourceData::ParseContentsList(bytes.data(), bytes.size(), nullptr);
}

} // namespace
