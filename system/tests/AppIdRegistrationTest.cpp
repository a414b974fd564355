/*
 * Exercises the AppID registration against a LinuxRegistry rooted in a fresh temporary folder for
 * each test, which TearDown deletes. The tests check the two keys that registration writes and
 * that unregistration deletes the program's own keys while leaving the others. They also check how
 * failures surface: register reports them, while unregister always returns true.
 */
#include "system/AppIdRegistration.h"

#include "platform/linux/LinuxRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using kfw::LinuxRegistry;
using kfw::RegistryHive;

class AppIdRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so afterwards the array holds the path of the folder
        // it created.
        char pattern[] = "/tmp/kfw-appid-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Both locations point at the same temporary folder; the third field is false here and
        // true for the unusable registry in the last test.
        registry_ = std::make_unique<LinuxRegistry>(LinuxRegistry::Locations{dir_, dir_, false});
    }
    // Removes the folder together with everything the registry wrote below it.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string dir_;
    std::unique_ptr<LinuxRegistry> registry_;
};

TEST_F(AppIdRegistrationTest, RegisterWritesBothKeysNamedAfterTheExecutable) {
    ASSERT_TRUE(RegisterAppId(*registry_, "C:\\Temp\\Update.exe"));
    EXPECT_EQ(
        registry_->QueryString(RegistryHive::ClassesRoot, "AppID\\{5B9D2A61-7C3E-4F08-A1D4-3E6B8C2F9071}", "RunAs"),
        "Interactive User");
    EXPECT_EQ(registry_->QueryString(RegistryHive::ClassesRoot, "AppID\\Update.exe", "AppID"),
              "{5B9D2A61-7C3E-4F08-A1D4-3E6B8C2F9071}");

    // A renamed executable gets its own key; Unix paths name it the same way.
    ASSERT_TRUE(RegisterAppId(*registry_, "/usr/bin/kestrel-fwup"));
    EXPECT_TRUE(registry_->KeyExists(RegistryHive::ClassesRoot, "AppID\\kestrel-fwup"));
}

TEST_F(AppIdRegistrationTest, UnregisterRemovesKeysThatExistedBeforeTheRun) {
    // The executable's key exists before registration, which shows that unregister deletes it
    // anyway and not only keys that this run created.
    ASSERT_TRUE(registry_->CreateKey(RegistryHive::ClassesRoot, "AppID\\kestrel-fwup"));
    ASSERT_TRUE(registry_->CreateKey(RegistryHive::ClassesRoot, "AppID\\Other.exe"));
    ASSERT_TRUE(RegisterAppId(*registry_, "/opt/kestrel-fwup"));
    EXPECT_TRUE(UnregisterAppId(*registry_, "/opt/kestrel-fwup"));
    EXPECT_FALSE(registry_->KeyExists(RegistryHive::ClassesRoot, "AppID\\kestrel-fwup"));
    EXPECT_FALSE(registry_->KeyExists(RegistryHive::ClassesRoot, "AppID\\{5B9D2A61-7C3E-4F08-A1D4-3E6B8C2F9071}"));
    // Other programs' identities are left alone.
    EXPECT_TRUE(registry_->KeyExists(RegistryHive::ClassesRoot, "AppID\\Other.exe"));
}

TEST_F(AppIdRegistrationTest, FailuresAreReportedByRegisterAndIgnoredByUnregister) {
    // A folder below a device node can never be made.
    LinuxRegistry unusable({"/dev/null/registry", "/dev/null/registry", true});
    // Register fails at its first CreateKey. Unregister still returns true because it ignores the
    // results of KeyExists and DeleteKey.
    EXPECT_FALSE(RegisterAppId(unusable, "/usr/bin/kestrel-fwup"));
    EXPECT_TRUE(UnregisterAppId(unusable, "/usr/bin/kestrel-fwup"));
    // A module path that ends in a separator has no file name to register.
    EXPECT_FALSE(RegisterAppId(*registry_, "C:\\Temp\\"));
}

} // namespace
