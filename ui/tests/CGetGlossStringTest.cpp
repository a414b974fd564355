/*
 * Tests CGetGlossString in three ways: its pure language choice, its use of a fake loader whose
 * library exports hand-written entry points, and a run against the built library with the shipped
 * table copied into a temporary folder. The fake entry points record every call in the shared
 * g_fake, which the fixture's SetUp resets. This lets the tests check which code the init call
 * got, which ids and buffer sizes each string request used, and how often exit ran. The expected
 * order is Load, which resolves the three names and calls init, then GetString, then exit and
 * unload when the object is destroyed; without a successful Load every text is empty.
 */
#include "ui/CGetGlossString.h"

#include "platform/fake/FakeLibraryLoader.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/linux/DriveTable.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxLibraryLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// ---- Language choice -------------------------------------------------------

TEST(CGetGlossStringSelectLanguage, MapsTheSystemLanguageToATableColumn) {
    // Each row pairs a system language id with the column code SelectLanguage must return; the
    // last eight rows show that any id without its own row falls back to "ENU".
    const struct {
        uint16_t langId;
        const char* code;
    } cases[] = {
        {0x0411, "JPN"},
        {0x0409, "ENU"},
        {0x0809, "ENU"},
        {0x0C09, "ENU"},
        {0x0407, "DEU"},
        {0x0807, "DEU"},
        {0x040C, "FRA"},
        {0x0C0C, "FRA"},
        {0x0410, "ITA"},
        {0x0810, "ITA"},
        {0x040A, "ESP"},
        {0x0C0A, "ESP"},
        {0x0412, "KOR"},
        {0x0419, "RUS"},
        {0x0404, "CHT"},
        {0x0804, "CHS"},
        // Other Chinese variants match no row, whatever their script.
        {0x0C04, "ENU"},
        {0x1004, "ENU"},
        {0x1404, "ENU"},
        {0x7C04, "ENU"},
        // Languages the table lacks.
        {0x0413, "ENU"},
        {0x0416, "ENU"},
        {0x0000, "ENU"},
        {0xFFFF, "ENU"},
    };
    // The id is printed in hex on failure, so the failing row can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(c.code, CGetGlossString::SelectLanguage(c.langId)) << std::hex << c.langId;
}

// ---- Against a fake library --------------------------------------------------

struct FakeGlossary {
    // Codes passed to the fake init, in call order; a successful Load is expected to add exactly
    // one.
    std::vector<std::string> initCodes;
    // Count of fake exit calls; checked to be zero while the library is loaded and one after
    // destruction.
    int exits = 0;
    // Sizes and ids of each string request, in call order; the fake-library test expects a single
    // 512-byte request.
    std::vector<int> requestedSizes;
    std::vector<unsigned int> requestedIds;
    // Stays true only if every byte of every buffer handed in was zero, so it shows that the
    // caller clears the buffer before each call.
    bool bufferWasZeroed = true;
    // Copied with strcpy into the caller's buffer, so it must stay shorter than the 512 bytes
    // requested.
    std::string text = "text";
    // When set, the fake fills the whole buffer with 'x' and writes no terminator, so the caller
    // has to cut the result itself.
    bool fillWithoutTerminator = false;
};
// Global because the entry points are plain function pointers with no context argument; SetUp
// replaces it with a fresh value for each test.
FakeGlossary g_fake;

// Records the code and returns 1, which the tests treat as a successful init.
int FakeInit(const char* code) {
    g_fake.initCodes.emplace_back(code);
    return 1;
}

void FakeExit() { ++g_fake.exits; }

// Records the id and size, checks that the buffer is zeroed, then writes either the text with its
// terminator or size bytes without one, and returns the count written.
int FakeGetStringA(unsigned int id, char* buffer, int size) {
    g_fake.requestedIds.push_back(id);
    g_fake.requestedSizes.push_back(size);
    // The &= keeps any earlier false, so a single dirty buffer anywhere in a test fails the check.
    for (int i = 0; i < size; ++i) g_fake.bufferWasZeroed &= buffer[i] == 0;
    if (g_fake.fillWithoutTerminator) {
        std::memset(buffer, 'x', static_cast<size_t>(size));
        return size;
    }
    std::strcpy(buffer, g_fake.text.c_str());
    return static_cast<int>(g_fake.text.size());
}

// The fake loader registers the library under this exact string and reports unloads by it, so Load
// must be given the same text.
constexpr const char* kLibraryPath = "C:\\Temp\\KesGloss.dll";

class CGetGlossStringFakeTest : public ::testing::Test {
protected:
    // Resets the shared fake state; AMissingEntryPointLeavesEveryTextEmpty also calls it by hand
    // between rows.
    void SetUp() override { g_fake = FakeGlossary{}; }

    void AddLibrary(bool withInit = true, bool withExit = true, bool withGetString = true) {
        AddLibraryTo(loader, withInit, withExit, withGetString);
    }

