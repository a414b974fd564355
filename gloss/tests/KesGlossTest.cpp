/*
 * Tests the glossary library through GlossLibrary: each test gets a fresh private copy, writes a
 * UTF-16 table beside it, loads it and calls Init, then checks lookups by ID against the expected
 * UTF-8, UTF-16 or std::string result. The suites cover finding the table file, surviving
 * malformed tables, choosing the language column with its fallbacks, escape and encoding
 * conversion of cells, buffer limits, inserting tables from memory, files and compiled-in
 * resources, and the Init/Exit life cycle. Inserted tables only answer after the next language
 * change, so most tests set the language again after inserting.
 */
#include "GlossLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <vector>

using glosstest::Code;
using glosstest::GlossLibrary;
using glosstest::TableBytes;

namespace {

// Language IDs as SetLangId takes them; the header codes JPN and DEU select these, as the
// language-name test checks.
constexpr uint16_t kJapanese = 0x0411;
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kGerman = 0x0407;
constexpr uint16_t kFrench = 0x040C;

// A library copy with a table file beside it, started in English.
class GlossTest : public ::testing::Test {
protected:
    void Start(std::u16string_view table, const char* language = "ENU",
               const std::string& fileName = "Glossaries.txt") {
        StartWithBytes(TableBytes(table), language, fileName);
    }

    void StartWithBytes(const std::string& bytes, const char* language = "ENU",
                        const std::string& fileName = "Glossaries.txt") {
        // The file must exist before Init, since Init is where the library reads the table beside
        // it.
        library.AddFile(fileName, bytes);
        ASSERT_TRUE(library.Load()) << library.Error();
        // Init answers 1 on success throughout these tests.
        ASSERT_EQ(1, library.Init(language));
    }

    // Returns the library's result code: 0 on success, a negative value on failure.
    long InsertMemory(std::u16string_view table) {
        std::string bytes = TableBytes(table);
        return library.InsertMemory(bytes.data(), bytes.size());
    }

    GlossLibrary library;
};

// The first column holds the ID; the header's other cells name the language of each column, so
// every ID has a distinct text per language.
const char16_t kThreeLanguages[] = u"WinVal\tJPN\tENU\tDEU\r\n"
                                   u"100\tja-100\ten-100\tde-100\r\n"
                                   u"200\tja-200\ten-200\tde-200\r\n";

// ---- Start-up: the table file beside the library --------------------------

class TableFileNameTest : public GlossTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TableFileNameTest, FindsTheTableFileWhateverItsLetterCase) {
    // Each parameter is one spelling of the file name, and each must be found.
    Start(kThreeLanguages, "ENU", GetParam());
    EXPECT_EQ("en-100", library.Text(100));
}

INSTANTIATE_TEST_SUITE_P(Names, TableFileNameTest,
                         ::testing::Values("glossaries.txt", "GLOSSARIES.TXT", "Glossaries.txt"));

TEST_F(GlossTest, PrefersTheExactFileNameWhenSeveralSpellingsExist) {
    // On a case-sensitive file system both spellings sit side by side; the lower-case one, which
    // is also the name string resource 3 gives, must win.
    library.AddFile("GLOSSARIES.TXT", TableBytes(u"H\tENU\r\n100\tupper\r\n"));
    Start(u"H\tENU\r\n100\tlower\r\n", "ENU", "glossaries.txt");
    EXPECT_EQ("lower", library.Text(100));
}

// Texts 1 and 3 come from the library itself, while 10000 has no entry anywhere once no file is
// present.
TEST_F(GlossTest, WithoutATableFileOnlyTheCompiledInTableAndStringsAnswer) {
    ASSERT_TRUE(library.Load()) << library.Error();
    ASSERT_EQ(1, library.Init("ENU"));
    EXPECT_EQ("", library.Text(10000));
    EXPECT_EQ("Glossary library", library.Text(1));
    // String resource 3 names the table file.
    EXPECT_EQ("glossaries.txt", library.Text(3));
    library.SetLangId(kJapanese);
    EXPECT_EQ("\xE7\x94\xA8\xE8\xAA\x9E\xE9\x9B\x86\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE3\x83\xA9\xE3\x83\xAA",
              library.Text(1)); // 用語集ライブラリ
}

