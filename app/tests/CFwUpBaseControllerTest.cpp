/*
 * Tests the shared initialisation and clean-up of CFwUpBaseController on a fake platform. Before
 * each test the fixture adds a package resource whose [RESOURCE] sizes agree with its items. It
 * also registers a glossary library and an autoplay-cancel library built from the plain functions
 * below. It wraps the library loader so that each load and unload is logged along with whether the
 * extracted INI and the AppID keys exist at that moment. The cases check what a ready controller
 * holds and loads, what each failure prevents, how the system version picks the OS class, the
 * autoplay suppression and AppID registration, the order of clean-up, and which texts the first
 * firmware entry selects.
 */
#include "app/CFwUpBaseApp.h"
#include "app/CFwUpBaseController.h"
#include "app/IControllerFactory.h"
#include "device/CScsiCommand.h"
#include "package/CFwUpBaseFwInfo.h"
#include "platform/fake/FakePlatform.h"
#include "system/AppIdRegistration.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfw::MessageIcon;
using kfw::RegistryHive;

// The libraries are registered at these DOS paths, and the tests check whether these files exist
// before and after clean-up.
constexpr const char* kIniPath = "C:\\Temp\\FwUpDate.ini";
constexpr const char* kGlossDllPath = "C:\\Temp\\KesGloss.dll";
constexpr const char* kCancelDllPath = "C:\\Temp\\NembraCancel.dll";

// Everything the test's libraries are asked, in order. The libraries are
// plain functions, so they reach the test through this.
std::vector<std::string>* g_events = nullptr;
// Holds the language code passed to TestGlossInit, which becomes the prefix of every text. SetUp
// clears it so one test's language cannot leak into the next.
std::string g_glossLanguage;

// Drops the event outside a test, when g_events is null.
void Log(const std::string& event) {
    if (g_events) {
        g_events->push_back(event);
    }
}

// Glossary library: every text is "<language>:<id>".
int TestGlossInit(const char* languageCode) {
    // A null code is stored as an empty language instead of being dereferenced.
    g_glossLanguage = languageCode ? languageCode : "";
    Log(std::string("gloss init ") + g_glossLanguage);
    return 1;
}
void TestGlossExit() { Log("gloss exit"); }
// Returns the number of characters written, capped at bufferSize - 1 when snprintf reports a
// longer text. For example, "ENU:10000" into a buffer of 6 is cut to "ENU:1" and returns 5. A
// buffer smaller than 1 returns 0 and is left untouched.
int TestGetStringA(unsigned int id, char* buffer, int bufferSize) {
    if (bufferSize < 1) {
        return 0;
    }
    int written = std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s:%u", g_glossLanguage.c_str(), id);
    return written < bufferSize ? written : bufferSize - 1;
}

// Returning 1 reports success to the caller.
int TestStartAutoPlayCancel2() {
    Log("autoplay start");
    return 1;
}
int TestStopAutoPlayCancel() {
    Log("autoplay stop");
    return 1;
}

// Loads through the fake and notes each unload together with what was still
// there at that moment, so the order against the clean-up can be checked.
class UnloadNotingLoader : public kfw::ILibraryLoader {
public:
    // The snapshot is called at every load and every unload, so each logged line carries the state
    // of the files and registry at that moment.
    UnloadNotingLoader(kfw::ILibraryLoader& inner, std::function<std::string()> snapshot)
        : m_inner(inner), m_snapshot(std::move(snapshot)) {}

