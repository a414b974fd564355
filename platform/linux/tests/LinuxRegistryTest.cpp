/*
 * Tests a registry store kept in files under a temporary folder. Each test builds LinuxRegistry
 * instances over that folder and checks that data persists, that keys ignore case, the rules for
 * deleting keys, escaping, damaged files, special files, lock retries and folder permissions. The
 * classes-root hive is stored in classes-root.reg, and its lock is classes-root.reg.lock. Several
 * tests write, replace or lock these files directly to set up a case.
 */
#include "platform/linux/LinuxRegistry.h"

#include "platform/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfw {
namespace {

class LinuxRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and dir_
        // is copied from it afterwards.
        char pattern[] = "/tmp/kfw-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The last field is false here, so the system hives may sit in a folder the test user owns;
    // SystemHivesRequireARootOwnedFolder passes true instead.
    LinuxRegistry::Locations Here() const { return {dir_, dir_ + "/user", false}; }

    std::string dir_;
};

TEST_F(LinuxRegistryTest, ValuesSurviveANewInstanceAndKeysIgnoreCase) {
    {
        // The inner block destroys the first instance, so the second instance can only see what
        // reached the files.
        LinuxRegistry registry(Here());
        ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "AppID\\{GUID}"));
        ASSERT_TRUE(registry.SetString(RegistryHive::ClassesRoot, "AppID\\{GUID}", "RunAs", "Interactive User"));
        ASSERT_TRUE(registry.CreateKey(RegistryHive::CurrentUser, "Software\\Kestrel"));
    }
    LinuxRegistry again(Here());
    EXPECT_TRUE(again.KeyExists(RegistryHive::ClassesRoot, "AppID"));
    // The path and the value name are given in a different case than they were written, and they
    // still match.
    EXPECT_EQ(again.QueryString(RegistryHive::ClassesRoot, "appid\\{guid}", "runas"), "Interactive User");
    EXPECT_TRUE(again.KeyExists(RegistryHive::CurrentUser, "SOFTWARE\\kestrel"));
    // Hives are separate stores.
    EXPECT_FALSE(again.KeyExists(RegistryHive::LocalMachine, "AppID"));
    // An unknown value name under an existing key gives an empty optional, not an empty string.
    EXPECT_FALSE(again.QueryString(RegistryHive::ClassesRoot, "AppID\\{GUID}", "Other").has_value());
}

TEST_F(LinuxRegistryTest, DeleteRefusesKeysWithSubkeysAndRemovesValues) {
    LinuxRegistry registry(Here());
    ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "AppID\\a.exe"));
    ASSERT_TRUE(registry.SetString(RegistryHive::ClassesRoot, "AppID\\a.exe", "AppID", "x"));
    // AppID still has the subkey a.exe, so deleting it must fail.
    EXPECT_FALSE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID"));
    // A leaf key is deleted even though it holds a value, and deleting it again then fails.
    EXPECT_TRUE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID\\a.exe"));
    EXPECT_FALSE(registry.KeyExists(RegistryHive::ClassesRoot, "AppID\\a.exe"));
    EXPECT_FALSE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID\\a.exe"));
    EXPECT_TRUE(registry.DeleteKey(RegistryHive::ClassesRoot, "AppID"));
}

TEST_F(LinuxRegistryTest, SetOnMissingKeyFailsAndMalformedKeysAreRefused) {
    LinuxRegistry registry(Here());
    EXPECT_FALSE(registry.SetString(RegistryHive::ClassesRoot, "Nope", "a", "b"));
    // The cases are an empty path, a leading separator, a trailing separator and an empty middle
    // part.
    for (const char* bad : {"", "\\lead", "trail\\", "two\\\\parts"})
        EXPECT_FALSE(registry.CreateKey(RegistryHive::ClassesRoot, bad)) << bad;
}

TEST_F(LinuxRegistryTest, ValuesWithSeparatorsRoundTrip) {
    LinuxRegistry registry(Here());
    // The store's lines use tabs, newlines and %-escapes, as the damaged texts below show, so a
    // tab, newline, percent sign or backslash in a name or value must survive being escaped.
    const std::string tricky = "tab\there\nnew line 100% \\ done";
    ASSERT_TRUE(registry.CreateKey(RegistryHive::LocalMachine, "K"));
    ASSERT_TRUE(registry.SetString(RegistryHive::LocalMachine, "K", "na\tme", tricky));
    EXPECT_EQ(registry.QueryString(RegistryHive::LocalMachine, "K", "na\tme"), tricky);
}

TEST_F(LinuxRegistryTest, DamagedStoreReadsAsEmptyAndCanBeRewritten) {
    LinuxRegistry registry(Here());
    ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "AppID"));
    // None of these texts yields a readable AppID key: the header is wrong, the last line has no
    // line break, a value comes before its key, or an escape is not hex or is cut short.
    const std::string damaged[] = {
        "garbage\n",
        "kestrel-fwup registry 1\nK\tAppID",         // cut short
        "kestrel-fwup registry 1\nV\tNoKey\ta\tb\n", // value before its key
        "kestrel-fwup registry 1\nK\tbad%G1\n",      // broken escape
        "kestrel-fwup registry 1\nK\tbad%4\n",
    };
    for (const auto& text : damaged) {
        // The same instance is kept, so KeyExists returning false shows that the file is read
        // again on each query rather than cached.
        std::ofstream(dir_ + "/classes-root.reg", std::ios::trunc) << text;
        EXPECT_FALSE(registry.KeyExists(RegistryHive::ClassesRoot, "AppID")) << text;
    }
    // After damage, a write must still produce a readable store.
    EXPECT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "Fresh"));
    EXPECT_TRUE(registry.KeyExists(RegistryHive::ClassesRoot, "Fresh"));
}