// ID 1 from the file hides the compiled-in text, but ID 2, absent from the file, still falls
// through to the compiled-in table.
TEST_F(GlossTest, TheTableFileIsConsultedBeforeTheCompiledInTable) {
    Start(u"H\tENU\r\n1\tfrom the file\r\n");
    EXPECT_EQ("from the file", library.Text(1));
    EXPECT_EQ("The glossary file glossaries.txt was not found.", library.Text(2));
}

// Tables the library must survive without answering from them.
struct BadTableCase {
    // Used both as the generated test name and by PrintTo.
    const char* name;
    std::string bytes;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const BadTableCase& badTable, std::ostream* out) { *out << badTable.name; }

class BadTableTest : public GlossTest, public ::testing::WithParamInterface<BadTableCase> {};

// IDs 100, 10000 and 65535 appear in some of the bad tables, so any answer would show the file had
// been used.
TEST_P(BadTableTest, AnswersNothingFromTheFileAndStaysUsable) {
    StartWithBytes(GetParam().bytes);
    for (unsigned int id : {100u, 10000u, 65535u}) EXPECT_EQ("", library.Text(id)) << id;
    // The compiled-in table still answers behind it.
    EXPECT_EQ("Glossary library", library.Text(1));
    // A language change re-indexes every table; it must still succeed and find nothing in the bad
    // one.
    EXPECT_EQ(1, library.SetLangId(kGerman));
    EXPECT_EQ("", library.Text(100));
}

