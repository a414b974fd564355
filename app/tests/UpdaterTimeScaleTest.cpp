/*
 * UpdaterTimeScale uses the given text only when its second argument is true; null text, or false,
 * gives 1.0.
 */
#include "app/LinuxPlatform.h"

#include <gtest/gtest.h>

TEST(UpdaterTimeScale, OnlyBuildsWithTestHooksShortenWaits) {
    EXPECT_DOUBLE_EQ(kfw::UpdaterTimeScale("0.01", true), 0.01);
    EXPECT_DOUBLE_EQ(kfw::UpdaterTimeScale("0", true), 0.0);
    EXPECT_DOUBLE_EQ(kfw::UpdaterTimeScale(nullptr, true), 1.0);
    EXPECT_DOUBLE_EQ(kfw::UpdaterTimeScale("0.01", false), 1.0);
    EXPECT_DOUBLE_EQ(kfw::UpdaterTimeScale("0", false), 1.0);
}
