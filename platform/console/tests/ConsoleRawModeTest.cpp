#include "platform/console/ConsoleRawMode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kfw {
namespace {

class ConsoleRawModeTerminal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    tcflag_t LocalFlags() const {
        termios now{};
        EXPECT_EQ(::tcgetattr(slave, &now), 0);
        return now.c_lflag;
    }
    int master = -1;
    int slave = -1;
};

TEST_F(ConsoleRawModeTerminal, SingleKeysWhileItLivesThenTheOldSettings) {
    const tcflag_t before = LocalFlags();
    ASSERT_NE(before & ICANON, 0u);
    {
        ConsoleRawMode raw(slave);
        EXPECT_TRUE(raw.Active());
        const tcflag_t during = LocalFlags();
        EXPECT_EQ(during & (ICANON | ECHO | ISIG), 0u);
        // A key is readable at once, without Enter and without echo.
        ASSERT_EQ(::write(master, "s", 1), 1);
        char key = 0;
        EXPECT_EQ(::read(slave, &key, 1), 1);
        EXPECT_EQ(key, 's');
        ConsoleRawMode second(slave);
        EXPECT_FALSE(second.Active()) << "one at a time";
    }
    EXPECT_EQ(LocalFlags(), before);
}

TEST_F(ConsoleRawModeTerminal, SettingsComeBackWhenASignalOrExitEndsTheProcess) {
    const tcflag_t before = LocalFlags();
    struct Case {
        const char* name;
        int signal; // 0: exit() without unwinding
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}, Case{"exit", 0}}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* raw = new ConsoleRawMode(slave); // never destroyed
            if (!raw->Active())
                ::_exit(90);
            if (c.signal != 0)
                ::raise(c.signal);
            else
                std::exit(7);
            ::_exit(91);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << " status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.name << " status " << status;
        }
        EXPECT_EQ(LocalFlags(), before) << c.name;
    }
}

TEST_F(ConsoleRawModeTerminal, AStoppedProcessLeavesTheTerminalAsItWasAndGetsSingleKeysBack) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds signals back until its own safe points: the stop
    // that the raw mode's handler raises again never lands in the child.
    GTEST_SKIP() << "stop signals raised in a handler do not land under ThreadSanitizer";
#endif
    const tcflag_t before = LocalFlags();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own whose parent is in another group of the same
        // session: the kernel ignores stop signals in an orphaned group, as
        // the test's own group is when CI runs it without a terminal.
        ::setpgid(0, 0);
        char back = 'c';
        {
            ConsoleRawMode raw(slave);
            ::raise(SIGTSTP); // stops here until continued
            termios now{};
            ::tcgetattr(slave, &now);
            back = (now.c_lflag & ICANON) == 0 ? 'r' : 'c';
        }
        ::_exit(::write(report[1], &back, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(LocalFlags(), before);
    ::kill(child, SIGCONT);
    char back = 0;
    EXPECT_EQ(::read(report[0], &back, 1), 1);
    EXPECT_EQ(back, 'r');
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(LocalFlags(), before);
    ::close(report[0]);
    ::close(report[1]);
}

TEST(ConsoleRawModePipe, DoesNothingOnADescriptorThatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ConsoleRawMode raw(fds[0]);
    EXPECT_FALSE(raw.Active());
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace kfw