    // Static so that a test can fill a loader of its own; each false flag leaves one exported name
    // out of the symbol map, so Load meets a library that lacks that entry point.
    static void AddLibraryTo(kfw::FakeLibraryLoader& target, bool withInit, bool withExit, bool withGetString) {
        kfw::FakeLibraryLoader::LibraryContents contents;
        if (withInit)
            contents.symbols["KesGlossInit"] = reinterpret_cast<void*>(&FakeInit);
        if (withExit)
            contents.symbols["KesGlossExit"] = reinterpret_cast<void*>(&FakeExit);
        if (withGetString)
            contents.symbols["KesGetStringA"] = reinterpret_cast<void*>(&FakeGetStringA);
        target.AddLibrary(kLibraryPath, contents);
    }

    kfw::FakeLibraryLoader loader;
    kfw::FakeSystemInfo system;
};

TEST_F(CGetGlossStringFakeTest, OpensTheGlossaryInTheSystemLanguageAndClosesItAtTheEnd) {
    AddLibrary();
    // Per the language table above, 0x0807 maps to "DEU", so init must receive that code.
    system.SetLangId(0x0807);
    {
        // The block scope lets the test check that exit and unload happen at destruction and not
        // earlier.
        CGetGlossString gloss(loader, system);
        ASSERT_TRUE(gloss.Load(kLibraryPath));
        EXPECT_EQ(std::vector<std::string>{"DEU"}, g_fake.initCodes);
        g_fake.text = "Firmware";
        EXPECT_EQ("Firmware", gloss.GetString(10000));
        EXPECT_EQ(std::vector<unsigned int>{10000}, g_fake.requestedIds);
        EXPECT_EQ(std::vector<int>{512}, g_fake.requestedSizes);
        EXPECT_TRUE(g_fake.bufferWasZeroed);
        EXPECT_EQ(0, g_fake.exits);
        EXPECT_EQ(1, loader.LoadedCount());
    }
    EXPECT_EQ(1, g_fake.exits);
    EXPECT_EQ(0, loader.LoadedCount());
    EXPECT_EQ(std::vector<std::string>{kLibraryPath}, loader.Unloads());
}

TEST_F(CGetGlossStringFakeTest, AnUnterminatedAnswerIsCutAtTheBuffer) {
    AddLibrary();
    CGetGlossString gloss(loader, system);
    ASSERT_TRUE(gloss.Load(kLibraryPath));
    g_fake.fillWithoutTerminator = true;
    // The fake writes 512 'x' bytes with no terminator, and only 511 come back: the caller keeps
    // the last byte of the buffer for the terminator.
    EXPECT_EQ(std::string(511, 'x'), gloss.GetString(1));
}

TEST_F(CGetGlossStringFakeTest, WithoutTheLibraryEveryTextIsEmpty) {
    AddLibrary();
    // The library is registered, but loading it fails, so Load returns false and no entry point is
    // ever called.
    loader.FailLoad(kLibraryPath);
    CGetGlossString gloss(loader, system);
    EXPECT_FALSE(gloss.Load(kLibraryPath));
    EXPECT_EQ("", gloss.GetString(10000));
    EXPECT_TRUE(g_fake.requestedIds.empty());

    // GetString with no Load at all must also answer an empty string.
    CGetGlossString neverLoaded(loader, system);
    EXPECT_EQ("", neverLoaded.GetString(10000));
}

TEST_F(CGetGlossStringFakeTest, AMissingEntryPointLeavesEveryTextEmpty) {
    // Each row leaves out one symbol; exitsAtDestruction is 1 whenever exit was resolved, even
    // though init never ran, so the destructor is expected to call any exit it found.
    const struct {
        bool init, exit, getString;
        int exitsAtDestruction;
    } cases[] = {
        {false, true, true, 1}, // exit was resolved, so it is called
        {true, false, true, 0},
        {true, true, false, 1},
    };
    for (const auto& c : cases) {
        // Called by hand because the fixture resets the fake only once per test, not once per row.
        SetUp();
        // A separate loader for each row, so the library from the previous row does not linger.
        kfw::FakeLibraryLoader partial;
        AddLibraryTo(partial, c.init, c.exit, c.getString);
        {
            CGetGlossString gloss(partial, system);
            EXPECT_FALSE(gloss.Load(kLibraryPath));
            EXPECT_EQ("", gloss.GetString(10000));
            EXPECT_TRUE(g_fake.initCodes.empty());
            EXPECT_TRUE(g_fake.requestedIds.empty());
            // A failed symbol lookup does not unload the library; only destruction does, as the
            // check after the block shows.
            EXPECT_EQ(1, partial.LoadedCount()) << "stays loaded until destruction";
        }
        EXPECT_EQ(c.exitsAtDestruction, g_fake.exits);
        EXPECT_EQ(0, partial.LoadedCount());
    }
}

// ---- Against the built library and the shipped table ------------------------

