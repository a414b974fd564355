// The product-ID road through the real Linux adapters against an in-process
// virtual product-ID recorder: the engine copies the files through the file
// adapter, the volume port locks and ejects over the recorder's endpoint,
// and the recorder applies exactly what was written.
#include "DeviceRig.h"

#include "package/CResourceData.h"
#include "platform/console/ConsoleProgressViews.h"
#include "platform/fake/FakeResources.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/linux/LinuxVolumeControl.h"
#include "sim/Sha256.h"
#include "update/CUpdateFirmwarePID.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace kfw::integration {
namespace {

class ProductIdUpdate : public DeviceRig {
protected:
    // A product-ID recorder on E: with ID 0x0250; the local payload files.
    RunningRecorder& StartPidRecorder(const std::string& folder, uint32_t busyFromLockMs, bool refuseEject) {
        sim::RecorderConfig config = Config(folder, {{'E', 1}});
        config.pidRecorder = true;
        config.usb.productId = 0x0250;
        config.busyFromLockMs = busyFromLockMs;
        config.refuseEject = refuseEject;
        config.reconnectMs = 60000; // stays away while the test looks
        RunningRecorder& recorder = StartRecorder(config);
        const std::string local = m_base + "/local";
        std::filesystem::create_directories(local + "/FIRM");
        const std::pair<const char*, size_t> payload[] = {
            {"FIRM/ZR40_MAIN.BIN", 70000}, {"FIRM/ZR40_BOOT.BIN", 4099}, {"ZR40_SUM.TXT", 17}};
        for (const auto& [name, size] : payload) {
            std::string data(size, '\0');
            for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + size) & 0xFF);
            std::ofstream(local + "/" + name, std::ios::binary) << data;
            std::string dos = name;
            std::replace(dos.begin(), dos.end(), '/', '\\');
            // The work folder is reached as a DOS path through the root (C:).
            m_files.push_back(
                UPDATE_FILE_INFO{dos, "C:" + ToDos(local + "/" + name), static_cast<uint32_t>(size), 0, 0});
            m_digests[name] = sim::Sha256OfFile(local + "/" + name).value_or("");
        }
        return recorder;
    }

    static std::string ToDos(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // Copies with the engine, then tests the volume and ejects as the wizard
    // does; the copy result and what the volume port answered.
    struct Outcome {
        int32_t copied = 0;
        bool locked = false;
        bool ejected = false;
    };
    Outcome Run() {
        auto clock = ScaledClock(0.0);
        UpdaterPorts& ports = Ports(*clock);
        LinuxVolumeControl volumes([&ports](char letter) { return ports.Drives().Find(letter); });
        RecordingMessageBox messages;
        FakeResources resources;
        Platform platform = ports.Get();
        platform.messages = &messages;
        platform.volumes = &volumes;
        ConsoleProgressView::Options quiet;
        quiet.outputFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ConsoleProgressViews views(messages, quiet, clock.get());
        CResourceData folders(ports.Files(), resources, messages, OsVersion{10, 0}, "kestrel-fwup");

        Outcome outcome;
        {
            CUpdateFirmwarePID engine(platform, views, folders);
            engine.SetMessages("no space", "cannot start", "failed", "disconnected");
            engine.SetProgressTexts("Firmware Update", "Preparing the update.", "Updating the firmware.");
            engine.SetDestFolder("E:\\System\\Update\\");
            engine.OpenProgress("Preparing the update.");
            outcome.copied = engine.UpdateFiles(m_files);
            engine.CloseProgress();
        }
        m_messages = messages.Texts();
        if (auto volume = volumes.Open("E:")) {
            outcome.locked = volume->Lock();
            if (outcome.locked)
                volume->Unlock();
        }
        // Asked even when the lock failed: a busy recorder refuses it too.
        if (outcome.copied != 0)
            outcome.ejected = volumes.Eject("E:");
        ::close(quiet.outputFd);
        return outcome;
    }

    std::vector<UPDATE_FILE_INFO> m_files;
    std::map<std::string, std::string> m_digests;
    std::vector<std::string> m_messages;
};

TEST_F(ProductIdUpdate, RecorderAppliesExactlyTheCopiedFilesWhenEjected) {
    RunningRecorder& recorder = StartPidRecorder("free", 0, false);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.copied, 1);
    EXPECT_TRUE(outcome.locked);
    EXPECT_TRUE(outcome.ejected);
    EXPECT_TRUE(m_messages.empty());

    std::map<std::string, std::string> applied;
    for (const std::string& line : recorder.log.Events("apply-file")) {
        const std::string path = LogField(line, "path");
        applied[path.substr(path.find("System/Update/") + 14)] = LogField(line, "sha256");
    }
    EXPECT_EQ(applied, m_digests);
    const auto ejects = recorder.log.Events("eject");
    ASSERT_EQ(ejects.size(), 1u);
    EXPECT_EQ(LogNumber(ejects[0], "value"), 1);
}

TEST_F(ProductIdUpdate, BusyOrRefusingRecorderKeepsItsFilesAndAppliesNothing) {
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy volume" : "ejection refused");
        m_files.clear();
        // Busy for as long as the virtual recorder can count (its waits are scaled
        // down): the test must not depend on how fast the machine gets from the
        // lock to the ejection.
        RunningRecorder& recorder = StartPidRecorder(busy ? "busy" : "refusing", busy ? 0xFFFFFFFFu : 0, !busy);
        const Outcome outcome = Run();
        EXPECT_EQ(outcome.copied, 1);
        EXPECT_EQ(outcome.locked, !busy);
        EXPECT_FALSE(outcome.ejected);
        EXPECT_TRUE(recorder.log.Events("apply-file").empty());
        const auto locks = recorder.log.Events("lock");
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(LogNumber(locks[0], "value"), busy ? 0 : 1);
        recorder.recorder->Stop();
        m_recorders.clear();
    }
}

} // namespace
} // namespace kfw::integration
