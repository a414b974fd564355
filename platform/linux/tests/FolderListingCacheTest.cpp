#include "platform/linux/FolderListingCache.h"

#include "PlatformTestSupport.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kfw {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Asks the way the file adapter does: a descriptor opened for the call.
std::optional<std::string> Find(FolderListingCache& cache, const std::string& folder, const std::string& name) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder;
    std::optional<std::string> found = cache.FindIgnoringCase(fd, name);
    close(fd);
    return found;
}

// The kept listings are what these tests look at; on a filesystem whose
// folders are read every time (a container's overlay /tmp) there are none.
bool KeepsListingsIn(const std::string& folder) {
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    for (const unsigned long type : {0xEF53UL, 0x01021994UL, 0x9123683EUL, 0x58465342UL, 0xF2F52010UL}) {
        if (static_cast<unsigned long>(info.f_type) == type) {
            return true;
        }
    }
    return false;
}

TEST(FolderListingCache, AnswersFollowChangesMadeBehindItsBack) {
    // Each case: the folder holds "Keep.bin" and "Old.bin" and has been asked
    // once (so its listing is kept); then somebody else changes it; the next
    // answer must be what a fresh read of the folder says.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> change;
        const char* asked;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a new file in another spelling", [](const std::string& f) { test::WriteText(f + "/NEW.BIN", "x"); },
         "new.bin", std::string("NEW.BIN")},
        {"a file deleted", [](const std::string& f) { fs::remove(f + "/Old.bin"); }, "OLD.BIN", std::nullopt},
        {"a file renamed out of the folder",
         [](const std::string& f) { fs::rename(f + "/Old.bin", f + "/../elsewhere.bin"); }, "old.bin", std::nullopt},
        {"a file renamed into the folder",
         [](const std::string& f) {
             test::WriteText(f + "/../Moved.BIN", "x");
             fs::rename(f + "/../Moved.BIN", f + "/Moved.BIN");
         },
         "moved.bin", std::string("Moved.BIN")},
        {"a second spelling added: the first in name order wins",
         [](const std::string& f) { test::WriteText(f + "/OLD.BIN", "x"); }, "old.bin", std::string("OLD.BIN")},
        {"the only spelling replaced by another",
         [](const std::string& f) {
             fs::remove(f + "/Old.bin");
             test::WriteText(f + "/oLD.bin", "x");
         },
         "OLD.BIN", std::string("oLD.bin")},
        {"a folder made", [](const std::string& f) { fs::create_directory(f + "/Sub"); }, "SUB", std::string("Sub")},
        {"two names swapped in one step (four moves in the notices)",
         [](const std::string& f) {
             test::WriteText(f + "/Other.BIN", "x");
             ASSERT_EQ(
                 renameat2(AT_FDCWD, (f + "/Old.bin").c_str(), AT_FDCWD, (f + "/Other.BIN").c_str(), RENAME_EXCHANGE),
                 0);
         },
         "other.bin", std::string("Other.BIN")},
        {"the folder removed and made again under its name",
         [](const std::string& f) {
             fs::remove_all(f);
             fs::create_directory(f);
             test::WriteText(f + "/Fresh.bin", "x");
         },
         "OLD.BIN", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string folder = temp / "Update";
        fs::create_directory(folder);
        test::WriteText(folder + "/Keep.bin", "k");
        test::WriteText(folder + "/Old.bin", "o");
        FolderListingCache cache;
        ASSERT_EQ(Find(cache, folder, "keep.BIN"), std::string("Keep.bin"));
        c.change(folder);
        EXPECT_EQ(Find(cache, folder, c.asked), c.expected);
        const bool kept = fs::exists(folder + "/Keep.bin");
        EXPECT_EQ(Find(cache, folder, "KEEP.bin"), kept ? std::optional<std::string>("Keep.bin") : std::nullopt);
    }
}

