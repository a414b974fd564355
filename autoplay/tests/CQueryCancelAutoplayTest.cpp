/*
 * Checks CQueryCancelAutoplay against a fake registry, file system, USB identity and clock, plus a
 * scripted device service. The tests cover how the per-user suppression value picks a mode and
 * which content is left to the shell. They also cover which USB ID pairs, service names or root
 * folders make a drive a recorder, how the family number comes out, and how many times the name is
 * asked for. A last test checks how AutoPlaySystemClassOf splits systems by major version.
 */
#include "autoplay/AutoPlaySystemClass.h"
#include "autoplay/CQueryCancelAutoplay.h"
#include "autoplay/IDeviceService.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeRegistry.h"
#include "platform/fake/FakeUsbIdentity.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using kfw::DriveType;

// A device service that answers names from a script; each request takes the
// next answer, the last one repeats. Records every request.
class ScriptedDeviceService : public IDeviceService {
public:
    // Fails once more connections have been made than connectsAnswered allows; setting it to 0
    // makes every connection fail.
    bool Connect() override {
        ++connects;
        return connects <= connectsAnswered;
    }
    std::optional<std::vector<uint8_t>> ReceiveRequest(const std::string& devicePath, uint32_t requestCode,
                                                       uint32_t parameter) override {
        requests.push_back(devicePath);
        EXPECT_EQ(requestCode, kDeviceServiceGetDeviceName);
        EXPECT_EQ(parameter, 0u);
        // An empty script answers nothing. With {nullopt, "X"} the first request fails and every
        // later one gets "X", because the last entry is never popped.
        std::optional<std::string> name = answers.empty() ? std::nullopt : answers.front();
        if (answers.size() > 1) {
            answers.pop_front();
        }
        if (!name) {
            return std::nullopt;
        }
        std::vector<uint8_t> bytes(name->begin(), name->end());
        // The reply is the name's bytes followed by zeros up to 64 bytes.
        bytes.resize(64, 0);
        return bytes;
    }

    int connectsAnswered = 1000;
    int connects = 0;
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> requests;
};

class CQueryCancelAutoplayTest : public ::testing::Test {
protected:
    // Two removable drives and one optical drive of 1 MiB each (1 << 20). G: stays absent, and one
    // test adds H: as a fixed drive.
    void SetUp() override {
        files.AddDrive('E', DriveType::Removable, 1 << 20);
        files.AddDrive('F', DriveType::Removable, 1 << 20);
        files.AddDrive('D', DriveType::CdRom, 1 << 20);
    }

    // An ASSERT inside this void helper only returns from the helper; the calling test goes on.
    void SetSuppression(const std::string& value) {
        ASSERT_TRUE(registry.CreateKey(kfw::RegistryHive::CurrentUser, "Software\\Kestrel\\Plugwatch4"));
        ASSERT_TRUE(registry.SetString(kfw::RegistryHive::CurrentUser, "Software\\Kestrel\\Plugwatch4",
                                       "AutoplaySuppression", value));
    }

    kfw::FakeRegistry registry;
    kfw::FakeFileSystem files;
    kfw::FakeUsbIdentity usb;
    ScriptedDeviceService service;
    kfw::FakeClock clock;
    CQueryCancelAutoplay object{AutoPlayPorts{registry, files, usb, service, clock}};
};

// Only the exact string "ALL" gives AllDrives. Lower case, a trailing space, an empty value and a
// missing key all leave RecordersOnly.
TEST_F(CQueryCancelAutoplayTest, SuppressionModeIsAllOnlyForExactlyAll) {
    EXPECT_EQ(object.GetSuppressionMode(), SuppressionMode::RecordersOnly) << "no key";
    struct Case {
        const char* value;
        SuppressionMode mode;
    };
    for (const Case& c : {Case{"ALL", SuppressionMode::AllDrives}, Case{"DVR", SuppressionMode::RecordersOnly},
                          Case{"all", SuppressionMode::RecordersOnly}, Case{"ALL ", SuppressionMode::RecordersOnly},
                          Case{"", SuppressionMode::RecordersOnly}}) {
        SetSuppression(c.value);
        EXPECT_EQ(object.GetSuppressionMode(), c.mode) << "value '" << c.value << "'";
    }
}

// Resolves() staying empty shows that with AllDrives the USB IDs are never looked up, not even for
// F:, whose IDs are set.
TEST_F(CQueryCancelAutoplayTest, AllCancelsEvenAnAudioCdWithoutLookingAtTheDrive) {
    SetSuppression("ALL");
    EXPECT_EQ(object.AllowAutoPlay("D:\\", kContentAudioCd, "Audio CD", 0), AutoPlayAnswer::Cancel);
    usb.SetIds("F:", 0x0781, 0x5567);
    EXPECT_EQ(object.AllowAutoPlay("F:\\", 0, "STICK", 0x1234), AutoPlayAnswer::Cancel);
    EXPECT_TRUE(usb.Resolves().empty());
}