    // A failed inner load returns null and logs nothing, so a library that could not be loaded
    // leaves no "load" event.
    std::unique_ptr<kfw::ILibrary> Load(const std::string& dosPath) override {
        std::unique_ptr<kfw::ILibrary> library = m_inner.Load(dosPath);
        if (!library) {
            return nullptr;
        }
        Log("load " + dosPath + m_snapshot());
        return std::make_unique<Library>(std::move(library), dosPath, *this);
    }

private:
    class Library : public kfw::ILibrary {
    public:
        Library(std::unique_ptr<kfw::ILibrary> inner, std::string path, UnloadNotingLoader& loader)
            : m_inner(std::move(inner)), m_path(std::move(path)), m_loader(loader) {}
        // The inner library is released first, so the "unload" line and its snapshot describe the
        // state once the library is gone.
        ~Library() override {
            m_inner.reset();
            Log("unload " + m_path + m_loader.m_snapshot());
        }
        void* Resolve(const char* name) override { return m_inner->Resolve(name); }

    private:
        std::unique_ptr<kfw::ILibrary> m_inner;
        std::string m_path;
        UnloadNotingLoader& m_loader;
    };

    kfw::ILibraryLoader& m_inner;
    std::function<std::string()> m_snapshot;
};

// The application needs a factory, but these tests construct controllers directly, so neither
// method does anything.
class NoControllers : public IControllerFactory {
public:
    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp&, const std::string&) override { return nullptr; }
    void RunWizard(CFwUpBaseApp&, const std::string&) override {}
};

// The test expects m_wId to be 0x35 from this section, so "DeviceID=35" is read as hexadecimal.
constexpr const char* kFirmwareSection =
    "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.02\r\n";

// Inherits the fakes (resources, libraries, files, registry, system, messages and the platform
// bundle) from FakePlatform. Base classes are built before members, so those fakes exist when the
// members below use them.
class SharedInitTest : public ::testing::Test, protected kfw::FakePlatform {
protected:
    // g_events is set first so that the library calls made during construction are logged. Then
    // the package and both libraries are registered, and version 10.0 is chosen, a supported
    // version with autoplay suppression and AppID.
    void SetUp() override {
        g_events = &events;
        g_glossLanguage.clear();
        AddPackage(kFirmwareSection);
        libraries.AddLibrary(kGlossDllPath, {{{"KesGlossInit", reinterpret_cast<void*>(&TestGlossInit)},
                                              {"KesGlossExit", reinterpret_cast<void*>(&TestGlossExit)},
                                              {"KesGetStringA", reinterpret_cast<void*>(&TestGetStringA)}},
                                             {},
                                             {}});
        libraries.AddLibrary(kCancelDllPath,
                             {{{"StartAutoPlayCancel2", reinterpret_cast<void*>(&TestStartAutoPlayCancel2)},
                               {"StopAutoPlayCancel", reinterpret_cast<void*>(&TestStopAutoPlayCancel)}},
                              {},
                              {}});
        SetVersion(10, 0);
    }

    void TearDown() override { g_events = nullptr; }

    // A package whose [RESOURCE] sizes match its items.
    void AddPackage(const std::string& firmwareSection) {
        // The [RESOURCE] section below lists the sizes 10 to 60 in the same order as these items,
        // so each extracted item agrees with the declared size. Each item is filled with its own
        // id byte.
        const std::pair<uint16_t, uint32_t> items[] = {{206, 10}, {161, 20}, {159, 30},
                                                       {160, 40}, {207, 50}, {165, 60}};
        for (const auto& [id, size] : items) {
            resources.Add("BIN", id, std::vector<uint8_t>(size, static_cast<uint8_t>(id)));
        }
        // Resource 204 is the package's INI text: the given [FIRMWARE] section followed by the
        // resource sizes.
        resources.Add("BIN", 204,
                      firmwareSection +
                          "[RESOURCE]\r\nIdBinStringTable=10\r\nIdBinWizard1Jpeg=20\r\nIdBinWizard2Jpeg=30\r\n"
                          "IdBinWizard3Jpeg=40\r\nIdBinKesGlossDll=50\r\nIdBinNembraCancelDll=60\r\n");
        // Format string for error messages. The extraction failure test expects it filled in as
        // "Apprication Error(0x00010008)".
        resources.AddString(401, "Apprication Error(0x%08x)");
    }