// The cases cover no characters at all, a missing or big-endian mark, a header with no lines,
// lines without a text cell, and ID cells without digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTableTest,
    ::testing::Values(BadTableCase{"Empty", ""}, BadTableCase{"OneByte", "\xFF"},
                      BadTableCase{"NoByteOrderMark", TableBytes(u"H\tENU\r\n100\ttext\r\n", false)},
                      BadTableCase{"BigEndianMark", std::string("\xFE\xFF") + TableBytes(u"H\tENU\n", false)},
                      BadTableCase{"OnlyTheMark", "\xFF\xFE"}, BadTableCase{"MarkAndOddByte", "\xFF\xFE\x41"},
                      BadTableCase{"HeaderOnly", TableBytes(u"WinVal\tJPN\tENU")},
                      BadTableCase{"ShortLines", TableBytes(u"H\tJPN\tENU\n100\n10000\r\n65535")},
                      BadTableCase{"TextWithoutDigits", TableBytes(u"H\tENU\nabc\tx\n\tempty id\n")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An ID cell with no digits parses as 0, so the line answers for ID 0.
TEST_F(GlossTest, LinesWithoutDigitsAnswerAsIdZero) {
    Start(u"H\tENU\r\nabc\tnameless\r\n");
    EXPECT_EQ("nameless", library.Text(0));
}

// One stray byte follows the last whole UTF-16 unit and no line break ends the table; the last
// line still counts in full.
TEST_F(GlossTest, OddByteCountDropsOnlyTheLastHalfCharacter) {
    std::string bytes = TableBytes(u"H\tENU\r\n100\tend");
    bytes += '\x21';
    StartWithBytes(bytes);
    EXPECT_EQ("end", library.Text(100));
}

// ---- Language columns ------------------------------------------------------

struct ColumnCase {
    const char16_t* table;
    uint16_t langId;
    const char* expected;
};

// Each case inserts a new table over the earlier ones; since all have ID 100 and later tables win,
// the newest table answers, falling back from the language column to ENU and then to column 1.
TEST_F(GlossTest, PicksTheLanguageColumnThenEnglishThenColumnOne) {
    const ColumnCase cases[] = {
        {kThreeLanguages, kJapanese, "ja-100"},
        {kThreeLanguages, kEnglish, "en-100"},
        {kThreeLanguages, kGerman, "de-100"},
        {kThreeLanguages, kFrench, "en-100"},               // no FRA column: ENU
        {kThreeLanguages, 0x0000, "en-100"},                // NEU: ENU
        {u"H\tDEU\tJPN\r\n100\tde\tja\r\n", kFrench, "de"}, // no ENU: column 1
        {u"H\tDEU\tJPN\r\n100\tde\tja\r\n", kJapanese, "ja"},
        // Letter case of the header counts; the first equal cell wins.
        {u"H\tjpn\tENU\tJPN\tJPN\r\n100\tlower\ten\tfirst\tsecond\r\n", kJapanese, "first"},
    };
    ASSERT_TRUE(library.Load());
    ASSERT_EQ(1, library.Init("ENU"));
    for (const ColumnCase& c : cases) {
        // The insert only takes effect with the SetLangId that follows, so these two calls must
        // stay in this order.
        ASSERT_EQ(0, InsertMemory(c.table));
        ASSERT_EQ(1, library.SetLangId(c.langId));
        EXPECT_EQ(c.expected, library.Text(100)) << "language " << std::hex << c.langId;
    }
}

// IDs unknown to the library return 0 and leave the current language as it was; a known ID without
// a column falls back to ENU.
TEST_F(GlossTest, LanguageIdsOutsideTheTableAreRefused) {
    Start(kThreeLanguages, "DEU");
    EXPECT_EQ(kGerman, library.GetLangId());
    for (uint16_t langId : {uint16_t{0x0809}, uint16_t{0x0C04}, uint16_t{0x0001}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(0, library.SetLangId(langId)) << std::hex << langId;
        EXPECT_EQ(kGerman, library.GetLangId());
    }
    EXPECT_EQ("de-100", library.Text(100));
    EXPECT_EQ(1, library.SetLangId(0x0413)); // NLD: known to the library, no column
    EXPECT_EQ("en-100", library.Text(100));
    EXPECT_EQ(1, library.SetLangId(0x0000));
    EXPECT_EQ(0x0000, library.GetLangId());
}

// Codes match only in capitals; lower-case, unknown, empty and null names all select the neutral
// language 0, whose name reads back as NEU.
TEST_F(GlossTest, LanguageNamesMapToIdsAndUnknownNamesToNeutral) {
    Start(kThreeLanguages, "JPN");
    std::string name;
    EXPECT_EQ(kJapanese, library.GetLangId());
    EXPECT_EQ(1, library.GetLangName(name));
    EXPECT_EQ("JPN", name);

    const struct {
        const char* code;
        uint16_t langId;
        const char* name;
        const char* text;
    } cases[] = {
        {"DEU", kGerman, "DEU", "de-100"}, {"SVE", 0x041D, "SVE", "en-100"},
        {"deu", 0x0000, "NEU", "en-100"}, // codes are capitals
        {"XYZ", 0x0000, "NEU", "en-100"},  {"", 0x0000, "NEU", "en-100"},
        {"CHS", 0x0804, "CHS", "en-100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, library.SetLangName(c.code));
        EXPECT_EQ(c.langId, library.GetLangId()) << c.code;
        library.GetLangName(name);
        EXPECT_EQ(c.name, name) << c.code;
        EXPECT_EQ(c.text, library.Text(100)) << c.code;
    }
    EXPECT_EQ(1, library.SetLangName(nullptr));
    EXPECT_EQ(0x0000, library.GetLangId());
}

// ---- Cells: escapes, quotes, conversion ------------------------------------

struct CellCase {
    const char16_t* cell;
    const char* narrow;
};

TEST_F(GlossTest, ResolvesEscapesAndKeepsQuotes) {
    const CellCase cases[] = {
        {u"line\\nbreak", "line\nbreak"},
        {u"two\\\\nslashes", "two\\nslashes"},
        {u"keep \\x41", "keep \\x41"},
        {u"stop\\0here", "stop"},
        {u"\\\"q\\\" \\'a\\' \\?", "\"q\" 'a' ?"},
        {u"\\a\\b\\c\\r\\t\\v", "\a\b\x0F\r\t\v"},
        {u"trailing\\", "trailing\\"},
        {u"\"quoted cell\"", "\"quoted cell\""},
        {u"\"%s\\t\\t%s\"", "\"%s\t\t%s\""},
        {u"Gr\u00FC\u00DFe \u65E5\u672C", "Gr\xC3\xBC\xC3\x9F"
                                          "e \xE6\x97\xA5\xE6\x9C\xAC"},
        {u"pair \U0001F600", "pair \xF0\x9F\x98\x80"},
        {u"lone \xD800 high \xDC00 low", "lone ? high ? low"},
    };
    std::u16string table = u"H\tENU\r\n";
    // Each cell gets ID 10 + its index written as two digits, e.g. index 11 gives '1' + 1 and '0'
    // + 1, the line "21", read back as ID 21.
    for (size_t i = 0; i < std::size(cases); ++i)
        table +=
            std::u16string(u"") + char16_t(u'1' + i / 10) + char16_t(u'0' + i % 10) + u"\t" + cases[i].cell + u"\r\n";
    Start(table);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const unsigned int id = static_cast<unsigned int>(10 + i);
        EXPECT_EQ(cases[i].narrow, library.Text(id)) << "cell " << i;
        std::string object;
        // The object overload both returns the text and fills the passed string; the two must
        // match.
        EXPECT_EQ(cases[i].narrow, library.GetStringObject(id, object)) << "cell " << i;
        EXPECT_EQ(cases[i].narrow, object);
    }
}

TEST_F(GlossTest, WideLookupKeepsUtf16AndResolvesEscapes) {
    // The wide form keeps the lone surrogate 0xD800 that the narrow form turns into '?', while
    // still resolving \n and \t.
    Start(u"H\tENU\r\n5\t\u65E5\\n\U0001F600 \xD800\\t\"q\"\r\n");
    EXPECT_EQ(u"\u65E5\n\U0001F600 \xD800\t\"q\"", library.WideText(5));
    unsigned short buffer[16];
    // The C export and the mangled overload must return the same count.
    EXPECT_EQ(library.GetStringW(5, buffer, 16), library.GetStringWide(5, buffer, 16));
}

// The newer table holds two lines for 100, a line for 300 without a DEU cell, an empty DEU cell
// for 400 and a last line without a break.
TEST_F(GlossTest, LaterDuplicateLinesWinAndShortLinesAreInvisible) {
    // The older table answers where the newer one has only a short line.
    ASSERT_TRUE(library.Load());
    ASSERT_EQ(1, library.Init("DEU"));
    ASSERT_EQ(0, InsertMemory(u"H\tENU\tDEU\r\n300\tolder-en\tolder-de\r\n"
                              u"400\tolder-en\tolder-de\r\n"));
    ASSERT_EQ(0, InsertMemory(u"H\tENU\tDEU\r\n"
                              u"100\tfirst-en\tfirst-de\r\n"
                              u"100\tsecond-en\tsecond-de\r\n"
                              u"300\tshort-en\r\n"
                              u"400\ten\t\r\n"
                              u"500\ten\tde")); // no line break at the end
    library.SetLangId(kGerman);
    EXPECT_EQ("second-de", library.Text(100));
    EXPECT_EQ("older-de", library.Text(300));
    // An empty cell is an empty text; older tables are not asked.
    EXPECT_EQ("", library.Text(400));
    EXPECT_EQ("de", library.Text(500));
    EXPECT_EQ("", library.Text(11006));
}

TEST_F(GlossTest, OnlyTheLowSixteenBitsOfAnIdCount) {
    // 75537 is 65536 + 10001, so the line is stored under 10001; lookups cut the ID the same way,
    // so 0x7FFF0000 + 10000 finds 10000.
    Start(u"H\tENU\r\n10000\tten thousand\r\n75537\tfrom 75537\r\n");
    EXPECT_EQ("ten thousand", library.Text(65536 + 10000));
    EXPECT_EQ("ten thousand", library.Text(0x7FFF0000u + 10000));
    EXPECT_EQ("from 75537", library.Text(10001));
}

// ---- Buffer sizes ----------------------------------------------------------

TEST_F(GlossTest, NarrowBufferLimits) {
    // IDs without a string resource of the library, which would answer
    // when the text does not fit.
    Start(u"H\tENU\r\n11\tabcde\r\n12\ta\\nb\r\n13\t\u00FC\u00FC\r\n");
    struct {
        unsigned int id;
        int size;
        int result;
        const char* text;
    } const cases[] = {
        {11, 6, 5, "abcde"},                                 // exactly size - 1 bytes fit
        {11, 5, 0, ""},                                      // one byte short: nothing
        {11, 1, 0, ""},                                      // only the terminator
        {12, 5, 3, "a\nb"},                                  // the escape counts before it is resolved
        {12, 4, 0, ""},      {13, 5, 4, "\xC3\xBC\xC3\xBC"}, // bytes, not characters
        {13, 4, 0, ""},
    };
    for (const auto& c : cases) {
        // Four spare bytes filled with 'X' reveal any write at index size.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 4, 'X');
        EXPECT_EQ(c.result, library.GetStringA(c.id, buffer.data(), c.size)) << c.id << "/" << c.size;
        EXPECT_STREQ(c.text, buffer.data()) << c.id << "/" << c.size;
        EXPECT_EQ('X', buffer[static_cast<size_t>(c.size)]) << "wrote past the buffer";
        buffer.assign(buffer.size(), 'X');
        // The mangled overload must return the same result as the C export for each case.
        EXPECT_EQ(c.result, library.GetStringNarrow(c.id, buffer.data(), c.size));
    }
    // A size of zero or below writes nothing, not even a terminator.
    for (int size : {0, -1}) {
        char untouched[4] = {'X', 'X', 'X', 'X'};
        EXPECT_EQ(0, library.GetStringA(11, untouched, size));
        EXPECT_EQ('X', untouched[0]);
        unsigned short wide[2] = {7, 7};
        EXPECT_EQ(0, library.GetStringW(11, wide, size));
        EXPECT_EQ(7, wide[0]);
    }
}

// Unlike the narrow form, the wide form cuts the text: at size 3 it writes "ab" and the terminator
// and returns min(3 - 1, 5) = 2.
TEST_F(GlossTest, WideBufferTruncatesToSizeMinusOne) {
    Start(u"H\tENU\r\n1\tabcde\r\n");
    unsigned short buffer[8];
    for (int size : {1, 3, 6, 8}) {
        std::fill(std::begin(buffer), std::end(buffer), 0xAAAA);
        const int expected = std::min(size - 1, 5);
        EXPECT_EQ(expected, library.GetStringW(1, buffer, size)) << size;
        EXPECT_EQ(std::u16string(u"abcde").substr(0, static_cast<size_t>(expected)),
                  std::u16string(reinterpret_cast<const char16_t*>(buffer)));
        // At size 8 the whole array is used, so no element lies past it to check.
        if (size < 8) {
            EXPECT_EQ(0xAAAA, buffer[size]) << "wrote past the buffer";
        }
    }
}

TEST_F(GlossTest, StringObjectHasNoSizeLimit) {
    // 3000 copies of U+00E9 encode to two UTF-8 bytes each, giving the 6000 bytes checked below.
    const std::u16string longCell(3000, u'\u00E9');
    Start(u"H\tENU\r\n7\t" + longCell + u"\r\n");
    // The earlier contents must be replaced, not appended to.
    std::string text = "previous";
    EXPECT_EQ(6000u, library.GetStringObject(7, text).size());
    EXPECT_EQ(6000u, text.size());
    EXPECT_EQ("", library.Text(7)); // too long for the 4096-byte buffer
    // An ID no table knows clears the passed string.
    EXPECT_EQ("", library.GetStringObject(8, text));
    EXPECT_EQ("", text);
}

// ---- Inserting tables ------------------------------------------------------

TEST_F(GlossTest, InsertedTablesAnswerFromTheNextLanguageChange) {
    // A new table is not seen until the language is set again, even to the current one.
    Start(kThreeLanguages);
    std::string bytes = TableBytes(u"H\tENU\r\n100\tinserted\r\n");
    ASSERT_EQ(0, library.InsertMemory(bytes.data(), bytes.size()));
    EXPECT_EQ("en-100", library.Text(100));
    // The block was copied: the caller may reuse it.
    bytes.assign(bytes.size(), '\0');
    EXPECT_EQ(1, library.SetLangId(kEnglish));
    EXPECT_EQ("inserted", library.Text(100));

    const std::string file = library.Folder() + "extra.tbl";
    glosstest::WriteFile(file, TableBytes(u"H\tENU\r\n100\tfrom file\r\n"));
    // A file insert follows the same rule, and SetLangName re-indexes just as SetLangId does.
    EXPECT_EQ(0, library.InsertFile(file.c_str()));
    EXPECT_EQ("inserted", library.Text(100));
    EXPECT_EQ(1, library.SetLangName("ENU"));
    EXPECT_EQ("from file", library.Text(100));
    std::filesystem::remove(file); // the mapping stays readable
    EXPECT_EQ("from file", library.Text(100));
}

// Each way of failing has its own code, compared as its 32-bit value through Code.
TEST_F(GlossTest, InsertReportsWhyATableCannotBeHad) {
    Start(kThreeLanguages);
    const std::string empty = library.Folder() + "empty.tbl";
    glosstest::WriteFile(empty, "");
    const std::string missing = library.Folder() + "missing.tbl";
    const std::string notFolder = library.Folder() + "empty.tbl/x";
    EXPECT_EQ(0x80070002u, Code(library.InsertFile(missing.c_str())));
    EXPECT_EQ(0x800703EEu, Code(library.InsertFile(empty.c_str())));
    EXPECT_EQ(0x80070005u, Code(library.InsertFile(library.Folder().c_str())));
    EXPECT_EQ(0x80070003u, Code(library.InsertFile(notFolder.c_str())));
    EXPECT_EQ(0x80070003u, Code(library.InsertFile("")));
    EXPECT_LT(library.InsertFile(missing.c_str()), 0) << "failures read as negative";

    char block[4] = {};
    // A null block with a size is refused, and so is a block size of 2^32 bytes.
    EXPECT_EQ(0x80004005u, Code(library.InsertMemory(block, 1ull << 32)));
    EXPECT_EQ(0x80070057u, Code(library.InsertMemory(nullptr, 10)));
    // A zero-length block is taken as an empty table, so the earlier text still answers after
    // re-indexing.
    EXPECT_EQ(0, library.InsertMemory(block, 0)); // a table that never answers
    library.SetLangId(kEnglish);
    EXPECT_EQ("en-100", library.Text(100));
}

TEST_F(GlossTest, InsertsTheCompiledInTableByName) {
    Start(u"H\tENU\r\n1\tfile\r\n");
    EXPECT_EQ("file", library.Text(1));
    // A null module means the library itself, and names match in any letter case, since the
    // lower-case names here and the capitals below both succeed.
    EXPECT_EQ(0, library.InsertResource(nullptr, "idr_glossaries", "text"));
    library.SetLangId(kEnglish);
    EXPECT_EQ("Glossary library", library.Text(1));

    auto* self = static_cast<KesModule*>(library.Handle());
    EXPECT_EQ(0, library.InsertResource(self, "IDR_GLOSSARIES", "TEXT"));
    EXPECT_EQ(0x80070716u, Code(library.InsertResource(nullptr, "IDR_OTHER", "TEXT")));
    EXPECT_EQ(0x80070715u, Code(library.InsertResource(nullptr, "IDR_GLOSSARIES", "BIN")));
    EXPECT_EQ(0x80070715u, Code(library.InsertResource(nullptr, reinterpret_cast<const char*>(206),
                                                       reinterpret_cast<const char*>(10))));
    // dlopen with a null name gives the test program itself, which has no such resource.
    void* program = dlopen(nullptr, RTLD_NOW);
    EXPECT_EQ(0x80070715u, Code(library.InsertResource(static_cast<KesModule*>(program), "IDR_GLOSSARIES", "TEXT")));
    dlclose(program);
}

// ---- Life cycle ------------------------------------------------------------

TEST_F(GlossTest, BeforeInitNothingAnswersAndInsertsFail) {
    // The file is added before Load, but only Init reads it; before Init nothing answers from
    // tables and memory inserts fail, while language setting and Exit still work.
    library.AddFile("glossaries.txt", TableBytes(kThreeLanguages));
    ASSERT_TRUE(library.Load()) << library.Error();
    EXPECT_EQ("", library.Text(100));
    EXPECT_EQ("glossaries.txt", library.Text(3)); // string resources need no glossary
    std::string bytes = TableBytes(kThreeLanguages);
    EXPECT_EQ(0x80004005u, Code(library.InsertMemory(bytes.data(), bytes.size())));
    EXPECT_EQ(1, library.SetLangId(kGerman));
    library.Exit(); // harmless without a glossary

    EXPECT_EQ(1, library.Init("DEU"));
    EXPECT_EQ("de-100", library.Text(100));
}

TEST_F(GlossTest, ExitFreesTheGlossaryAndInitBuildsItAgain) {
    // Init reads the file in JPN; the inserted table answers until Exit discards the glossary it
    // belongs to.
    Start(kThreeLanguages, "JPN");
    std::string bytes = TableBytes(u"H\tENU\tJPN\r\n100\tx\tinserted\r\n");
    ASSERT_EQ(0, library.InsertMemory(bytes.data(), bytes.size()));
    library.SetLangId(kJapanese);
    EXPECT_EQ("inserted", library.Text(100));
    EXPECT_EQ(1, library.Init("JPN")); // a second init keeps the same glossary
    EXPECT_EQ("inserted", library.Text(100));

    library.Exit();
    EXPECT_EQ("", library.Text(100));
    EXPECT_EQ(kJapanese, library.GetLangId()); // the language is library-wide
    ASSERT_EQ(1, library.Init("JPN"));
    EXPECT_EQ("ja-100", library.Text(100)); // the inserted table went with the old glossary
}

} // namespace
