/*
 * Checks SafePath against real folders. FindRearrangeable must flag a path, judged for uid 0, that
 * another user could swap or rename a part of: a loose mode, a foreign owner, a foreign parent or
 * a symlink to such a folder. OpenBeneath must open only plain, single-name steps below a
 * directory descriptor. It must behave the same through openat2 and through the step-by-step walk.
 */
#include "platform/linux/SafePath.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kfw {
namespace {

using test::TempDir;

TEST(SafePath, FoldersOthersCouldRearrangeAreFound) {
    // Handing a folder to another uid with chown needs root, so the test skips otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand folders to another user";
    }
    TempDir temp;
    auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = temp / name;
        // Created 0700 and then chmod'ed, because mkdir's mode is narrowed by the umask while
        // chmod sets it exactly.
        mkdir(path.c_str(), 0700);
        chmod(path.c_str(), mode);
        chown(path.c_str(), owner, owner);
        return path;
    };
    struct Case {
        const char* name;
        std::function<std::string()> make;
        bool rearrangeable;
    };
    const Case cases[] = {
        {"root's, open to read", [&] { return folder("plain", 0755, 0); }, false},
        {"open to all with the sticky bit", [&] { return folder("sticky", 01777, 0); }, false},
        {"open to all without it", [&] { return folder("open", 0777, 0); }, true},
        {"writable by the group", [&] { return folder("group", 0775, 0); }, true},
        {"another user's", [&] { return folder("theirs", 0700, 65534); }, true},
        {"below another user's", [&] { return folder("theirs2", 0755, 65534) + "/sub"; }, true},
        {"a link of root's to an open folder",
         [&] {
             const std::string link = temp / "link";
             symlink(folder("target", 0777, 0).c_str(), link.c_str());
             return link;
         },
         true},
        {"a link of root's to root's folder",
         [&] {
             const std::string link = temp / "link2";
             symlink(folder("target2", 0755, 0).c_str(), link.c_str());
             return link;
         },
         false},
    };
    for (const Case& c : cases) {
        const std::string path = c.make();
        mkdir(path.c_str(), 0700); // for "below": the folder itself is fine
        // Every folder the cases count as fine is owned by root, the uid passed here.
        EXPECT_EQ(SafePath::FindRearrangeable(path, 0).has_value(), c.rearrangeable) << c.name;
    }
    // A relative path is reported as well. /tmp lets others create entries, while the mkdtemp
    // folder, mode 0700, does not.
    EXPECT_TRUE(SafePath::FindRearrangeable("relative/path", 0));
    EXPECT_TRUE(SafePath::OthersMayCreateIn("/tmp"));
    EXPECT_FALSE(SafePath::OthersMayCreateIn(temp.Path()));
}

TEST(SafePath, OpenBeneathRefusesLinksAndClimbing) {
    TempDir temp;
    mkdir((temp / "a").c_str(), 0700);
    mkdir((temp / "a/b").c_str(), 0700);
    test::WriteText(temp / "a/b/f", "x");
    // link points at folder a and flink at f beside it. Both targets lie below base, yet each
    // symlink must still be refused.
    symlink((temp / "a").c_str(), (temp / "link").c_str());
    symlink("f", (temp / "a/b/flink").c_str());
    // An O_PATH descriptor serves only as the anchor for the *at calls made below it.
    const int base = open(temp.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    // Each check runs once through openat2 and once through the fallback walk, so both routes must
    // give the same answers.
    for (bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "walk");
        const int good = SafePath::OpenBeneath(base, {"a", "b", "f"}, O_RDONLY, 0, openat2);
        EXPECT_GE(good, 0);
        close(good);
        EXPECT_LT(SafePath::OpenBeneath(base, {"link", "b", "f"}, O_RDONLY, 0, openat2), 0);
        EXPECT_LT(SafePath::OpenBeneath(base, {"a", "b", "flink"}, O_RDONLY, 0, openat2), 0);
        // Climbing with .. is refused even though this path would end back inside base.
        EXPECT_LT(SafePath::OpenBeneath(base, {"a", "..", "a", "b", "f"}, O_RDONLY, 0, openat2), 0);
        // A slash inside one name is refused: every step must be a single plain name.
        EXPECT_LT(SafePath::OpenBeneath(base, {"a/b", "f"}, O_RDONLY, 0, openat2), 0);
        // Succeeds although new does not exist yet, since only the names before it need to exist.
        const int parent = SafePath::OpenParentBeneath(base, {"a", "b", "new"}, openat2);
        EXPECT_GE(parent, 0);
        close(parent);
    }
    close(base);
}

} // namespace
} // namespace kfw