    // The system's version, as start-up would have recorded it.
    void SetVersion(uint32_t major, uint32_t minor) {
        // Both are set because these tests never call Run. The controller uses the version the
        // application recorded at start, not the one the system reports now.
        system.SetVersion(major, minor);
        app.m_osVersion = kfw::OsVersion{major, minor};
    }

    std::unique_ptr<CFwUpBaseController> Construct() { return std::make_unique<CFwUpBaseController>(app, "Wizard"); }

    // Either of the two keys the registration writes.
    bool AppIdKeysPresent() {
        for (const std::string& key : registry.Keys(RegistryHive::ClassesRoot)) {
            if (key == std::string("AppID\\") + kAppIdGuid || key == "AppID\\kestrel-fwup") {
                return true;
            }
        }
        return false;
    }

    // For example, " files appid" means both the extracted INI and an AppID key existed when the
    // snapshot was taken.
    std::string Snapshot() {
        return std::string(files.Exists(kIniPath) ? " files" : " no-files") +
               (AppIdKeysPresent() ? " appid" : " no-appid");
    }

    std::vector<std::string> events;
    // The application copies the bundle: the loader that notes unloads is in
    // it before the application is made.
    kfw::Platform& NotingUnloads() {
        // unloadNoting is declared before app, so it already exists when app's initializer calls
        // this.
        platform.libraries = &unloadNoting;
        return platform;
    }

    // The lambda reads files and registry through Snapshot, and those fakes belong to the already
    // constructed FakePlatform base.
    UnloadNotingLoader unloadNoting{libraries, [this] { return Snapshot(); }};
    NoControllers controllers;
    CFwUpBaseApp app{NotingUnloads(), controllers};
};

// The snapshots show "files appid" on every load. Libraries are therefore loaded only after the
// INI was extracted and the AppID keys written. The glossary is unloaded right after "gloss exit",
// while the cancel library stays loaded with the controller.
TEST_F(SharedInitTest, ReadyControllerHasEverythingAndShowsNothing) {
    auto controller = Construct();
    EXPECT_FALSE(controller->IsInitFailed());
    EXPECT_TRUE(messages.Texts().empty());
    ASSERT_NE(controller->GetScsi(), nullptr);
    EXPECT_TRUE(controller->GetScsi()->HasTransport());
    ASSERT_NE(controller->GetFirstFwInfo(), nullptr);
    EXPECT_EQ(controller->GetFirstFwInfo()->m_wId, 0x35);
    EXPECT_EQ(controller->GetTitle(), "ENU:10000");
    // The suppression library is loaded from the extracted copy once the
    // application identity exists; the glossary is needed only while the
    // texts are fetched.
    EXPECT_EQ(events,
              (std::vector<std::string>{std::string("load ") + kCancelDllPath + " files appid", "autoplay start",
                                        std::string("load ") + kGlossDllPath + " files appid", "gloss init ENU",
                                        "gloss exit", std::string("unload ") + kGlossDllPath + " files appid"}));
    EXPECT_TRUE(controller->HasAutoPlayCancelLib());
}

TEST_F(SharedInitTest, ExtractionFailureLeavesTheControllerInertAndDoesNothingMore) {
    // The INI declares item 161 as 20 bytes, so a reported size of 21 makes extraction fail.
    resources.SetReportedSize("BIN", 161, 21);
    auto controller = Construct();
    EXPECT_TRUE(controller->IsInitFailed());
    // The single failure message is built from string 401. Nothing is loaded, the registry is
    // never touched, and every getter answers empty. Destroying the controller afterwards logs
    // nothing and shows no second message.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Apprication Error(0x00010008)"});
    EXPECT_TRUE(libraries.Loads().empty());
    EXPECT_TRUE(registry.Calls().empty());
    EXPECT_EQ(controller->GetScsi(), nullptr);
    EXPECT_EQ(controller->GetFirstFwInfo(), nullptr);
    EXPECT_EQ(controller->GetTitle(), "");
    controller.reset();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(messages.Count(), 1u);
}

