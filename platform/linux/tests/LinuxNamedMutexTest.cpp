/*
 * Checks the Linux named-mutex factory, which backs each name with a lock file in a lock folder.
 * While one handle for a name is open, any other Create for that name gets no handle and
 * alreadyExisted. This holds in the same process, through another factory, or from another
 * process. Resetting the handle, or killing the holder, frees the name. Further tests cover how
 * names become file names, how unsafe or linked folders are refused, how the folder is picked from
 * the runtime directory and user id, and how real failures differ from a held name. Each test gets
 * a fresh temporary folder whose "locks" subfolder is the lock folder.
 */
#include "platform/linux/LinuxNamedMutexFactory.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kfw {
namespace {

using test::TempDir;
using test::WriteText;

class LinuxNamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_temp.Path().empty()); }
    std::string LockDir() const { return m_temp / "locks"; }

    // Runs `name` creation in a child process; returns 0 when it got the
    // handle, 1 when the name already existed, 2 on failure.
    int CreateInChild(const std::string& name) {
        // The child builds its own factory, so the attempt comes from a separate process. _exit
        // ends it without running the parent's destructors or the test framework's teardown.
        const pid_t child = fork();
        if (child == 0) {
            LinuxNamedMutexFactory factory(LockDir());
            const NamedMutexResult result = factory.Create(name);
            _exit(result.handle ? 0 : (result.alreadyExisted ? 1 : 2));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // -1 means the child did not exit normally, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir m_temp;
};

TEST_F(LinuxNamedMutexTest, SecondCreateInSameProcessSeesTheName) {
    LinuxNamedMutexFactory factory(LockDir());
    NamedMutexResult first = factory.Create("KESTREL-AUDIO-FWUPTOOL");
    ASSERT_TRUE(first.handle);
    EXPECT_FALSE(first.alreadyExisted);

    // Even through another factory: the lock is per open file description.
    LinuxNamedMutexFactory other(LockDir());
    const NamedMutexResult second = other.Create("KESTREL-AUDIO-FWUPTOOL");
    EXPECT_FALSE(second.handle);
    EXPECT_TRUE(second.alreadyExisted);

    // Another name is independent.
    EXPECT_TRUE(factory.Create("VX9_API_MUTEX").handle);

    // Closing the only handle releases the lock, so the next Create takes the name as new.
    first.handle.reset();
    const NamedMutexResult third = factory.Create("KESTREL-AUDIO-FWUPTOOL");
    EXPECT_TRUE(third.handle);
    EXPECT_FALSE(third.alreadyExisted);
}

TEST_F(LinuxNamedMutexTest, OtherProcessSeesTheNameUntilTheHandleCloses) {
    LinuxNamedMutexFactory factory(LockDir());
    NamedMutexResult held = factory.Create("VX9_API_MUTEX");
    ASSERT_TRUE(held.handle);
    // Exit code 1 means the child saw the name as held.
    EXPECT_EQ(CreateInChild("VX9_API_MUTEX"), 1);
    held.handle.reset();
    EXPECT_EQ(CreateInChild("VX9_API_MUTEX"), 0);
}

TEST_F(LinuxNamedMutexTest, NameIsFreeOnceTheHolderIsKilled) {
    // The child writes one byte once Create has returned, so the parent never checks before the
    // lock is actually held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        LinuxNamedMutexFactory factory(LockDir());
        const NamedMutexResult result = factory.Create("KESTREL-DICTATION");
        const char answer = result.handle ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // The child holds the lock until SIGKILL, so the release must come from the kernel closing
        // its files, not from any cleanup code.
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');

    LinuxNamedMutexFactory factory(LockDir());
    EXPECT_TRUE(factory.Create("KESTREL-DICTATION").alreadyExisted);

    kill(child, SIGKILL);
    // Reaping the child ensures it is gone before the name is tried again.
    waitpid(child, nullptr, 0);
    const NamedMutexResult after = factory.Create("KESTREL-DICTATION");
    EXPECT_TRUE(after.handle);
    EXPECT_FALSE(after.alreadyExisted);
}

TEST_F(LinuxNamedMutexTest, NamesCannotLeaveTheLockFolder) {
    LinuxNamedMutexFactory factory(LockDir());
    // The names include separators, dot names, an absolute path, a backslash, a literal escape
    // sequence and a space. Each must still land inside the lock folder.
    const char* names[] = {"../escape", "a/b", "Global\\x", "..", ".", "/etc/passwd", "a%2Fb", "sp ace"};
    std::vector<std::unique_ptr<INamedMutex>> handles;
    for (const char* name : names) {
        NamedMutexResult result = factory.Create(name);
        // Distinct names never collide, even when they escape to similar files.
        ASSERT_TRUE(result.handle) << name;
        handles.push_back(std::move(result.handle));
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LockDir())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    // One regular file per name means that "a/b" and the literal "a%2Fb" must map to different
    // files.
    EXPECT_EQ(files, std::size(names));
    EXPECT_FALSE(std::filesystem::exists(m_temp / "escape.lock"));
    EXPECT_EQ(LinuxNamedMutexFactory::LockFileName("a/b"), "a%2Fb.lock");
    // A 300-character name has no lock file name at all.
    EXPECT_EQ(LinuxNamedMutexFactory::LockFileName(std::string(300, 'x')), std::nullopt);
}

TEST_F(LinuxNamedMutexTest, UnsafeLockFolderIsRefused) {
    // Open to others: someone else could plant or hold the lock files.
    ASSERT_EQ(mkdir(LockDir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(LockDir().c_str(), 0777), 0);
    LinuxNamedMutexFactory open(LockDir());
    NamedMutexResult result = open.Create("VX9_API_MUTEX");
    EXPECT_FALSE(result.handle);
    EXPECT_FALSE(result.alreadyExisted);

    // A link to a private folder is refused as well.
    const std::string privateDir = m_temp / "private";
    ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
    const std::string link = m_temp / "link";
    ASSERT_EQ(symlink(privateDir.c_str(), link.c_str()), 0);
    LinuxNamedMutexFactory linked(link);
    EXPECT_FALSE(linked.Create("VX9_API_MUTEX").handle);
}

TEST_F(LinuxNamedMutexTest, RuntimeFolderIsUsedOnlyWhenPrivate) {
    // The rules for users other than root; root's folder is fixed.
    const uid_t uid = geteuid() == 0 ? 1000 : geteuid();
    const std::string runtime = m_temp / "run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(runtime.c_str(), uid, uid), 0);
    }
    // The runtime folder is owned by the user and has mode 0700, so the lock folder goes inside
    // it.
    EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory(runtime.c_str(), uid), runtime + "/kestrel-fwup");

    const std::string fallback = "/tmp/kestrel-fwup-locks-" + std::to_string(uid);
    // At 0755 the folder is no longer private, so the per-user folder under /tmp is chosen.
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory(runtime.c_str(), uid), fallback);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    // Someone else's runtime folder, as under sudo.
    EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory(runtime.c_str(), uid + 1),
              "/tmp/kestrel-fwup-locks-" + std::to_string(uid + 1));
    // An unset or relative runtime path also falls back to /tmp.
    EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory(nullptr, uid), fallback);
    EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory("relative/dir", uid), fallback);
}

