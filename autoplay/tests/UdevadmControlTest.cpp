/*
 * Checks that ReloadRules answers true only when the named program starts and exits successfully.
 */
#include "autoplay/linux/UdevadmControl.h"

#include <gtest/gtest.h>

namespace {

TEST(UdevadmControl, AnswersWhetherTheProgramRanAndSucceeded) {
    EXPECT_TRUE(UdevadmControl("true").ReloadRules());
    EXPECT_FALSE(UdevadmControl("false").ReloadRules());
    // A program that cannot be found also yields false.
    EXPECT_FALSE(UdevadmControl("kfw-no-such-udevadm").ReloadRules()) << "a machine without udevadm";
}

} // namespace
