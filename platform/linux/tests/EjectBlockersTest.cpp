#include "platform/linux/EjectBlockers.h"

#include <gtest/gtest.h>

#include <string>

namespace kfw {
namespace {

const std::string kProc = std::string(KFW_TEST_FIXTURES) + "/hw/proc";

TEST(EjectBlockers, ReadsTheMountTableWithEscapedBlanks) {
    const auto mounts = EjectBlockers(kProc).ReadMounts();
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/user/REC A");
    EXPECT_EQ(mounts[4].mountPoint, "/media/user/STICK/inner");
}

TEST(EjectBlockers, FindsEverythingAnUnmountWouldTripOver) {
    // The fixture's processes: 101 has a file open on "REC A", 102 works in
    // CARD, 103 maps a library from CARD2; STICK has a mount inside it.
    struct Case {
        const char* mountPoint;
        bool busy;
    } cases[] = {
        {"/media/user/REC A", true},        {"/media/user/CARD", true},
        {"/media/user/CARD2", true},        {"/media/user/STICK", true},
        {"/media/user/REC", false},         {"/media/user/CAR", false},
        {"/media/user/STICK/inner", false}, {"", false},
    };
    const EjectBlockers blockers(kProc);
    for (const Case& c : cases) EXPECT_EQ(blockers.IsBusy(c.mountPoint), c.busy) << c.mountPoint;
}

TEST(EjectBlockers, NamesTheHolder) {
    const auto holders = EjectBlockers(kProc).Find("/media/user/REC A");
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0], "pid 101: /media/user/REC A/DSS/memo.wav");
}

TEST(EjectBlockers, TheAskingProcessDoesNotCount) {
    // 101's open file is the only thing on "REC A"; 102 holds CARD.
    EXPECT_FALSE(EjectBlockers(kProc, 101).IsBusy("/media/user/REC A"));
    EXPECT_TRUE(EjectBlockers(kProc, 101).IsBusy("/media/user/CARD"));
    EXPECT_TRUE(EjectBlockers(kProc, 0).IsBusy("/media/user/REC A"));
}

} // namespace
} // namespace kfw
