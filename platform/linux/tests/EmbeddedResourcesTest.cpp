/*
 * Tests EmbeddedResources, a lookup over a table of items (type, number, data pointer, size) and a
 * table of numbered strings. The first tests check that types match exactly, that the first of two
 * items with the same number wins, that a missing entry gives an empty answer, and that null
 * tables hold nothing. The last test maps a temporary file read-only and points items into it. It
 * then reads the resident size from /proc/self/smaps to check that Release gives back the pages
 * only the released item uses, and that Load still returns the same bytes afterwards.
 */
#include "platform/linux/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const uint8_t kFirst[] = {1, 2, 3};
const uint8_t kSecond[] = {4, 5};
const uint8_t kDuplicate[] = {9};

// "BIN" 161 appears twice, with kSecond first and kDuplicate after it, which gives the first-wins
// rule something to prove.
const kfw::EmbeddedResourceItem kItems[] = {
    {"BIN", 204, kFirst, 3},
    {"BIN", 161, kSecond, 2},
    {"JPEG", 204, kSecond, 2},
    {"BIN", 161, kDuplicate, 1},
};
const kfw::EmbeddedStringItem kStrings[] = {{401, "Apprication Error(0x%08x)"}};

TEST(EmbeddedResources, FindsItemsByTypeAndNumber) {
    kfw::EmbeddedResources store(kItems, std::size(kItems), kStrings, std::size(kStrings));
    EXPECT_EQ(store.Size("BIN", 204), 3u);
    EXPECT_EQ(store.Load("BIN", 204), kFirst);
    EXPECT_EQ(store.Load("JPEG", 204), kSecond);
    // The first of two items with one number wins.
    EXPECT_EQ(store.Load("BIN", 161), kSecond);
    EXPECT_EQ(store.Size("BIN", 161), 2u);
    // Types match exactly.
    EXPECT_EQ(store.Size("bin", 204), 0u);
    EXPECT_EQ(store.Load("BI", 204), nullptr);
    EXPECT_EQ(store.Size("BIN", 205), 0u);
    EXPECT_EQ(store.Load("BIN", 205), nullptr);
    EXPECT_EQ(store.LoadString(401), "Apprication Error(0x%08x)");
    EXPECT_EQ(store.LoadString(402), "");
    // ItemCount counts table rows, duplicate included, so it is 4 even though only three (type,
    // number) pairs can be found.
    EXPECT_EQ(store.ItemCount(), 4u);
}

TEST(EmbeddedResources, EmptyTablesHoldNothing) {
    // Null tables with nonzero counts must act as empty, which shows the store never reads through
    // the null pointers.
    kfw::EmbeddedResources store(nullptr, 5, nullptr, 3);
    EXPECT_EQ(store.Size("BIN", 204), 0u);
    EXPECT_EQ(store.Load("BIN", 204), nullptr);
    EXPECT_EQ(store.LoadString(401), "");
}

// Resident kilobytes of the mapping that starts at `start`, from smaps.
long ResidentKib(const void* start) {
    // Becomes the start address in hex followed by '-', the prefix of the mapping's header line in
    // smaps; a start of 0x7f00 gives "7f00-".
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping header starts with a hex digit and has its '-' before the first blank; the
        // field lines ("Rss:", "Size:" and so on) fail this test.
        if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') && !line.empty() &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            // Field lines up to the next header belong to this mapping, so inside stays set only
            // for the header whose range begins at start.
            inside = line.rfind(wanted, 0) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            // The value is in kB; stol skips the blanks after "Rss:" and stops at " kB".
            return std::stol(line.substr(4));
        }
    }
    // -1 means no mapping starts at that address, or it had no Rss line.
    return -1;
}

TEST(EmbeddedResources, ReleasedItemsLeaveMemoryAndStillLoad) {
    // The items are read-only file pages, as the linked package's are.
    char path[] = "/tmp/kfw-embedded-XXXXXX";
    // Unlinking right away leaves the file alive only through the mapping, so it disappears at
    // munmap.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = 64 * page;
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    ASSERT_EQ(write(fd, bytes.data(), length), static_cast<ssize_t>(length));
    // Private read-only file pages can be dropped and read back from the file, so a released item
    // loses nothing.
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const uint8_t* base = static_cast<const uint8_t*>(mapped);

    // The big item shares its first and last page with small neighbours.
    const kfw::EmbeddedResourceItem items[] = {
        {"BIN", 1, base, 100},
        {"BIN", 2, base + 100, static_cast<uint32_t>(length - 200)},
        {"BIN", 3, base + length - 100, 100},
    };
    // Item 2 covers bytes 100 to length-100, so pages 1 to 62 belong to it alone, while page 0 is
    // shared with item 1 and page 63 with item 3.
    kfw::EmbeddedResources store(items, std::size(items), nullptr, 0);
    auto sum = [](const uint8_t* data, size_t size) {
        unsigned long total = 0;
        for (size_t i = 0; i < size; ++i) total += data[i];
        return total;
    };
    const unsigned long expected = sum(bytes.data() + 100, length - 200);
    // Summing all three items touches all 64 pages, so the whole mapping is resident before the
    // release.
    EXPECT_EQ(sum(store.Load("BIN", 2), store.Size("BIN", 2)), expected);
    EXPECT_EQ(sum(store.Load("BIN", 1), 100) + sum(store.Load("BIN", 3), 100),
              sum(bytes.data(), 100) + sum(bytes.data() + length - 100, 100));
    // With 4 KiB pages, 64 pages make 256 KiB.
    EXPECT_EQ(ResidentKib(mapped), static_cast<long>(length / 1024));

    // Only the pages that lie wholly inside item 2 are given back; the two edge pages stay because
    // item 1 and item 3 use them.
    store.Release("BIN", 2);
    // Only the two shared pages stay.
    EXPECT_EQ(ResidentKib(mapped), static_cast<long>(2 * page / 1024));
    // The pages fault back in from the file, so the sum still matches the original bytes.
    EXPECT_EQ(sum(store.Load("BIN", 2), store.Size("BIN", 2)), expected);
    store.Release("BIN", 99); // missing: nothing happens
    munmap(mapped, length);
}

} // namespace