class CGetGlossStringLibraryTest : public ::testing::Test {
protected:
    // Copies the built library and the table side by side into a private folder; the test that
    // deletes the table shows the library looks for it next to itself. The Unix path is then
    // written as a path on drive C:.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kfw-gloss-ui-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer
        // and the result is then kept as the folder.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        m_folder = pattern;
        std::filesystem::copy_file(KESGLOSS_LIBRARY, m_folder / "KesGloss.dll");
        std::filesystem::copy_file(KFW_GLOSSARY_TABLE, m_folder / "Glossaries.txt");
        // C: is the root filesystem.
        m_dosPath = "C:";
        // For example, /tmp/kfw-gloss-ui-ab12cd/KesGloss.dll becomes
        // C:\tmp\kfw-gloss-ui-ab12cd\KesGloss.dll.
        for (char c : (m_folder / "KesGloss.dll").string()) m_dosPath += c == '/' ? '\\' : c;
    }

    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::filesystem::path m_folder;
    std::string m_dosPath;
    kfw::DriveTable drives;
    // Each member is built from the one declared before it, and members are initialised in
    // declaration order, so these lines must keep their order.
    kfw::LinuxFileSystem files{drives};
    kfw::LinuxLibraryLoader loader{files};
    kfw::FakeSystemInfo system;
};

TEST_F(CGetGlossStringLibraryTest, ReadsTheShippedTextsInTheSystemLanguage) {
    system.SetLangId(0x0809);
    CGetGlossString english(loader, system);
    ASSERT_TRUE(english.Load(m_dosPath));
    EXPECT_EQ("Firmware Update Program", english.GetString(10000));
    EXPECT_EQ("\"The %s connection is detected. \n\nCurrent firmware version\t\t%s\n New Firmware "
              "version\t\t%s\n\nThe firmware will be updated.\n\n If it is OK, press the [%s] "
              "button.\"",
              english.GetString(11002));
    EXPECT_EQ("&Start", english.GetString(11011));
    // These ids give no English text from the shipped table, so an empty string is the expected
    // answer.
    EXPECT_EQ("", english.GetString(12004));
    EXPECT_EQ("", english.GetString(11006));
    // 65536 + 10000 gives the same text as 10000, so only the low 16 bits of the id select the
    // entry.
    EXPECT_EQ("Firmware Update Program", english.GetString(65536 + 10000));
}

TEST_F(CGetGlossStringLibraryTest, EveryLanguageHasEveryTextTheUpdaterShows) {
    // The ids the updater shows; every language column must have a non-empty text for each of
    // them.
    const unsigned int usedIds[] = {10000, 11001, 11002, 11003, 11005, 11010, 11011, 11012, 11013, 11014,
                                    11015, 11030, 11031, 11032, 11033, 11050, 11051, 11052, 11053, 12002,
                                    12005, 13001, 13002, 13006, 13015, 13016, 13017, 13018};
    const uint16_t languages[] = {0x0411, 0x0409, 0x0407, 0x040C, 0x0410, 0x040A, 0x0404, 0x0804, 0x0412, 0x0419};
    std::string englishTitle;
    for (uint16_t langId : languages) {
        system.SetLangId(langId);
        CGetGlossString gloss(loader, system);
        ASSERT_TRUE(gloss.Load(m_dosPath));
        for (unsigned int id : usedIds)
            EXPECT_NE("", gloss.GetString(id)) << std::hex << langId << std::dec << " " << id;
        // Only the Japanese progress display has a first status text.
        EXPECT_EQ(langId == 0x0411, !gloss.GetString(12004).empty()) << std::hex << langId;
        // 0x0409 is second in the list, so every language after it has its title compared with the
        // English one; this shows that a different column is really read. The first language is
        // not compared.
        if (langId == 0x0409) {
            englishTitle = gloss.GetString(10000);
        } else if (!englishTitle.empty()) {
            EXPECT_NE(englishTitle, gloss.GetString(10000)) << std::hex << langId;
        }
    }
}

TEST_F(CGetGlossStringLibraryTest, WithoutTheTableFileTheTextsAreEmpty) {
    // With the table gone the library still loads, but every lookup yields an empty string.
    std::filesystem::remove(m_folder / "Glossaries.txt");
    CGetGlossString gloss(loader, system);
    ASSERT_TRUE(gloss.Load(m_dosPath));
    EXPECT_EQ("", gloss.GetString(10000));
    EXPECT_EQ("", gloss.GetString(13017));
}

TEST_F(CGetGlossStringLibraryTest, AFileThatIsNoLibraryFailsToLoad) {
    // Cut to 100 bytes, the file can no longer be loaded, so Load must fail and GetString fall
    // back to empty.
    std::filesystem::resize_file(m_folder / "KesGloss.dll", 100);
    CGetGlossString gloss(loader, system);
    EXPECT_FALSE(gloss.Load(m_dosPath));
    EXPECT_EQ("", gloss.GetString(10000));
}

} // namespace
