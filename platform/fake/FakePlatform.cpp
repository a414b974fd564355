/*
 * Builds the Platform bundle from pointers to this object's own fakes, and links the recorder
 * devices to the file system so that each drive letter's answers follow whether its recorder
 * volume is present.
 */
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
               .stop = &stop} {
    // Each change in a recorder volume's presence updates the file system's answers for that
    // letter, using win32::kNotReady as the error.
    devices.SetVolumeHook(
        [this](char letter, bool present) { files.SetVolumeAnswers(letter, present, win32::kNotReady); });
}

sim::RecorderModel& FakePlatform::AddRecorderVolume(char letter, uint64_t volumeBytes, uint32_t diskNumber) {
    files.AddDrive(letter, DriveType::Removable, volumeBytes);
    return devices.AddRecorder(letter, diskNumber);
}

} // namespace kfw
