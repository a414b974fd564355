/*
 * Provides shared fixtures for the update tests. MessageName turns update message ids into the
 * short words used in "post ..." timeline entries. The UpdateWorld constructor routes the
 * platform's file system through the logging wrapper and hooks sleeps and two SCSI commands into
 * the timeline. It then adds a recorder volume at E:.
 */
#include "update/tests/UpdateTestSupport.h"

namespace update_test {

std::string MessageName(uint32_t message) {
    switch (message) {
    case WM_UPDATE_PROGRESS: return "progress";
    case WM_UPDATE_PHASE: return "phase";
    case WM_UPDATE_ERROR: return "error";
    case WM_UPDATE_MARQUEE: return "marquee";
    // Unknown ids appear as their decimal number.
    default: return std::to_string(message);
    }
}

UpdateWorld::UpdateWorld() {
    // loggedFiles wraps the fake files, so every engine file call now passes through the timeline.
    platform.files = &loggedFiles;

    clock.SetSleepHook([this](uint64_t, uint32_t slept) { timeline.Add("sleep " + std::to_string(slept)); });
    // The update commands on the timeline, before the recorder acts on them.
    devices.SetCommandHook([this](char drive, const kfw::ScsiRequest& request) {
        // Only E4 00 and E4 03 are noted, as begin and execute; other commands leave no entry.
        if (request.cdb[0] == 0xE4 && request.cdb[1] == 0x00)
            timeline.Add(std::string("scsi ") + drive + " begin");
        else if (request.cdb[0] == 0xE4 && request.cdb[1] == 0x03)
            timeline.Add(std::string("scsi ") + drive + " execute");
    });
    AddRecorderVolume('E');
}

void UpdateWorld::AddRecorderVolume(char letter) { FakePlatform::AddRecorderVolume(letter, 64 * 1024); }

void UpdateWorld::AddSecondVolume() { AddRecorderVolume('F'); }

void UpdateWorld::AddPackageFiles(const std::vector<uint32_t>& sizes) {
    fileList.clear();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "KE_GUIDE\\EN\\F" + std::to_string(i) + ".ds2";
        const std::string local = "C:\\Temp\\KFW\\" + name;
        files.AddFile(local, std::vector<uint8_t>(sizes[i], static_cast<uint8_t>(i)));
        fileList.push_back(UPDATE_FILE_INFO{name, local, sizes[i], 0, 0});
    }
}

} // namespace update_test