TEST(FolderListingCache, ReadsAFolderOnceWhileOnlyItsNoticesChangeIt) {
    TempDir temp;
    if (!KeepsListingsIn(temp.Path())) {
        GTEST_SKIP() << "folders below /tmp are read every time on this filesystem";
    }
    const std::string folder = temp / "Update";
    fs::create_directory(folder);
    FolderListingCache cache;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "KEG_" + std::to_string(i) + ".ds2";
        ASSERT_EQ(Find(cache, folder, name), std::nullopt);
        test::WriteText(folder + "/" + name, "x");
        ASSERT_EQ(Find(cache, folder, "keg_" + std::to_string(i) + ".DS2"), name);
    }
    EXPECT_EQ(cache.FolderReads(), 1u);
    EXPECT_EQ(cache.KeptListings(), 1u);

    // Dropped listings are read again when next asked, as the folder is then.
    // No watch outlives a Clear.
    cache.Clear();
    EXPECT_EQ(cache.KeptListings(), 0u);
    EXPECT_EQ(cache.Watches(), 0u);
    test::WriteText(folder + "/Late.BIN", "x");
    EXPECT_EQ(Find(cache, folder, "late.bin"), std::string("Late.BIN"));
    EXPECT_EQ(cache.FolderReads(), 2u);
}

TEST(FolderListingCache, WithoutRoomForListingsEveryQuestionReadsTheFolder) {
    TempDir temp;
    if (!KeepsListingsIn(temp.Path())) {
        GTEST_SKIP() << "folders below /tmp are read every time on this filesystem";
    }
    fs::create_directory(temp / "A");
    test::WriteText(temp / "A/One.bin", "1");
    FolderListingCache uncached(0);
    EXPECT_EQ(Find(uncached, temp / "A", "ONE.BIN"), std::string("One.bin"));
    test::WriteText(temp / "A/TWO.bin", "2");
    EXPECT_EQ(Find(uncached, temp / "A", "two.BIN"), std::string("TWO.bin"));
    EXPECT_EQ(uncached.FolderReads(), 2u);

    // Two listings kept for three folders: the least recently asked goes,
    // and its folder is read again when asked, with what it holds by then.
    FolderListingCache small(2);
    for (const char* name : {"B", "C", "D"}) {
        fs::create_directory(temp / name);
        ASSERT_EQ(Find(small, temp / name, "x"), std::nullopt);
    }
    EXPECT_EQ(small.FolderReads(), 3u);
    EXPECT_EQ(Find(small, temp / "D", "x"), std::nullopt);
    EXPECT_EQ(small.FolderReads(), 3u);
    test::WriteText(temp / "B/X", "x");
    EXPECT_EQ(Find(small, temp / "B", "x"), std::string("X"));
    EXPECT_EQ(small.FolderReads(), 4u);
}

TEST(FolderListingCache, CallersOnSeveralThreadsEachFindWhatTheyMade) {
    // Two writers make names in one folder and look each one up in another
    // spelling at once, while a third keeps dropping the listings.
    TempDir temp;
    const std::string folder = temp / "Update";
    fs::create_directory(folder);
    FolderListingCache cache;
    std::atomic<int> wrong{0};
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = prefix + std::to_string(i) + ".BIN";
            test::WriteText(folder + "/" + name, "x");
            if (Find(cache, folder, FolderListingCache::Fold(name)) != name) {
                ++wrong;
            }
        }
    };
    std::atomic<bool> done{false};
    std::thread clearer([&] {
        while (!done) {
            cache.Clear();
            std::this_thread::yield();
        }
    });
    std::thread first(writer, "First");
    std::thread second(writer, "Second");
    first.join();
    second.join();
    done = true;
    clearer.join();
    EXPECT_EQ(wrong.load(), 0);
    // Listings made while the names were being made must hold them all.
    for (const char* prefix : {"First", "Second"}) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = prefix + std::to_string(i) + ".BIN";
            EXPECT_EQ(Find(cache, folder, FolderListingCache::Fold(name)), name);
        }
    }
}

TEST(FolderListingCache, ReadingAFolderLeavesTheCallersDescriptorAsItWas) {
    // Asked twice on one descriptor, the folder is read twice in full: a read
    // through a copy of the descriptor would share (and use up) its position.
    TempDir temp;
    test::WriteText(temp / "One.bin", "1");
    const int fd = open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FolderListingCache uncached(0);
    EXPECT_EQ(uncached.FindIgnoringCase(fd, "one.BIN"), std::string("One.bin"));
    EXPECT_EQ(uncached.FindIgnoringCase(fd, "ONE.bin"), std::string("One.bin"));
    close(fd);
}

} // namespace
} // namespace kfw
