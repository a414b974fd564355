// The updater's own mounting of recorder volumes while the udev rule keeps
// the desktop away from them, on the fake loop's virtual time.
#include "autoplay/RecorderVolumeMounter.h"

#include "platform/IDeviceNotifier.h"
#include "platform/IDiagnosticLog.h"
#include "platform/fake/FakeMessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using kfw::BlockVolume;
using kfw::MountResult;

class RecordingNotifier : public kfw::IDeviceNotifier {
public:
    bool Start(kfw::IMessageLoop&) override { return true; }
    void Stop() override {}
    uintptr_t RegisterInterface(kfw::DeviceInterfaceClass interfaceClass) override {
        registered[++last] = interfaceClass;
        return last;
    }
    void UnregisterInterface(uintptr_t handle) override { registered.erase(handle); }

    std::map<uintptr_t, kfw::DeviceInterfaceClass> registered;
    uintptr_t last = 0;
};

// The machine's volumes as a list the test changes; a mount marks the
// volume mounted, as the disk manager would.
class ScriptedMounter : public kfw::IVolumeMounter {
public:
    std::vector<BlockVolume> Volumes() override { return volumes; }
    MountResult Mount(const BlockVolume& volume, std::string& detail) override {
        mounts.push_back(volume.name);
        const auto answer = answers.find(volume.name);
        const MountResult result = answer != answers.end() ? answer->second : MountResult::Mounted;
        if (result == MountResult::Mounted) {
            detail = "/media/root/" + volume.name;
            Find(volume.name).mounted = true;
        } else {
            detail = "org.freedesktop.UDisks2.Error.Failed: wrong fs type";
        }
        return result;
    }
    BlockVolume& Find(const std::string& name) {
        return *std::find_if(volumes.begin(), volumes.end(), [&](const BlockVolume& v) { return v.name == name; });
    }

    std::vector<BlockVolume> volumes;
    std::map<std::string, MountResult> answers;
    std::vector<std::string> mounts;
};

class RecordingLog : public kfw::IDiagnosticLog {
public:
    void Write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

BlockVolume Volume(const std::string& name, uint32_t minor, uint16_t vendor, uint16_t product,
                   const std::string& scsiVendor = "", bool autoMountOff = true) {
    BlockVolume volume;
    volume.name = name;
    volume.major = 8;
    volume.minor = minor;
    volume.diskSequence = 40 + minor;
    volume.usbVendorId = vendor;
    volume.usbProductId = product;
    volume.scsiVendor = scsiVendor;
    volume.autoMountOff = autoMountOff;
    return volume;
}

class RecorderVolumeMounterTest : public ::testing::Test {
protected:
    void Arrival() {
        kfw::DeviceTarget target;
        target.kind = kfw::DeviceTargetKind::DeviceInterface;
        target.interfaceClass = kfw::DeviceInterfaceClass::BlockMedium;
        loop.Post(kfw::kWmDeviceChange, kfw::kDeviceArrival, kfw::EncodeDeviceTarget(target));
        Run(0);
    }
    void Run(uint64_t milliseconds) {
        loop.RunFor(milliseconds, [this](const kfw::WindowMessage& message) { mounter.OnMessage(message); });
    }

    kfw::FakeMessageLoop loop;
    RecordingNotifier notifier;
    ScriptedMounter volumes;
    RecordingLog log;
    RecorderVolumeMounter mounter{volumes, notifier, loop, log};
};

TEST_F(RecorderVolumeMounterTest, WhatCountsAsARecorderVolume) {
    struct Case {
        uint16_t vendor, product;
        const char* scsiVendor;
        bool recorder;
    };
    const Case cases[] = {
        {0x2C7D, 0x0250, "", true},         // product-ID recorder
        {0x2C7D, 0x0000, "", true},         // product ID 0
        {0x2C7D, 0x0200, "", true},         // first of the range
        {0x2C7D, 0x027F, "", true},         // last of the range
        {0x2C7D, 0x0280, "", false},        // just past it
        {0x2C7D, 0x01FF, "", false},        // just before it
        {0x2C7D, 0x0101, "KESTREL", true},  // device-ID recorder: its INQUIRY vendor counts
        {0x1234, 0x5678, "KESTRELB", true}, // whatever its USB IDs; the eighth byte varies
        {0x2C7D, 0x0101, "KESTRE", false},  // a shorter vendor is not the maker's
        {0x2C7D, 0x0101, "kestrel", false}, // the INQUIRY test is exact
        {0x0781, 0x5567, "SanDisk", false}, // another maker's stick
        {0x0000, 0x0000, "ATA", false},     // a SATA disk
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecorderVolumeMounter::IsRecorderVolume(Volume("v", 1, c.vendor, c.product, c.scsiVendor)),
                  c.recorder)
            << std::hex << c.vendor << ":" << c.product << " " << c.scsiVendor;
    }
}

