/*
 * Drives UdevCancelObjectTable through NembraCancelDll with fakes that append each rule write,
 * removal, udev reload and mounting switch to one shared log, so tests can check the order of
 * these steps. The mode comes from a lambda reading the fixture's field at call time. The tests
 * expect the rule to be written and udev reloaded at a first start, and undone at a stop or
 * unload. Mounting is expected to run only between rule write and removal, a refused write to fail
 * the start, and a failed reload to be ignored.
 */
#include "autoplay/IRecorderMounting.h"
#include "autoplay/IUdevControl.h"
#include "autoplay/IUdevRuleStore.h"
#include "autoplay/NembraCancelDll.h"
#include "autoplay/UdevAutoPlayRule.h"
#include "autoplay/UdevCancelObjectTable.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The rules folder in memory; every change is logged together with the
// reloads so the order can be checked.
class MemoryRuleStore : public IUdevRuleStore {
public:
    explicit MemoryRuleStore(std::vector<std::string>& log) : m_log(log) {}
    // The attempt is logged before the refusal check, so a refused write still shows in the log.
    bool Write(const std::string& fileName, const std::string& text) override {
        m_log.push_back("write " + fileName);
        if (refuseWrites) {
            return false;
        }
        files[fileName] = text;
        return true;
    }
    bool Remove(const std::string& fileName) override {
        m_log.push_back("remove " + fileName);
        if (refuseRemoves) {
            return false;
        }
        files.erase(fileName);
        return true;
    }
    // Reads are not logged, so looking for a rule leaves the log unchanged.
    std::optional<std::string> Read(const std::string& fileName) override {
        const auto found = files.find(fileName);
        return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    std::map<std::string, std::string> files;
    bool refuseWrites = false;
    bool refuseRemoves = false;

private:
    std::vector<std::string>& m_log;
};

class LoggingUdev : public IUdevControl {
public:
    explicit LoggingUdev(std::vector<std::string>& log) : m_log(log) {}
    bool ReloadRules() override {
        m_log.push_back("reload");
        // Setting answers to false stands for a reload that fails; it is still logged.
        return answers;
    }
    bool answers = true;

private:
    std::vector<std::string>& m_log;
};

class LoggingMounting : public IRecorderMounting {
public:
    explicit LoggingMounting(std::vector<std::string>& log) : m_log(log) {}
    void Start() override { m_log.push_back("mounting on"); }
    void Stop() override { m_log.push_back("mounting off"); }

private:
    std::vector<std::string>& m_log;
};

class UdevCancelObjectTableTest : public ::testing::Test {
protected:
    std::string Rule() const {
        const auto found = store.files.find(UdevAutoPlayRule::kFileName);
        return found == store.files.end() ? std::string() : found->second;
    }

    // log is declared before the fakes that hold references to it. The mode lambda captures this,
    // so changing mode affects the next start.
    const std::string name = UdevAutoPlayRule::kFileName;
    std::vector<std::string> log;
    MemoryRuleStore store{log};
    LoggingUdev udev{log};
    SuppressionMode mode = SuppressionMode::RecordersOnly;
    UdevCancelObjectTable table{store, udev, [this] { return mode; }};
    std::mutex lock;
};

TEST_F(UdevCancelObjectTableTest, RuleStandsFromStartToStopAndUdevReloadsEachTime) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    // Attaching alone writes nothing and reloads nothing.
    EXPECT_TRUE(log.empty()) << "nothing before a start";

    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1) << "second start";
    // The second start adds neither a write nor a reload.
    EXPECT_EQ(log, (std::vector<std::string>{"write " + name, "reload"})) << "written once";
    EXPECT_EQ(Rule(), UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly));

    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"write " + name, "reload", "remove " + name, "reload"}));
    EXPECT_TRUE(store.files.empty());
    // A stop with no rule registered still returns 1 and logs nothing.
    EXPECT_EQ(dll.StopAutoPlayCancel(), 1) << "stop with nothing registered";
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(UdevCancelObjectTableTest, WithoutTheRuleStartAndStopSucceedAndTouchNothing) {
    // With false as fourth argument, start and stop succeed without touching the store or udev.
    UdevCancelObjectTable quiet{store, udev, [this] { return mode; }, false};
    NembraCancelDll dll(quiet, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(store.files.empty());
}

TEST_F(UdevCancelObjectTableTest, UpdaterMountsRecorderVolumesForExactlyAsLongAsTheRuleStands) {
    LoggingMounting mounting{log};
    UdevCancelObjectTable mountingTable{store, udev, [this] { return mode; }, true, &mounting};
    {
        NembraCancelDll dll(mountingTable, AutoPlaySystemClass::Version6OrLater, lock);
        ASSERT_TRUE(dll.ProcessAttach(nullptr));
        EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
        EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
        EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
        // Mounting starts only after the rule is written and reloaded, and stops before the rule
        // is removed.
        EXPECT_EQ(log, (std::vector<std::string>{"write " + name, "reload", "mounting on", "mounting off",
                                                 "remove " + name, "reload"}));
        log.clear();
        // Left started so that leaving the scope must undo it.
        ASSERT_EQ(dll.StartAutoPlayCancel(3), 1);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"write " + name, "reload", "mounting on", "mounting off", "remove " + name,
                                             "reload"}))
        << "unloaded while started";

    // A rule that cannot be written keeps nothing from the desktop.
    log.clear();
    store.refuseWrites = true;
    NembraCancelDll refused(mountingTable, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(refused.ProcessAttach(nullptr));
    // A refused write fails the start with 0, logging neither a reload nor mounting.
    EXPECT_EQ(refused.StartAutoPlayCancel(3), 0);
    EXPECT_EQ(log, std::vector<std::string>{"write " + name});

    // Nor does a rule turned off.
    log.clear();
    UdevCancelObjectTable quiet{store, udev, [this] { return mode; }, false, &mounting};
    NembraCancelDll off(quiet, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(off.ProcessAttach(nullptr));
    EXPECT_EQ(off.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(off.StopAutoPlayCancel(), 1);
    EXPECT_TRUE(log.empty());
}

TEST_F(UdevCancelObjectTableTest, ModeIsReadAtEachStart) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    mode = SuppressionMode::AllDrives;
    ASSERT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_EQ(Rule(), UdevAutoPlayRule::Text(SuppressionMode::AllDrives));
    ASSERT_EQ(dll.StopAutoPlayCancel(), 1);
    mode = SuppressionMode::RecordersOnly;
    ASSERT_EQ(dll.StartAutoPlayCancel(1), 1);
    EXPECT_EQ(Rule(), UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly));
}

