#include "platform/fake/FakePlatform.h"

#include "platform/Win32Errors.h"

namespace kfw {

FakePlatform::FakePlatform()
    : platform{.clock = &clock,
               .system = &system,
               .mutexes = &mutexes,
               .files = &files,
               .resources = &resources,
               .libraries = &libraries,
               .messages = &messages,
               .devices = &devices,
               .usb = &usb,
               .volumes = &volumes,
               .registry = &registry,
               .windows = &windows,
               .stop = &stop}
{
}

FakeRecorder& FakePlatform::AddRecorderVolume(char letter, uint64_t volumeBytes)
{
    files.AddDrive(letter, DriveType::Removable, volumeBytes);
    FakeRecorder& recorder = devices.AddRecorder(letter);
    recorder.handler = [this, letter](const ScsiRequest& request) -> std::optional<ScsiOutcome> {
        if (request.cdb[0] == 0xE4 && request.cdb[1] == 0x00)
            files.SetVolumeAnswers(letter, false, win32::kNotReady);
        return std::nullopt;
    };
    return recorder;
}

} // namespace kfw