TEST_F(RecorderVolumeMounterTest, StartMountsOnlyRecorderVolumesThatTheDesktopWasToldToLeave) {
    volumes.volumes = {
        Volume("sdb1", 17, 0x2C7D, 0x0250),            // recorder, kept from the desktop
        Volume("sdc", 32, 0x2C7D, 0x0101, "KESTREL "), // device-ID recorder in mode ALL
        Volume("sdd1", 49, 0x0781, 0x5567, "SanDisk"), // another stick in mode ALL
        Volume("sde1", 65, 0x2C7D, 0x0250, "", false), // recorder the desktop mounts itself
        Volume("sdf1", 81, 0x2C7D, 0x0280),            // not a recorder with a drive
        Volume("sdg1", 97, 0x2C7D, 0x0251),            // recorder mounted already
    };
    volumes.Find("sdg1").mounted = true;
    mounter.Start();
    EXPECT_EQ(volumes.mounts, (std::vector<std::string>{"sdb1", "sdc"}));
    EXPECT_EQ(loop.TimerCount(), 0u);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "mounted recorder volume sdb1 (USB 2c7d:0250) at /media/root/sdb1");
    EXPECT_EQ(log.lines[1], "mounted recorder volume sdc (USB 2c7d:0101, vendor KESTREL ) at /media/root/sdc");

    std::vector<kfw::DeviceInterfaceClass> classes;
    for (const auto& [handle, interfaceClass] : notifier.registered) classes.push_back(interfaceClass);
    EXPECT_EQ(classes, (std::vector<kfw::DeviceInterfaceClass>{kfw::DeviceInterfaceClass::UsbDevice,
                                                               kfw::DeviceInterfaceClass::Disk,
                                                               kfw::DeviceInterfaceClass::BlockMedium}));
    mounter.Stop();
    EXPECT_TRUE(notifier.registered.empty());
}

TEST_F(RecorderVolumeMounterTest, EachArrivalGetsOneAttemptAndAnUnmountedVolumeStaysUnmounted) {
    mounter.Start();
    EXPECT_TRUE(volumes.mounts.empty());

    // Plugged in while the wizard waits.
    volumes.volumes = {Volume("sdb1", 17, 0x2C7D, 0x0250)};
    Arrival();
    EXPECT_EQ(volumes.mounts, std::vector<std::string>{"sdb1"});

    // The updater's ejection unmounts it; the notices that follow (its other
    // LUN, the disk going) must not bring the mount back.
    volumes.Find("sdb1").mounted = false;
    Arrival();
    EXPECT_EQ(volumes.mounts.size(), 1u);

    // Back after it updated itself: same device numbers, new medium.
    volumes.Find("sdb1").diskSequence += 1;
    Arrival();
    EXPECT_EQ(volumes.mounts, (std::vector<std::string>{"sdb1", "sdb1"}));

    // Without medium sequence numbers: gone, seen gone, back again.
    volumes.volumes = {Volume("sdc", 32, 0x2C7D, 0x0250)};
    volumes.volumes[0].diskSequence = 0;
    Arrival();
    volumes.Find("sdc").mounted = false;
    volumes.volumes.clear();
    Arrival();
    volumes.volumes = {Volume("sdc", 32, 0x2C7D, 0x0250)};
    volumes.volumes[0].diskSequence = 0;
    Arrival();
    EXPECT_EQ(volumes.mounts, (std::vector<std::string>{"sdb1", "sdb1", "sdc", "sdc"}));

    // A volume somebody else mounted first is theirs: unmounted later, it stays so.
    volumes.volumes = {Volume("sdd1", 49, 0x2C7D, 0x0250)};
    volumes.volumes[0].mounted = true;
    Arrival();
    volumes.volumes[0].mounted = false;
    Arrival();
    EXPECT_EQ(volumes.mounts.size(), 4u);
}

