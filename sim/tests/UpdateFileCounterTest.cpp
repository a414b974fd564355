/*
 * Checks UpdateFileCounter, which counts files under System/Update of a volume root. Files present
 * before Start count, and so do files in subfolders made later and in an Update folder that only
 * appears after Start; files elsewhere do not. WaitFor(n, 0) serves as a non-blocking check that n
 * files have been seen. Start fails when the root is missing.
 */
#include "sim/UpdateFileCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kfw::sim {
namespace {

class UpdateFileCounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kfw-counter-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Touch(const std::string& relative) {
        fs::create_directories(fs::path(m_root + "/" + relative).parent_path());
        std::ofstream(m_root + "/" + relative) << "x";
    }

    std::string m_root;
};

TEST_F(UpdateFileCounterTest, CountsFilesBelowTheUpdateFolderOnly) {
    Touch("System/Update/KE_GUIDE/EN/A.ds2"); // before the watch
    UpdateFileCounter counter(m_root);
    ASSERT_TRUE(counter.Start());
    EXPECT_EQ(counter.Seen(), 1u);

    Touch("System/Update/KE_GUIDE/EN/B.ds2"); // a folder that is watched
    Touch("System/Update/KE_GUIDE/DE/C.ds2"); // a folder made after the watch
    Touch("System/Update/D.bin");
    Touch("System/Other/E.bin"); // not the update folder
    Touch("Update/F.bin");       // not below System
    Touch("System/G.bin");
    // Of the six files added, B, C and D are below System/Update. With A that makes four, so
    // WaitFor(5) fails.
    EXPECT_TRUE(counter.WaitFor(4, 0));
    EXPECT_EQ(counter.Seen(), 4u);
    EXPECT_FALSE(counter.WaitFor(5, 0));
}

TEST_F(UpdateFileCounterTest, FindsTheUpdateFolderMadeAfterTheWatch) {
    UpdateFileCounter counter(m_root);
    ASSERT_TRUE(counter.Start());
    EXPECT_FALSE(counter.WaitFor(1, 0));
    Touch("System/Update/KE_GUIDE/EN/A.ds2");
    EXPECT_TRUE(counter.WaitFor(1, 0));
}

TEST_F(UpdateFileCounterTest, AVolumeThatIsNotThereCannotBeWatched) {
    UpdateFileCounter counter(m_root + "/missing");
    EXPECT_FALSE(counter.Start());
}

} // namespace
} // namespace kfw::sim