TEST_F(SharedInitTest, UnsupportedSystemShowsOnlyTheSystemMessageInTheUsersLanguage) {
    // The controller is rebuilt on each pass through the one fixture, so the messages are cleared
    // each time. The expected "FRA:13006" for language 0x040C shows that the glossary was loaded
    // in the user's language before the unsupported-system message was shown.
    const std::pair<uint32_t, uint32_t> versions[] = {{4, 90}, {4, 10}, {4, 0}};
    for (const auto& [major, minor] : versions) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        messages.Clear();
        SetVersion(major, minor);
        system.SetAdministrator(false);
        system.SetLangId(0x040C);
        auto controller = Construct();
        EXPECT_TRUE(controller->IsInitFailed());
        ASSERT_EQ(messages.Count(), 1u);
        const auto message = messages.Messages().front();
        EXPECT_EQ(message.text, "FRA:13006");
        EXPECT_EQ(message.caption, "kestrel-fwup");
        EXPECT_EQ(message.icon, MessageIcon::Error);
        EXPECT_EQ(controller->GetScsi(), nullptr);
        EXPECT_EQ(controller->GetFirstFwInfo(), nullptr) << "entries are read only on a supported system";
        EXPECT_FALSE(controller->HasAutoPlayCancelLib());
    }
}

// On a supported system the texts and entries are loaded before the administrator check fails. The
// first entry therefore exists and the disconnected text is already filled in, but no SCSI object
// is made. The caption is "Update", taken from "Update.exe".
TEST_F(SharedInitTest, NonAdministratorGetsTheMessageAfterTheTextsWereLoaded) {
    system.SetAdministrator(false);
    system.SetLangId(0x0807); // German (Switzerland)
    system.SetExecutableName("Update.exe");
    auto controller = Construct();
    EXPECT_TRUE(controller->IsInitFailed());
    ASSERT_EQ(messages.Count(), 1u);
    const auto message = messages.Messages().front();
    EXPECT_EQ(message.text, "DEU:13001");
    EXPECT_EQ(message.caption, "Update");
    EXPECT_EQ(message.icon, MessageIcon::Error);
    EXPECT_EQ(controller->GetScsi(), nullptr);
    EXPECT_NE(controller->GetFirstFwInfo(), nullptr);
    EXPECT_EQ(controller->GetMsgDisconnected(), "DEU:13002");
}

struct OsClassCase {
    uint32_t major;
    uint32_t minor;
    uint16_t osKind;
    bool autoPlay;
    bool appId;
};

void PrintTo(const OsClassCase& c, std::ostream* out) { *out << "version " << c.major << "." << c.minor; }

class OsClassTest : public SharedInitTest, public ::testing::WithParamInterface<OsClassCase> {};

// Both the suppression library and the AppID registration depend on the OS class. After
// destruction, the stop count matches the start count, and the AppID keys and the INI are gone in
// every case.
TEST_P(OsClassTest, AutoPlaySuppressionAndAppIdFollowTheSystemClass) {
    const OsClassCase& c = GetParam();
    SetVersion(c.major, c.minor);
    auto controller = Construct();
    EXPECT_FALSE(controller->IsInitFailed());
    EXPECT_EQ(controller->GetOsKind(), c.osKind);
    EXPECT_EQ(controller->HasAutoPlayCancelLib(), c.autoPlay);
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay start"), c.autoPlay ? 1 : 0);
    EXPECT_EQ(AppIdKeysPresent(), c.appId);
    if (!c.appId) {
        EXPECT_TRUE(registry.Calls().empty());
    }
    controller.reset();
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay stop"), c.autoPlay ? 1 : 0);
    EXPECT_FALSE(AppIdKeysPresent());
    EXPECT_FALSE(files.Exists(kIniPath));
}

