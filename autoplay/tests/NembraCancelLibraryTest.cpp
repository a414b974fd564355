// The built library as the updater sees it: loaded by path, four C entries.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Entry = int (*)();

class NembraCancelLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle) {
            dlclose(handle);
        }
    }
    Entry Resolve(const char* name) { return reinterpret_cast<Entry>(dlsym(handle, name)); }

    void* handle = nullptr;
};

TEST_F(NembraCancelLibraryTest, FileNameIsTheOneThePackageCarries)
{
    std::string path = KFW_NEMBRA_CANCEL_DLL;
    EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "NembraCancel.dll");
}

TEST_F(NembraCancelLibraryTest, EntriesKeepTheirResultsAcrossStartsAndStops)
{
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

TEST_F(NembraCancelLibraryTest, UnloadWhileRegisteredAndReloadWork)
{
    Entry start2 = Resolve("StartAutoPlayCancel2");
    ASSERT_NE(start2, nullptr);
    ASSERT_EQ(start2(), 1);
    ASSERT_EQ(dlclose(handle), 0);
    handle = dlopen(KFW_NEMBRA_CANCEL_DLL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Entry stop = Resolve("StopAutoPlayCancel");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop(), 1);
}

} // namespace
