/*
 * Drives ConsoleProgressView against a pseudo-terminal and a pipe and checks the text each gets.
 * On a terminal the status, bar and percent share one line, redrawn in place, and an error ends
 * that line and consumes one confirmation line. On a pipe there are plain lines, one per new
 * status and one per tenth of the bar. Two more tests check ConsoleEventLoop's posts across
 * threads and from inside the handler.
 */
#include "platform/console/ConsoleEventLoop.h"
#include "platform/console/ConsoleProgressView.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace kfw {
namespace {

// Everything readable on `fd` until `until` has shown up (or a second of
// silence on the descriptor).
std::string Drain(int fd, const std::string& until = {}) {
    std::string out;
    for (;;) {
        if (!until.empty() && out.find(until) != std::string::npos)
            return out;
        pollfd p{fd, POLLIN, 0};
        // With no `until` the poll timeout is 0, so it returns once nothing more is ready; with
        // one it waits up to a second for each read.
        if (::poll(&p, 1, until.empty() ? 0 : 1000) <= 0)
            return out;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The next search starts one past the last hit, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class ConsoleProgressTerminal : public ::testing::Test {
protected:
    // openpty gives a connected pair: the view writes to the slave side, and the test reads from
    // the master what a terminal would show.
    void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    int master = -1;
    int slave = -1;
};

TEST_F(ConsoleProgressTerminal, RedrawsOneLineInPlace) {
    ConsoleProgressView::Options options;
    options.outputFd = slave;
    // With ten cells, 45 percent fills four, so the bar expected below is "[####------]".
    options.barWidth = 10;
    ConsoleProgressView view(options);
    ASSERT_TRUE(view.IsTerminal());

    view.Create();
    view.SetCaption("Update");
    view.Show();
    view.SetStatusText("Copying files.\nPlease wait.");
    view.SetBarPosition(45);
    view.SetPercentText("45%");
    const std::string copying = Drain(master, "45%");
    EXPECT_NE(copying.find("Update"), std::string::npos);
    // The status text's two lines are joined by a space, and "\x1b[K" erases whatever a longer
    // earlier line left to the right.
    EXPECT_NE(copying.find("\rCopying files. Please wait. [####------] 45%\x1b[K"), std::string::npos) << copying;
    // Redrawn in place: the status line never ends in a line break.
    EXPECT_EQ(Count(copying, "45%\r\n"), 0u);

    view.SetStatusText("Updating");
    view.SetPercentText("");
    view.SetMarquee(true);
    const std::string updating = Drain(master, "| Updating [");
    EXPECT_NE(updating.find("| Updating ["), std::string::npos) << updating;
    view.SetMarquee(false);

    view.SetBarPosition(100);
    view.Destroy();
    // Destroy with the bar at 100 ends the status line with "\r\n", so the full bar stays on
    // screen after the view is gone.
    const std::string done = Drain(master, "]\x1b[K\r\n");
    EXPECT_NE(done.find("Updating [##########]\x1b[K\r\n"), std::string::npos) << done;
}

TEST_F(ConsoleProgressTerminal, ErrorLeavesTheStatusLineAndWaitsForEnter) {
    int confirm[2];
    ASSERT_EQ(::pipe(confirm), 0);
    // The confirming Enter is written before ShowError runs, so the view finds it ready and the
    // test does not block.
    ASSERT_EQ(::write(confirm[1], "\n", 1), 1);

    ConsoleProgressView::Options options;
    options.outputFd = slave;
    options.confirmFd = confirm[0];
    ConsoleProgressView view(options);
    view.Create();
    view.Show();
    view.SetStatusText("Copying");
    view.ShowError("kestrel-fwup", "No disk space.\nPlease delete some files and try again.");

    const std::string out = Drain(master, "Press Enter");
    // The error starts on a fresh line after the status line, and its own two lines are joined by
    // a space.
    EXPECT_NE(out.find("\r\nkestrel-fwup: No disk space. Please delete some files and try again.\r\n"),
              std::string::npos)
        << out;
    // The confirmation line was consumed.
    pollfd p{confirm[0], POLLIN, 0};
    // A poll with timeout 0 that returns 0 means no byte is left, so the view read the newline.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(confirm[0]);
    ::close(confirm[1]);
}

TEST(ConsoleProgressPlain, PrintsALinePerStatusAndPerTenPercent) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    {
        ConsoleProgressView::Options options;
        options.outputFd = out[1];
        ConsoleProgressView view(options);
        // A pipe is no terminal, so the view prints plain lines with no "\r" and no escape
        // sequences.
        ASSERT_FALSE(view.IsTerminal());
        view.Create();
        view.SetCaption("Update");
        view.Show();
        view.SetStatusText("Copying");
        view.SetStatusText("Copying"); // unchanged: no second line
        // 101 positions give eleven lines, at 0, 10 and so on up to 100; the steps in between
        // print nothing.
        for (int percent = 0; percent <= 100; ++percent) {
            view.SetBarPosition(percent);
            view.SetPercentText(std::to_string(percent) + "%");
        }
        // A bar that starts again lower (copy to a second volume) reports again.
        view.SetBarPosition(30);
        view.SetStatusText("Updating");
        view.SetMarquee(true);
        view.SetMarquee(false);
        view.ShowError("app", "Update failed.");
        view.Destroy();
    }
    // The view was destroyed in the block above, so all its output is already in the pipe, and
    // Drain without `until` takes only what is ready.
    const std::string text = Drain(out[0]);
    ::close(out[0]);
    ::close(out[1]);

    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::string expected = "Update\nCopying\n";
    for (int step = 0; step <= 100; step += 10) expected += "  " + std::to_string(step) + "%\n";
    // The marquee toggles print nothing in this mode, and the error is one line with caption and
    // colon.
    expected += "  30%\nUpdating\napp: Update failed.\n";
    EXPECT_EQ(text, expected);
}

TEST(ConsoleEventLoop, DeliversPostsFromOtherThreadsInOrderUntilQuit) {
    ConsoleEventLoop loop;
    std::thread poster([&loop] {
        for (uint32_t i = 1; i <= 100; ++i) loop.Post(0x464, i, -static_cast<intptr_t>(i));
        loop.Post(0x999, 7, 0);
        loop.Post(0x464, 1000, 0); // after the quit request: never handled
    });

    std::vector<WindowMessage> seen;
    const int result = loop.Run([&](const WindowMessage& message) {
        seen.push_back(message);
        if (message.message == 0x999)
            loop.Quit(static_cast<int>(message.wParam));
    });
    poster.join();

    EXPECT_EQ(result, 7);
    // 101 messages: the hundred posts and the quit message itself, which the handler still sees.
    ASSERT_EQ(seen.size(), 101u);
    for (uint32_t i = 1; i <= 100; ++i) {
        EXPECT_EQ(seen[i - 1].wParam, i);
        EXPECT_EQ(seen[i - 1].lParam, -static_cast<intptr_t>(i));
    }
    // Posts to a loop that has ended are dropped.
    loop.Post(0x464, 1, 0);
    EXPECT_EQ(loop.Pending(), 0u);
}

TEST(ConsoleEventLoop, HandlerCanPostToItsOwnLoop) {
    ConsoleEventLoop loop;
    loop.Post(1, 0, 0);
    std::vector<uint32_t> order;
    loop.Run([&](const WindowMessage& message) {
        order.push_back(message.message);
        // A post from inside the handler queues behind the current message, so 2 is handled after
        // 1 and ends the loop.
        if (message.message == 1)
            loop.Post(2, 0, 0);
        else
            loop.Quit(0);
    });
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

} // namespace
} // namespace kfw