// Version 5.0 gives kind 2 with neither suppression nor AppID. Versions 5.1 and 5.2 suppress
// autoplay only. Versions 6.0 and 10.0 get both.
INSTANTIATE_TEST_SUITE_P(Systems, OsClassTest,
                         ::testing::Values(OsClassCase{5, 0, 2, false, false}, OsClassCase{5, 1, 3, true, false},
                                           OsClassCase{5, 2, 4, true, false}, OsClassCase{6, 0, 5, true, true},
                                           OsClassCase{10, 0, 5, true, true}),
                         [](const ::testing::TestParamInfo<OsClassCase>& param) {
                             return "V" + std::to_string(param.param.major) + "_" + std::to_string(param.param.minor);
                         });

// Kind 0 covers 3.51, 4.0, 4.10 and also 5.3, the minor version beyond 5.2. Version 4.90 is kind
// 1, 5.0 to 5.2 map to 2 to 4, and 6.0, 6.3 and 10.0 map to 5.
TEST(OsKindTest, VersionsMapToTheirClass) {
    const std::tuple<uint32_t, uint32_t, uint16_t> table[] = {
        {3, 51, 0}, {4, 0, 0}, {4, 10, 0}, {4, 90, 1}, {5, 0, 2},  {5, 1, 3},
        {5, 2, 4},  {5, 3, 0}, {6, 0, 5},  {6, 3, 5},  {10, 0, 5},
    };
    for (const auto& [major, minor, kind] : table) {
        EXPECT_EQ(CFwUpBaseController::OsKindFromVersion({major, minor}), kind) << major << "." << minor;
    }
}

TEST_F(SharedInitTest, MissingAutoPlayLibraryIsSkippedSilently) {
    // A library that fails to load is not an initialisation failure. No message is shown, and
    // autoplay is never started or stopped.
    libraries.FailLoad(kCancelDllPath);
    auto controller = Construct();
    EXPECT_FALSE(controller->IsInitFailed());
    EXPECT_FALSE(controller->HasAutoPlayCancelLib());
    EXPECT_TRUE(messages.Texts().empty());
    controller.reset();
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay start"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay stop"), 0);
}

TEST_F(SharedInitTest, LibraryWithoutTheEntriesIsLoadedAndUnloadedWithoutCalls) {
    // This registration has an empty entry table and replaces the one from SetUp. The library is
    // still loaded, so HasAutoPlayCancelLib is true, but neither entry resolves. Neither call is
    // made, and the single unload happens while the INI and the AppID keys still exist.
    libraries.AddLibrary(kCancelDllPath, {});
    auto controller = Construct();
    EXPECT_FALSE(controller->IsInitFailed());
    EXPECT_TRUE(controller->HasAutoPlayCancelLib());
    controller.reset();
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay start"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "autoplay stop"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), std::string("unload ") + kCancelDllPath + " files appid"), 1);
}

TEST_F(SharedInitTest, DestructionStopsSuppressionThenUnloadsThenRemovesKeysAndFiles) {
    auto controller = Construct();
    // Clearing the events after construction leaves only what the destructor logs. Suppression
    // stops and the library unloads while the INI and the keys still exist. Afterwards the keys,
    // the INI and both library copies are gone, and no library remains loaded.
    events.clear();
    controller.reset();
    EXPECT_EQ(events,
              (std::vector<std::string>{"autoplay stop", std::string("unload ") + kCancelDllPath + " files appid"}));
    EXPECT_FALSE(AppIdKeysPresent());
    EXPECT_FALSE(files.Exists(kIniPath));
    EXPECT_FALSE(files.Exists(kGlossDllPath));
    EXPECT_FALSE(files.Exists(kCancelDllPath));
    EXPECT_EQ(libraries.LoadedCount(), 0);
}

struct VariantCase {
    const char* name;
    const char* firmwareSection;
    const char* connectGuide;
    const char* confirm;
    const char* completed;
};

void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

