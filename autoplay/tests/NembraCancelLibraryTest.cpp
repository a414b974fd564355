// The built library as the updater sees it: loaded by path, four C entries.
#include "autoplay/UdevAutoPlayRule.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Entry = int (*)();

class NembraCancelLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(KFW_TEST_HOOKS)
        // GTEST_SKIP returns from SetUp, so rulesDir stays empty and TearDown returns at once.
        GTEST_SKIP() << "without test hooks the library writes its rule to /run/udev/rules.d";
#endif
        // A build with test hooks writes its udev rule here instead of into
        // /run/udev/rules.d.
        char pattern[] = "/tmp/kfw-autoplay-rules.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder. rules.d
        // inside it is not made here; the rule folder's Write creates it with mkdir when it first
        // writes.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        rulesDir = std::string(pattern) + "/rules.d";
        setenv("KFW_UDEV_RULES_DIR", rulesDir.c_str(), 1);
        // An empty registry of the test's own: no suppression setting.
        setenv("KFW_REGISTRY_DIR", pattern, 1);
        rulePath = rulesDir + "/" + UdevAutoPlayRule::kFileName;
        // Both variables are set before this dlopen. RTLD_NOW resolves every symbol at load, so a
        // missing dependency fails here and not at the first call.
        handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (rulesDir.empty()) {
            return;
        }
        if (handle) {
            dlclose(handle);
        }
        unsetenv("KFW_UDEV_RULES_DIR");
        unsetenv("KFW_AUTOPLAY_UDEV_RULE");
        unsetenv("KFW_REGISTRY_DIR");
        // Removes the whole mkdtemp folder, the registry location included, and not only rules.d.
        std::filesystem::remove_all(std::filesystem::path(rulesDir).parent_path());
    }
    bool RuleExists() const { return std::filesystem::exists(rulePath); }
    Entry Resolve(const char* name) { return reinterpret_cast<Entry>(dlsym(handle, name)); }

    void* handle = nullptr;
    std::string rulesDir;
    std::string rulePath;
};

TEST_F(NembraCancelLibraryTest, FileNameIsTheOneThePackageCarries) {
    std::string path = KFW_NEMBRA_CANCEL_DLL;
    // The path is fixed by the build; only its last component is compared.
    EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "NembraCancel.dll");
}

// Each entry takes no arguments and returns 1 on success. The sequence checks that stopping while
// idle, starting twice and starting again after a stop all return 1.
TEST_F(NembraCancelLibraryTest, EntriesKeepTheirResultsAcrossStartsAndStops) {
    Entry start = Resolve("StartAutoPlayCancel");
    Entry start2 = Resolve("StartAutoPlayCancel2");
    Entry stop = Resolve("StopAutoPlayCancel");
    Entry writeReg = Resolve("WriteRegForAutoPlayCancel");
    ASSERT_TRUE(start && start2 && stop && writeReg);

    EXPECT_EQ(stop(), 1) << "stop with nothing registered";
    EXPECT_EQ(start2(), 1);
    EXPECT_EQ(start2(), 1) << "already registered";
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(stop(), 1);
    EXPECT_EQ(writeReg(), 1);
    EXPECT_EQ(start(), 1);
}

TEST_F(NembraCancelLibraryTest, UnloadWhileRegisteredAndReloadWork) {
    Entry start2 = Resolve("StartAutoPlayCancel2");
    ASSERT_NE(start2, nullptr);
    // The library is unloaded while registered, then loaded again. The stop in the fresh copy
    // finds nothing registered and still returns 1.
    ASSERT_EQ(start2(), 1);
    ASSERT_EQ(dlclose(handle), 0);
    handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Entry stop = Resolve("StopAutoPlayCancel");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop(), 1);
}

#if defined(KFW_TEST_HOOKS)
TEST_F(NembraCancelLibraryTest, UdevRuleStandsWhileStartedAndIsGoneAfterStopAndUnload) {
    Entry start2 = Resolve("StartAutoPlayCancel2");
    Entry stop = Resolve("StopAutoPlayCancel");
    ASSERT_TRUE(start2 && stop);
    EXPECT_FALSE(RuleExists()) << "loading writes nothing";
    ASSERT_EQ(start2(), 1);
    ASSERT_TRUE(RuleExists());
    // Only the permission bits are compared; they equal 0644, which the fchmod in
    // UdevRuleFolder::Write sets.
    EXPECT_EQ(std::filesystem::status(rulePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    std::ifstream file(rulePath);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("UDISKS_AUTO"), std::string::npos);
    // A single entry in the folder shows that the .tmp file was renamed and not left beside the
    // rule.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rulesDir), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left next to the rule";

    ASSERT_EQ(stop(), 1);
    EXPECT_FALSE(RuleExists());

    ASSERT_EQ(start2(), 1);
    ASSERT_TRUE(RuleExists());
    ASSERT_EQ(dlclose(handle), 0);
    handle = nullptr;
    EXPECT_FALSE(RuleExists()) << "unloading while started";
}

TEST_F(NembraCancelLibraryTest, RuleTurnedOffWritesNothingAndStillRemovesAStaleOne) {
    ASSERT_EQ(dlclose(handle), 0);
    handle = nullptr;
    std::filesystem::create_directories(rulesDir);
    // The leftover is written before the library loads, since loading is when it gets removed.
    std::ofstream(rulePath) << UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly);
    // Read when the library loads.
    setenv("KFW_AUTOPLAY_UDEV_RULE", "0", 1);
    handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
    // Unset at once because the value matters only while dlopen runs; TearDown unsets it as well.
    unsetenv("KFW_AUTOPLAY_UDEV_RULE");
    ASSERT_NE(handle, nullptr) << dlerror();
    // With the rule turned off, loading still removes the leftover, and the start below writes
    // nothing yet returns 1.
    EXPECT_FALSE(RuleExists()) << "the crashed run's rule";
    Entry start2 = Resolve("StartAutoPlayCancel2");
    Entry stop = Resolve("StopAutoPlayCancel");
    ASSERT_TRUE(start2 && stop);
    EXPECT_EQ(start2(), 1);
    EXPECT_FALSE(RuleExists());
    EXPECT_EQ(stop(), 1);
}

TEST_F(NembraCancelLibraryTest, RuleLeftByACrashedRunIsGoneOnceTheLibraryLoadsAgain) {
    // The crashed run's rule, in the mode it had.
    ASSERT_EQ(dlclose(handle), 0);
    handle = nullptr;
    std::filesystem::create_directories(rulesDir);
    // AllDrives here against RecordersOnly afterwards tells the rule written later apart from this
    // leftover.
    std::ofstream(rulePath) << UdevAutoPlayRule::Text(SuppressionMode::AllDrives);
    ASSERT_TRUE(RuleExists());

    handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_FALSE(RuleExists());
    Entry start2 = Resolve("StartAutoPlayCancel2");
    ASSERT_EQ(start2(), 1);
    std::ifstream file(rulePath);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly)) << "no setting: recorders only";
}
#endif

} // namespace
