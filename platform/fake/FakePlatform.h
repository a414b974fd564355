#pragma once
#include "platform/Platform.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeLibraryLoader.h"
#include "platform/fake/FakeNamedMutexFactory.h"
#include "platform/fake/FakeRegistry.h"
#include "platform/fake/FakeResources.h"
#include "platform/fake/FakeStopRequest.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/FakeUsbIdentity.h"
#include "platform/fake/FakeVolumeControl.h"
#include "platform/fake/FakeWindowSystem.h"
#include "platform/fake/RecordingMessageBox.h"
#include "sim/RecorderDeviceIo.h"

#include <cstdint>

namespace kfw {

// A fake of every port and the bundle that hands them out, for tests of the
// logic above the ports. A test that needs a port to behave otherwise wraps
// the fake and points the bundle at its wrapper. The recorders live in
// `devices`, the virtual recorder's model on the bundle's clock. Not copyable: the bundle points into the object.
class FakePlatform {
public:
    FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // A recorder volume: a removable drive of `volumeBytes` whose device is
    // the virtual recorder's model; the file system follows its volume (not
    // ready while the recorder has dropped it, as after BeginUpdate).
    sim::RecorderModel& AddRecorderVolume(char letter, uint64_t volumeBytes = 64 * 1024, uint32_t diskNumber = 0);

    FakeClock clock;
    FakeSystemInfo system;
    FakeNamedMutexFactory mutexes{&clock};
    FakeFileSystem files;
    FakeResources resources;
    FakeLibraryLoader libraries;
    RecordingMessageBox messages;
    sim::RecorderDeviceIo devices{clock};
    FakeUsbIdentity usb;
    FakeVolumeControl volumes{clock};
    FakeRegistry registry;
    FakeWindowSystem windows;
    FakeStopRequest stop;
    Platform platform;
};

} // namespace kfw
