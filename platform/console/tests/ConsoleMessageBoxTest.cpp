/*
 * Checks how ConsoleMessageBox formats a message as text: caption and colon first, an "error: "
 * tag for the error icon, and the text's lines each ending in a newline, with later lines
 * indented.
 */
#include "platform/console/ConsoleMessageBox.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kfw {
namespace {

TEST(ConsoleMessageBox, CaptionThenTextWithFollowingLinesIndented) {
    std::ostringstream out;
    ConsoleMessageBox box(out);
    box.Show("kestrel-fwup", "The device has been disconnected.", MessageIcon::None);
    box.Show("kestrel-fwup", "No disk space.\r\nPlease delete some files and try again. \n", MessageIcon::Error);
    // The "\r\n" and the trailing space before "\n" are both gone, and the second line's indent is
    // as wide as "kestrel-fwup: error: ".
    EXPECT_EQ(out.str(), "kestrel-fwup: The device has been disconnected.\n"
                         "kestrel-fwup: error: No disk space.\n"
                         "                     Please delete some files and try again.\n");
}

TEST(ConsoleMessageBox, EmptyCaptionAndText) {
    EXPECT_EQ(ConsoleMessageBox::Format("", "Update failed.", MessageIcon::None), "Update failed.\n");
    EXPECT_EQ(ConsoleMessageBox::Format("app", "", MessageIcon::None), "app: \n");
}

} // namespace
} // namespace kfw
