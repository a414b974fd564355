#pragma once
// The world of a silent run: a package in the program's resource store, a
// glossary library with the English texts the silent run shows, recorders
// behind drive letters, fake ports on a virtual clock and progress windows
// that remember what they showed. Every wait of the update (about three
// minutes of it) passes on the virtual clock.
#include "app/CFwUpBaseApp.h"
#include "app/CFwUpBaseSilent.h"
#include "app/IControllerFactory.h"
#include "package/ResourceIds.h"
#include "platform/Win32Errors.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeViews.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace silent_test {

inline constexpr const char* kGlossDllPath = "C:\\Temp\\KesGloss.dll";
inline constexpr const char* kCancelDllPath = "C:\\Temp\\NembraCancel.dll";
inline constexpr const char* kTempFolder = "C:\\Temp\\";
inline constexpr const char* kUpdateFolder = "E:\\System\\Update\\";

// The English texts of the glossary that a silent run can show; any other
// number reads as "text <id>".
inline const std::map<unsigned, std::string>& EnglishTexts() {
    static const std::map<unsigned, std::string> texts = {
        {10000, "Firmware Update"},
        {12002, "Updating the firmware."},
        {12004, "Preparing the update."},
        {12005, "The firmware has been successfully updated to version %s."},
        {13001, "The application has been opened by a user without administrator authority."},
        {13002, "The device has been disconnected."},
        {13006, "The application cannot be opened due to imcompatibility with this operating system."},
        {13016, "Cannot start to update. \nOnce unplug the device, please try to update again."},
        {13017, "Update failed."},
        {13018, "No disk space.\nPlease delete some files and try again."},
        // The wizard's page texts, as the shipped table has them.
        {11001, "Update firmware to version %s.\nConnect the %s using the following steps.\n\nThe display will "
                "automatically change once the %s connection is detected."},
        {11002, "\"The %s connection is detected. \n\nCurrent firmware version\t\t%s\n New Firmware version\t\t%s"
                "\n\nThe firmware will be updated.\n\n If it is OK, press the [%s] button.\""},
        {11003, "The %s connection is detected. \n\nCurrent firmware version\t\t%s\n New Firmware version\t\t%s"
                "\n\nFirmware update is not required."},
        {11005, "The firmware has been successfully updated to version %s.\n\nPlease disconnect the %s from your "
                "computer."},
        {11010, "Model: %s"},
        {11011, "&Start"},
        {11012, "&Next"},
        {11013, "Cancel"},
        {11014, "&Finish"},
        {11015, "Recorder"},
        {11030, "Voice Guide"},
        {11031, "\"Update %s. \n Please connect %s following steps.\n\nWhen %s is connected to the PC, automatically "
                "display will switch.\""},
        {11032, "\"%s is connected.\n\nUpdate %s.\n\nPlease push [%s] button, if you are sure.\""},
        {11033, "%s upgrade is completed successfully. \n\nUnplug %s from the PC."},
        {11050, "\"\nUpgrade the ZR-40 firmware to version %s.\nConnect ZR-40 to the PC following steps.\""},
        {11051, "\"\nZR-40 is connected!\n\nTransfer ZR-40 firmware(version %s).\nPlease push the [Start] "
                "button, if you are sure.\""},
        {11052, "\"\nComplete ZR-40 firmware transferring.\n\nWhen you unplug USB cable, automatically ZR-40 start "
                "to upgrade firmware.\""},
        {11053, "Model: ZR-40"},
        {13015, "Device is busy.\nYou cannot update firmware during device busy."},
    };
    return texts;
}

