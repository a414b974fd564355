#include "platform/linux/EmbeddedResources.h"

#include <gtest/gtest.h>

namespace {

const uint8_t kFirst[] = {1, 2, 3};
const uint8_t kSecond[] = {4, 5};
const uint8_t kDuplicate[] = {9};

const kfw::EmbeddedResourceItem kItems[] = {
    {"BIN", 204, kFirst, 3},
    {"BIN", 161, kSecond, 2},
    {"JPEG", 204, kSecond, 2},
    {"BIN", 161, kDuplicate, 1},
};
const kfw::EmbeddedStringItem kStrings[] = {{401, "Apprication Error(0x%08x)"}};

TEST(EmbeddedResources, FindsItemsByTypeAndNumber)
{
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
    EXPECT_EQ(store.ItemCount(), 4u);
}

TEST(EmbeddedResources, EmptyTablesHoldNothing)
{
    kfw::EmbeddedResources store(nullptr, 5, nullptr, 3);
    EXPECT_EQ(store.Size("BIN", 204), 0u);
    EXPECT_EQ(store.Load("BIN", 204), nullptr);
    EXPECT_EQ(store.LoadString(401), "");
}

} // namespace
