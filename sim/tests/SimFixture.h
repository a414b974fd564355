/*
 * Gives each test its own temporary directory and one VirtualRecorder on a shared TestClock and
 * EventLog. The recorder is reached only as the updater reaches it: SimDriveSource lists the
 * published volumes, and their backends open SCSI handles over the socket. Drive, Listed and Open
 * scan the directory afresh on each call, so they show the current state. Teardown releases the
 * clock before destroying the recorder, so no recorder thread stays blocked in a held Sleep, then
 * deletes the directory.
 */
#pragma once
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimDriveSource.h"
#include "sim/EventLog.h"
#include "sim/VirtualRecorder.h"
#include "sim/tests/TestClock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

namespace kfw::sim::test {

// A recorder in a fresh directory, seen through the updater's own sim
// adapters: the drive source lists its volumes, handles reach them by socket.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/simtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        // The recorder lives in a subfolder, so tests can place files beside it and removing
        // m_base clears both.
        m_dir = m_base + "/sim";
    }
    void TearDown() override {
        m_clock.Release();
        m_recorder.reset();
        std::filesystem::remove_all(m_base);
    }

    RecorderConfig Config() const {
        RecorderConfig c;
        c.directory = m_dir;
        return c;
    }
    // The assignment destroys any earlier recorder before the new one's Start runs. A failed Start
    // is a non-fatal expectation showing the error, and the reference is returned anyway.
    VirtualRecorder& Start(const RecorderConfig& config, INamedMutexFactory* mutexes = nullptr) {
        m_recorder = std::make_unique<VirtualRecorder>(config, m_clock, m_log, mutexes);
        std::string error;
        EXPECT_TRUE(m_recorder->Start(&error)) << error;
        return *m_recorder;
    }

    // A fresh SimDriveSource is built on every call, so a lookup sees the volumes as published
    // right now. It returns nullopt when the letter is not listed.
    std::optional<LinuxDrive> Drive(char letter) {
        SimDriveSource source(m_dir, geteuid());
        for (const auto& d : source.Drives())
            if (d.letter == letter)
                return d;
        return std::nullopt;
    }
    bool Listed(char letter) { return Drive(letter).has_value(); }
    std::unique_ptr<IDeviceHandle> Open(char letter) {
        const auto drive = Drive(letter);
        return drive ? drive->backend->OpenScsi() : nullptr;
    }

    struct Sent {
        ScsiOutcome outcome;
        std::vector<uint8_t> data;
    };
    static Sent Send(IDeviceHandle& handle, std::initializer_list<uint8_t> cdb, uint8_t cdbLength,
                     ScsiDirection direction, uint32_t length, uint32_t timeout) {
        Sent sent;
        sent.data.assign(length, 0xEE);
        ScsiRequest r;
        std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
        r.cdbLength = cdbLength;
        r.direction = direction;
        r.transferLength = length;
        // A zero length sends no buffer; otherwise the 0xEE fill shows which bytes the recorder
        // wrote.
        r.buffer = length ? sent.data.data() : nullptr;
        r.timeoutSeconds = timeout;
        sent.outcome = handle.Send(r);
        return sent;
    }
    // Copies size bytes starting at from; the caller must keep from + size within data.
    static std::string Text(const std::vector<uint8_t>& data, size_t from, size_t size) {
        return std::string(data.begin() + static_cast<std::ptrdiff_t>(from),
                           data.begin() + static_cast<std::ptrdiff_t>(from + size));
    }
    static void WriteFile(const std::string& path, const std::string& contents) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }

    TestClock m_clock;
    // It writes to no file; tests read its lines back by kind with Events.
    EventLog m_log{nullptr, true};
    std::string m_base;
    std::string m_dir;
    std::unique_ptr<VirtualRecorder> m_recorder;
};

// Update-control commands and their CDBs as the updater sends them.
inline constexpr std::initializer_list<uint8_t> kBeginUpdate = {0xE4, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::initializer_list<uint8_t> kExecuteUpdate = {0xE4, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::initializer_list<uint8_t> kRequestRestart = {0xE2, 0x02, 0, 0, 0, 0};

} // namespace kfw::sim::test