inline int GlossInit(const char*) { return 1; }
inline void GlossExit() {}
inline int GlossGetStringA(unsigned int id, char* buffer, int bufferSize) {
    if (bufferSize < 1)
        return 0;
    const auto found = EnglishTexts().find(id);
    const std::string text = found != EnglishTexts().end() ? found->second : "text " + std::to_string(id);
    const size_t length = std::min(text.size(), static_cast<size_t>(bufferSize - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

inline int AutoPlayStart() { return 1; }
inline int AutoPlayStop() { return 1; }

// The start-up routine's factory: builds the real silent controller and
// counts the wizards it is asked to run.
class SilentControllers : public IControllerFactory {
public:
    explicit SilentControllers(kfw::IViewFactory& views) : m_views(views) {}

    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) override {
        return std::make_unique<CFwUpBaseSilent>(app, caption, m_views);
    }
    void RunWizard(CFwUpBaseApp&, const std::string&) override { ++wizardRuns; }

    int wizardRuns = 0;

private:
    kfw::IViewFactory& m_views;
};

// Public throughout, so that a table of cases can arrange the world.
class SilentFixture : public ::testing::Test, public kfw::FakePlatform {
public:
    // A device-ID firmware entry for the recorder's default answers (device ID
    // 35h, version 1.05, model "DR-100"): a customer package one step newer.
    static constexpr const char* kNewerFirmware =
        "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nVersion=1.06\r\n";

    void SetUp() override {
        AddPackage(kNewerFirmware, 3);
        libraries.AddLibrary(kGlossDllPath, {{{"KesGlossInit", reinterpret_cast<void*>(&GlossInit)},
                                              {"KesGlossExit", reinterpret_cast<void*>(&GlossExit)},
                                              {"KesGetStringA", reinterpret_cast<void*>(&GlossGetStringA)}},
                                             {},
                                             {}});
        libraries.AddLibrary(kCancelDllPath, {{{"StartAutoPlayCancel2", reinterpret_cast<void*>(&AutoPlayStart)},
                                               {"StopAutoPlayCancel", reinterpret_cast<void*>(&AutoPlayStop)}},
                                              {},
                                              {}});
        SetVersion(10, 0);
    }

    // The package: descriptor with `firmwareSection`, the support files with
    // matching sizes, and a contents list of `contentsFiles` files of 100
    // bytes (resources 251...).
    void AddPackage(const std::string& firmwareSection, int contentsFiles) {
        const std::pair<uint16_t, uint32_t> items[] = {{IDR_BIN_GLOSSARY, 10},     {IDR_BIN_WIZARD1_JPEG, 20},
                                                       {IDR_BIN_WIZARD2_JPEG, 30}, {IDR_BIN_WIZARD3_JPEG, 40},
                                                       {IDR_BIN_GLOSSDLL, 50},     {IDR_BIN_CANCELDLL, 60}};
        for (const auto& [id, size] : items)
            resources.Add(kResourceTypeBin, id, std::vector<uint8_t>(size, static_cast<uint8_t>(id)));
        resources.Add(kResourceTypeBin, IDR_BIN_INI,
                      firmwareSection +
                          "[RESOURCE]\r\nIdBinStringTable=10\r\nIdBinWizard1Jpeg=20\r\nIdBinWizard2Jpeg=30\r\n"
                          "IdBinWizard3Jpeg=40\r\nIdBinKesGlossDll=50\r\nIdBinNembraCancelDll=60\r\n");
        resources.AddString(IDS_APPLICATION_ERROR, "Apprication Error(0x%08x)");

        std::string list;
        for (int i = 0; i < contentsFiles; ++i) {
            const uint16_t id = static_cast<uint16_t>(251 + i);
            list += std::to_string(id) + " 100 KE_GUIDE\\EN\\KEG_" + std::to_string(i) + ".ds2\r\n";
            resources.Add(kResourceTypeBin, id, std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
        }
        std::vector<uint8_t> utf16;
        for (unsigned char c : list) {
            utf16.push_back(c);
            utf16.push_back(0);
        }
        resources.Add(kResourceTypeBin, IDR_BIN_CONTENTS_LIST, utf16);
    }

    // A recorder volume: a removable drive of 64 KiB whose device answers
    // the command set and drops its medium once told to begin the update.
    kfw::sim::RecorderModel& AddRecorder(char letter, uint32_t diskNumber = 1) {
        return AddRecorderVolume(letter, 64 * 1024, diskNumber);
    }

    // The system's version, as start-up records it.
    void SetVersion(uint32_t major, uint32_t minor) {
        system.SetVersion(major, minor);
        app.m_osVersion = kfw::OsVersion{major, minor};
    }

    // The whole silent run: the controller is built (and has run) and stays
    // until the test drops it.
    CFwUpBaseSilent& Run() {
        silent = std::make_unique<CFwUpBaseSilent>(app, "NoWizard", views);
        return *silent;
    }

    // The progress window of the run, which must have been made.
    kfw::ProgressViewRecord OnlyView() const {
        const std::vector<kfw::ProgressViewRecord> made = views.Views();
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? kfw::ProgressViewRecord{} : made.front();
    }

    std::vector<std::string> TempFiles() const { return files.FilesUnder(kTempFolder); }

    kfw::FakeViewFactory views{messages};
    SilentControllers controllers{views};
    CFwUpBaseApp app{platform, controllers};
    std::unique_ptr<CFwUpBaseSilent> silent;
};

} // namespace silent_test