TEST_F(LinuxNamedMutexTest, RootUsesOneMachineWideFolderWhateverTheEnvironment) {
    const std::string runtime = m_temp / "run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // For user id 0, every value, including an unset one, gives the same folder.
    for (const char* xdg : {runtime.c_str(), static_cast<const char*>(nullptr), "/run/user/1000", "relative"}) {
        EXPECT_EQ(LinuxNamedMutexFactory::ChooseDirectory(xdg, 0), "/run/kestrel-fwup") << (xdg ? xdg : "(unset)");
    }
}

TEST_F(LinuxNamedMutexTest, FailuresAreToldApartFromAHeldName) {
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // returns the lock folder
    };
    const std::string other = m_temp / "other";
    const Case cases[] = {
        {"squatted by a file",
         [&] {
             WriteText(LockDir(), "x");
             return LockDir();
         }},
        {"open folder",
         [&] {
             // The chmod is needed because the umask would otherwise stop mkdir from granting the
             // mode.
             mkdir(LockDir().c_str(), 0700);
             chmod(LockDir().c_str(), 0777);
             return LockDir();
         }},
        {"parent open to all without sticky bit",
         [&] {
             mkdir(other.c_str(), 0700);
             chmod(other.c_str(), 0777);
             // A parent open to all without the sticky bit lets others replace the "locks" folder,
             // so even a private lock folder inside it fails.
             return other + "/locks";
         }},
        {"lock file is a folder",
         [&] {
             mkdir(LockDir().c_str(), 0700);
             mkdir((LockDir() + "/KESTREL-AUDIO-FWUPTOOL.lock").c_str(), 0700);
             return LockDir();
         }},
    };
    // Leftovers are removed first so that no case inherits the previous case's folder.
    for (const Case& c : cases) {
        std::filesystem::remove_all(LockDir());
        std::filesystem::remove_all(other);
        LinuxNamedMutexFactory factory(c.prepare());
        const NamedMutexResult result = factory.Create("KESTREL-AUDIO-FWUPTOOL");
        EXPECT_TRUE(result.Failed()) << c.what;
        EXPECT_FALSE(result.failure.empty()) << c.what;
    }
    std::filesystem::remove_all(LockDir());
    LinuxNamedMutexFactory factory(LockDir());
    NamedMutexResult held = factory.Create("KESTREL-AUDIO-FWUPTOOL");
    const NamedMutexResult second = factory.Create("KESTREL-AUDIO-FWUPTOOL");
    // A held name is not a failure, and its failure text stays empty, so callers can tell "in use"
    // from "could not check".
    EXPECT_FALSE(second.Failed());
    EXPECT_TRUE(second.failure.empty());
    // A name too long to become a file name is reported as a failure, not as a held name.
    EXPECT_EQ(LinuxNamedMutexFactory(LockDir()).Create(std::string(300, 'x')).Failed(), true);
}

TEST_F(LinuxNamedMutexTest, UnnamedMutexNeverExistsAlready) {
    LinuxNamedMutexFactory factory(LockDir());
    // An empty name never excludes anyone; both calls get a handle.
    NamedMutexResult first = factory.Create("");
    NamedMutexResult second = factory.Create("");
    EXPECT_TRUE(first.handle);
    EXPECT_TRUE(second.handle);
}

} // namespace
} // namespace kfw