// Each listed content kind is allowed on a drive whose IDs make it a recorder. The last check
// shows a value carrying other bits is cancelled.
TEST_F(CQueryCancelAutoplayTest, ShellContentIsLeftToTheShellEvenOnARecorder) {
    usb.SetIds("E:", 0x2C7D, 0x0250);
    for (uint32_t content :
         {kContentAutorunInf, kContentAudioCd, kContentDvdMovie, kContentBlankCd, kContentBlankDvd}) {
        EXPECT_EQ(object.AllowAutoPlay("E:\\", content, "", 0), AutoPlayAnswer::Allow) << "content " << content;
    }
    // Other content bits (pictures, music files: 0x40 and up) do not count.
    EXPECT_EQ(object.AllowAutoPlay("E:\\", 0x40 | 0x01, "", 0), AutoPlayAnswer::Cancel);
}

// From the cases, the recorder vendor ID with product 0x0000, or with a product from 0x0200 to
// 0x027F, is cancelled. Products 0x0001, 0x01FF and 0x0280 are allowed, and so is the same product
// under another vendor.
TEST_F(CQueryCancelAutoplayTest, WithoutTheSettingOnlyRecordersOfTheMakerAreCancelled) {
    struct Case {
        uint16_t vendorId;
        uint16_t productId;
        AutoPlayAnswer answer;
    };
    for (const Case& c : {
             Case{0x0781, 0x5567, AutoPlayAnswer::Allow},  // another maker's stick
             Case{0x0781, 0x0250, AutoPlayAnswer::Allow},  // another maker, a recorder's product ID
             Case{0x2C7D, 0x0250, AutoPlayAnswer::Cancel}, // a recorder
             Case{0x2C7D, 0x0000, AutoPlayAnswer::Cancel},
             Case{0x2C7D, 0x0200, AutoPlayAnswer::Cancel},
             Case{0x2C7D, 0x027F, AutoPlayAnswer::Cancel},
             Case{0x2C7D, 0x0280, AutoPlayAnswer::Allow}, // the maker's, but no recorder with a drive
             Case{0x2C7D, 0x01FF, AutoPlayAnswer::Allow},
             Case{0x2C7D, 0x0001, AutoPlayAnswer::Allow},
         }) {
        usb.SetIds("E:", c.vendorId, c.productId);
        EXPECT_EQ(object.AllowAutoPlay("E:\\", 0, "", 0), c.answer)
            << std::hex << "vendor " << c.vendorId << " product " << c.productId;
    }
    EXPECT_EQ(service.requests.size(), 0u) << "known USB IDs never ask the service";
}

// The recorder IDs alone are not enough: D: is optical, G: was never added and H: is fixed. No USB
// lookup happens for any of them, so type and presence are checked first.
TEST_F(CQueryCancelAutoplayTest, OnlyPresentRemovableDrivesCanBeRecorders) {
    usb.SetIds("D:", 0x2C7D, 0x0250);
    usb.SetIds("G:", 0x2C7D, 0x0250);
    files.AddDrive('H', DriveType::Fixed, 1 << 20);
    usb.SetIds("H:", 0x2C7D, 0x0250);
    EXPECT_FALSE(object.IsRecorderDrive("D:\\")) << "optical drive";
    EXPECT_FALSE(object.IsRecorderDrive("G:\\")) << "no such drive";
    EXPECT_FALSE(object.IsRecorderDrive("H:\\")) << "fixed drive";
    EXPECT_TRUE(usb.Resolves().empty());
}

// The cases show that "VX-9 PRO" still gives family 1, while a bare name, "7" or "VX" alone gives
// 0. The device path asked for is \\.\E:.
TEST_F(CQueryCancelAutoplayTest, FamilyComesFromTheServiceNameSearchedFromTheLastRow) {
    struct Case {
        const char* name;
        int family;
    };
    for (const Case& c : {Case{"KESTREL DVR ORCA 2", 3}, Case{"KESTREL DVR VX SERIES", 2}, Case{"KESTREL DVR VX-9", 1},
                          Case{"KESTREL DVR VX-9 PRO", 1}, Case{"KESTREL DVR", 0}, Case{"KESTREL DVR 7", 0},
                          Case{"KESTREL DVR VX", 0}}) {
        service.answers = {std::string(c.name)};
        EXPECT_EQ(object.GetRecorderFamily('E'), c.family) << c.name;
    }
    EXPECT_EQ(service.requests.back(), "\\\\.\\E:");
}