TEST_F(UdevCancelObjectTableTest, UnloadRemovesTheRule) {
    {
        NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
        ASSERT_TRUE(dll.ProcessAttach(nullptr));
        ASSERT_EQ(dll.StartAutoPlayCancel(3), 1);
        ASSERT_FALSE(store.files.empty());
    }
    EXPECT_TRUE(store.files.empty());
    // Unloading ends with a reload after the removal.
    EXPECT_EQ(log.back(), "reload");
}

TEST_F(UdevCancelObjectTableTest, UnwritableFolderFailsTheStartAndLeavesNothingRegistered) {
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    store.refuseWrites = true;
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 0);
    // After the failed start nothing is registered, so a start once writes succeed is a fresh one
    // and returns 1.
    EXPECT_EQ(dll.GetCancelProc()->m_bRegistered, 0);
    EXPECT_EQ(log, std::vector<std::string>{"write " + name}) << "no reload for a rule that is not there";
    store.refuseWrites = false;
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
}

TEST_F(UdevCancelObjectTableTest, MissingUdevadmDoesNotFailStartOrStop) {
    udev.answers = false;
    NembraCancelDll dll(table, AutoPlaySystemClass::Version6OrLater, lock);
    ASSERT_TRUE(dll.ProcessAttach(nullptr));
    EXPECT_EQ(dll.StartAutoPlayCancel(3), 1);
    EXPECT_FALSE(Rule().empty());
    EXPECT_EQ(dll.StopAutoPlayCancel(), 1);
    EXPECT_TRUE(store.files.empty());
}

TEST_F(UdevCancelObjectTableTest, StaleRuleOfACrashedRunIsRemovedButAStandingOneIsKept) {
    // With no rule file present it returns true and logs nothing.
    EXPECT_TRUE(table.RemoveStaleRule());
    EXPECT_TRUE(log.empty()) << "no rule, nothing to do";

    // A rule left as if by a run that ended without stopping.
    store.files[name] = UdevAutoPlayRule::Text(SuppressionMode::AllDrives);
    EXPECT_TRUE(table.RemoveStaleRule());
    EXPECT_TRUE(store.files.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"remove " + name, "reload"}));

    uint32_t cookie = 0;
    // While this table has a registration, its rule is its own and RemoveStaleRule keeps it.
    ASSERT_TRUE(table.Register(3, cookie));
    EXPECT_TRUE(table.RemoveStaleRule());
    EXPECT_FALSE(store.files.empty()) << "this run's own rule is no leftover";

    // An unknown cookie is refused and the rule stays.
    EXPECT_FALSE(table.Revoke(cookie + 1)) << "a cookie the table never gave";
    EXPECT_FALSE(store.files.empty());
    EXPECT_TRUE(table.Revoke(cookie));
    EXPECT_TRUE(store.files.empty());
}

} // namespace