TEST_F(RecorderVolumeMounterTest, VolumeTheDiskManagerDoesNotKnowYetIsTriedAgainForAWhile) {
    volumes.volumes = {Volume("sdb1", 17, 0x2C7D, 0x0250)};
    volumes.answers["sdb1"] = MountResult::NotKnownYet;
    mounter.Start();
    EXPECT_EQ(volumes.mounts.size(), 1u);
    Run(RecorderVolumeMounter::kRetryMs - 1);
    EXPECT_EQ(volumes.mounts.size(), 1u);
    Run(1);
    EXPECT_EQ(volumes.mounts.size(), 2u);

    volumes.answers.erase("sdb1");
    Run(RecorderVolumeMounter::kRetryMs);
    EXPECT_EQ(volumes.mounts.size(), 3u);
    EXPECT_TRUE(volumes.Find("sdb1").mounted);
    EXPECT_EQ(loop.TimerCount(), 0u) << "nothing left to try";

    // One that never becomes known: kRetries more attempts, then quiet
    // until the next notice.
    volumes.volumes = {Volume("sdc", 32, 0x2C7D, 0x0250)};
    volumes.answers["sdc"] = MountResult::NotKnownYet;
    volumes.mounts.clear();
    Arrival();
    Run(60'000);
    EXPECT_EQ(volumes.mounts.size(), 1u + RecorderVolumeMounter::kRetries);
    EXPECT_EQ(loop.TimerCount(), 0u);
    Arrival();
    EXPECT_EQ(volumes.mounts.size(), 2u + RecorderVolumeMounter::kRetries);
    EXPECT_EQ(log.lines.size(), 1u) << "sdb1's mount only: waiting for the service is nothing to report";
}

TEST_F(RecorderVolumeMounterTest, WithoutTheServiceOrWhenAMountFailsItIsLoggedOnceAndNotRetried) {
    volumes.volumes = {Volume("sdb1", 17, 0x2C7D, 0x0250), Volume("sdc", 32, 0x2C7D, 0x0250)};
    volumes.answers = {{"sdb1", MountResult::NoService}, {"sdc", MountResult::NoService}};
    mounter.Start();
    Run(10'000);
    Arrival();
    EXPECT_EQ(volumes.mounts, (std::vector<std::string>{"sdb1", "sdc"}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("no disk manager (udisks2) answers"), std::string::npos) << log.lines[0];
    EXPECT_EQ(loop.TimerCount(), 0u);

    volumes.volumes.push_back(Volume("sdd1", 49, 0x2C7D, 0x0250));
    volumes.answers["sdd1"] = MountResult::Failed;
    Arrival();
    Run(10'000);
    Arrival();
    EXPECT_EQ(volumes.mounts, (std::vector<std::string>{"sdb1", "sdc", "sdd1"}));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "cannot mount recorder volume sdd1 (USB 2c7d:0250): "
                            "org.freedesktop.UDisks2.Error.Failed: wrong fs type");
}

TEST_F(RecorderVolumeMounterTest, AfterStopNothingIsMountedAndNoTimerRuns) {
    volumes.volumes = {Volume("sdb1", 17, 0x2C7D, 0x0250)};
    volumes.answers["sdb1"] = MountResult::NotKnownYet;
    mounter.Start();
    ASSERT_EQ(loop.TimerCount(), 1u);
    mounter.Stop();
    EXPECT_EQ(loop.TimerCount(), 0u);
    volumes.answers.clear();
    Arrival();
    Run(10'000);
    EXPECT_EQ(volumes.mounts.size(), 1u);
}

} // namespace