// E: has no USB IDs here, so the service name alone decides: both recorder names cancel and
// another name allows.
TEST_F(CQueryCancelAutoplayTest, DriveWithoutUsbIdsIsARecorderWhenTheServiceNamesOne) {
    service.answers = {std::string("KESTREL DVR ORCA")};
    EXPECT_EQ(object.AllowAutoPlay("E:\\", 0, "", 0), AutoPlayAnswer::Cancel);
    service.answers = {std::string("KESTREL DVR")};
    EXPECT_EQ(object.AllowAutoPlay("E:\\", 0, "", 0), AutoPlayAnswer::Cancel);
    service.answers = {std::string("OTHER DEVICE")};
    EXPECT_EQ(object.AllowAutoPlay("E:\\", 0, "", 0), AutoPlayAnswer::Allow);
}

// When connecting fails, no request is made. Even the root folder that gives family 4 elsewhere is
// not enough, so the family is -1 and AutoPlay is allowed.
TEST_F(CQueryCancelAutoplayTest, WithoutAServiceNothingWithoutUsbIdsIsARecorder) {
    // Linux: there is no such service, connecting fails.
    service.connectsAnswered = 0;
    service.answers = {std::string("KESTREL DVR ORCA")};
    files.AddFolder("E:\\NEMBRA_FLDA");
    EXPECT_EQ(object.GetRecorderFamily('E'), -1);
    EXPECT_EQ(object.AllowAutoPlay("E:\\", 0, "", 0), AutoPlayAnswer::Allow);
    EXPECT_TRUE(service.requests.empty());
}

TEST_F(CQueryCancelAutoplayTest, NameIsAskedFiveTimesYieldingBetween) {
    // Two failures, a name that is not a recorder's, then a recorder's name give family 1 after
    // four requests. A Sleep(0) comes between each pair of requests, three in all.
    service.answers = {std::nullopt, std::nullopt, std::string("SOMETHING"), std::string("KESTREL DVR VX-9")};
    EXPECT_EQ(object.GetRecorderFamily('E'), 1);
    EXPECT_EQ(service.requests.size(), 4u) << "stops at the first recorder name";
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{0, 0, 0}));

    service.requests.clear();
    // "SOMETHING" answers first, then nullopt repeats as the last entry. All five requests are
    // made, and the result is -1 because the last one failed.
    service.answers = {std::string("SOMETHING"), std::nullopt};
    EXPECT_EQ(object.GetRecorderFamily('E'), -1) << "the last call failed";
    EXPECT_EQ(service.requests.size(), 5u);

    service.requests.clear();
    // Four failures, then a name that matches no row. E: has no folder yet, so the result is -1
    // after five requests.
    service.answers = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("NOT A RECORDER")};
    EXPECT_EQ(object.GetRecorderFamily('E'), -1) << "no row matches and no folder";
    EXPECT_EQ(service.requests.size(), 5u);
}

TEST_F(CQueryCancelAutoplayTest, FolderInTheRootMakesFamilyFourOnlyWhenItIsAFolder) {
    // "USB DISK" is not a recorder's name, so only the root entry can decide. A file of that name
    // on F: gives -1, while a folder on E:, matched despite its lower case, gives 4.
    service.answers = {std::string("USB DISK")};
    files.AddFile("F:\\NEMBRA_FLDA", "not a folder");
    EXPECT_EQ(object.GetRecorderFamily('F'), -1);
    files.AddFolder("E:\\nembra_flda");
    EXPECT_EQ(object.GetRecorderFamily('E'), 4);
    EXPECT_TRUE(object.IsRecorderDrive("E:\\"));

    // Found, but the service does not answer the reconnection.
    service.connects = 0;
    // connects starts again from 0, so the first connect of the next lookup succeeds and any later
    // one fails.
    service.connectsAnswered = 1;
    // -1 shows that a folder match is dropped when a later connect in the same lookup fails.
    EXPECT_EQ(object.GetRecorderFamily('E'), -1);
}

// Only the major version matters: below 5 is Older, 5 is Version5 whatever the minor number, and 6
// and above, 10 included, is Version6OrLater.
TEST(AutoPlaySystemClassTest, ClassFollowsTheMajorVersion) {
    EXPECT_EQ(AutoPlaySystemClassOf({0, 0}), AutoPlaySystemClass::Older);
    EXPECT_EQ(AutoPlaySystemClassOf({4, 90}), AutoPlaySystemClass::Older);
    EXPECT_EQ(AutoPlaySystemClassOf({5, 0}), AutoPlaySystemClass::Version5);
    EXPECT_EQ(AutoPlaySystemClassOf({5, 2}), AutoPlaySystemClass::Version5);
    EXPECT_EQ(AutoPlaySystemClassOf({6, 0}), AutoPlaySystemClass::Version6OrLater);
    EXPECT_EQ(AutoPlaySystemClassOf({10, 0}), AutoPlaySystemClass::Version6OrLater);
}

} // namespace