class VariantTextTest : public SharedInitTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(VariantTextTest, FirstEntryChoosesThePageTexts) {
    const VariantCase& c = GetParam();
    // The case's package is added after the one from SetUp, and the expectations show that the
    // case's [FIRMWARE] section is the one read.
    AddPackage(c.firmwareSection);
    auto controller = Construct();
    ASSERT_FALSE(controller->IsInitFailed());
    EXPECT_EQ(controller->GetConnectGuide(), c.connectGuide);
    EXPECT_EQ(controller->GetConfirm(), c.confirm);
    EXPECT_EQ(controller->GetCompleted(), c.completed);
}

// A PID entry selects the product-id texts. A DeviceID entry with Target=FIRM, or with no Target,
// selects the firmware texts. Target=CONTENTS and the differently cased Target=Firm both select
// the contents texts.
INSTANTIATE_TEST_SUITE_P(
    Entries, VariantTextTest,
    ::testing::Values(VariantCase{"ProductId", "[FIRMWARE]\r\nPID=0111\r\nTarget=FIRM\r\n", "ENU:11050", "ENU:11051",
                                  "ENU:11052"},
                      VariantCase{"DeviceIdFirmware", "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\n", "ENU:11001",
                                  "ENU:11002", "ENU:11005"},
                      VariantCase{"DeviceIdContents", "[FIRMWARE]\r\nDeviceID=35\r\nTarget=CONTENTS\r\n", "ENU:11031",
                                  "ENU:11032", "ENU:11033"},
                      VariantCase{"MisspelledTarget", "[FIRMWARE]\r\nDeviceID=35\r\nTarget=Firm\r\n", "ENU:11031",
                                  "ENU:11032", "ENU:11033"}),
    [](const ::testing::TestParamInfo<VariantCase>& param) { return std::string(param.param.name); });

TEST_F(SharedInitTest, EveryTextSlotHoldsItsGlossaryText) {
    auto controller = Construct();
    // Each getter should return the glossary text for its own number; for example, GetMsgBusy
    // gives "ENU:13015".
    const std::pair<std::string (CFwUpBaseController::*)() const, const char*> slots[] = {
        {&CFwUpBaseController::GetTitle, "ENU:10000"},
        {&CFwUpBaseController::GetModelLine, "ENU:11010"},
        {&CFwUpBaseController::GetNotRequired, "ENU:11003"},
        {&CFwUpBaseController::GetStartButton, "ENU:11011"},
        {&CFwUpBaseController::GetNextButton, "ENU:11012"},
        {&CFwUpBaseController::GetCancelButton, "ENU:11013"},
        {&CFwUpBaseController::GetFinishButton, "ENU:11014"},
        {&CFwUpBaseController::GetRecorderName, "ENU:11015"},
        {&CFwUpBaseController::GetFixedModelLine, "ENU:11053"},
        {&CFwUpBaseController::GetContentsName, "ENU:11030"},
        {&CFwUpBaseController::GetProgressPrepare, "ENU:12004"},
        {&CFwUpBaseController::GetProgressUpdating, "ENU:12002"},
        {&CFwUpBaseController::GetProgressDone, "ENU:12005"},
        {&CFwUpBaseController::GetMsgNotAdmin, "ENU:13001"},
        {&CFwUpBaseController::GetMsgDisconnected, "ENU:13002"},
        {&CFwUpBaseController::GetMsgOsUnsupported, "ENU:13006"},
        {&CFwUpBaseController::GetMsgCannotStart, "ENU:13016"},
        {&CFwUpBaseController::GetMsgUpdateFailed, "ENU:13017"},
        {&CFwUpBaseController::GetMsgNoSpace, "ENU:13018"},
        {&CFwUpBaseController::GetMsgBusy, "ENU:13015"},
    };
    for (const auto& [getter, expected] : slots) {
        EXPECT_EQ(((*controller).*getter)(), expected);
    }
}

} // namespace