TEST_F(LinuxRegistryTest, OneUnreadableLineCostsOnlyThatLine) {
    // The broken line sits between good lines, so the test shows that the lines before and after
    // it are both kept.
    std::ofstream(dir_ + "/classes-root.reg", std::ios::trunc)
        << "kestrel-fwup registry 1\nK\tAppID\nK\tAppID\\kestrel-fwup\nV\tAppID\\kestrel-fwup\tRunAs\tX\n"
           "K\tbroken%G1\nK\tKeep\nV\tKeep\tname\tvalue\n";
    LinuxRegistry registry(Here());
    EXPECT_TRUE(registry.KeyExists(RegistryHive::ClassesRoot, "Keep"));
    // This write rewrites the file and must carry over every line that was read, though not the
    // broken one.
    ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "New"));
    LinuxRegistry again(Here());
    EXPECT_EQ(again.QueryString(RegistryHive::ClassesRoot, "Keep", "name"), "value");
    EXPECT_EQ(again.QueryString(RegistryHive::ClassesRoot, "AppID\\kestrel-fwup", "RunAs"), "X");
    EXPECT_TRUE(again.KeyExists(RegistryHive::ClassesRoot, "New"));
    EXPECT_FALSE(again.KeyExists(RegistryHive::ClassesRoot, "broken%G1"));
}

TEST_F(LinuxRegistryTest, StoreThatIsNoFileNeitherBlocksNorIsWritten) {
    // A FIFO would block a plain open for reading until a writer comes.
    ASSERT_EQ(mkfifo((dir_ + "/classes-root.reg").c_str(), 0600), 0);
    // A symlink is refused even though it points to a readable regular file.
    ASSERT_EQ(symlink("/etc/hostname", (dir_ + "/local-machine.reg").c_str()), 0);
    LinuxRegistry registry(Here());
    for (RegistryHive hive : {RegistryHive::ClassesRoot, RegistryHive::LocalMachine}) {
        EXPECT_FALSE(registry.KeyExists(hive, "AppID"));
        EXPECT_FALSE(registry.CreateKey(hive, "AppID"));
    }
    struct stat info {};
    ASSERT_EQ(lstat((dir_ + "/classes-root.reg").c_str(), &info), 0);
    // lstat checks that the FIFO was not replaced by a regular file.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(LinuxRegistryTest, AHeldLockFailsTheWriteAfterBoundedTries) {
    LinuxRegistry probe(Here());
    ASSERT_TRUE(probe.CreateKey(RegistryHive::ClassesRoot, "AppID"));
    // There is no O_CREAT here, so the lock file must already exist from probe's write.
    const int holder = open((dir_ + "/classes-root.reg.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock locks belong to the open file description, so the registry's own open of the lock file
    // conflicts with this one even within the same process.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    FakeClock clock;
    // With the fake clock, the waits between retries advance ticks instead of sleeping.
    LinuxRegistry registry(Here(), &clock);
    const uint64_t before = clock.TickCount();
    EXPECT_FALSE(registry.CreateKey(RegistryHive::ClassesRoot, "Blocked"));
    // kLockTries attempts have a wait only between them, so the clock moves tries minus one waits.
    // For example, 5 tries at 100 ms each would move it by 400.
    EXPECT_EQ(clock.TickCount() - before, uint64_t{LinuxRegistry::kLockTries - 1} * LinuxRegistry::kLockRetryMs);

    flock(holder, LOCK_UN);
    // Once the lock is released, the same call succeeds.
    EXPECT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "Blocked"));
    close(holder);
}

TEST_F(LinuxRegistryTest, FolderWritableByOthersIsNotUsed) {
    LinuxRegistry registry(Here());
    ASSERT_TRUE(registry.CreateKey(RegistryHive::ClassesRoot, "AppID"));
    // With the folder writable by others, both reading and writing are refused.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    EXPECT_FALSE(registry.KeyExists(RegistryHive::ClassesRoot, "AppID"));
    EXPECT_FALSE(registry.CreateKey(RegistryHive::ClassesRoot, "Other"));
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    // Restoring 0700 brings the earlier key back, so the refusal removed nothing.
    EXPECT_TRUE(registry.KeyExists(RegistryHive::ClassesRoot, "AppID"));
}

TEST_F(LinuxRegistryTest, SystemHivesRequireARootOwnedFolder) {
    const std::string system = dir_ + "/system";
    ASSERT_EQ(mkdir(system.c_str(), 0755), 0);
    // A folder of somebody other than root must not hold the machine's hives.
    if (geteuid() == 0) {
        // Run as root, the folder is handed to another owner. Run as anyone else, the folder
        // already belongs to a user who is not root.
        ASSERT_EQ(chown(system.c_str(), 65534, 65534), 0);
    }
    LinuxRegistry registry({system, dir_ + "/user", true});
    EXPECT_FALSE(registry.CreateKey(RegistryHive::ClassesRoot, "AppID"));
    EXPECT_FALSE(registry.KeyExists(RegistryHive::ClassesRoot, "AppID"));
    // Only the system hives need the root-owned folder; the user hive still works.
    EXPECT_TRUE(registry.CreateKey(RegistryHive::CurrentUser, "Software"));
}

} // namespace
} // namespace kfw
