#pragma once
// The world an update runs in: a recorder behind drive E: (and optionally a
// second volume F:), fake ports, and one timeline that puts the engine's
// posts, waits, file operations and SCSI commands in the order they happened.
#include "package/CResourceData.h"
#include "platform/IFileSystem.h"
#include "platform/IMessageLoop.h"
#include "platform/fake/FakePlatform.h"
#include "update/UpdateMessages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace update_test {

// One line per event: "post progress 79", "sleep 200", "copy E:\...",
// "flush E:\", "volume E:\ gone", "scsi E begin", "scsi E execute".
class Timeline {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Entries that start with `prefix`, in order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& entry : Entries()) {
            if (entry.rfind(prefix, 0) == 0)
                out.push_back(entry);
        }
        return out;
    }
    // Index of the first entry equal to `entry`, or -1.
    int IndexOf(const std::string& entry) const {
        const std::vector<std::string> entries = Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] == entry)
                return static_cast<int>(i);
        }
        return -1;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

std::string MessageName(uint32_t message);

// Forwards to the fake file system and writes copies, flushes and volume
// queries into the timeline.
class LoggingFileSystem : public kfw::IFileSystem {
public:
    LoggingFileSystem(kfw::FakeFileSystem& inner, Timeline& timeline) : m_inner(inner), m_timeline(timeline) {}

    std::string GetTempPath() override { return m_inner.GetTempPath(); }
    std::unique_ptr<kfw::IWritableFile> CreateFile(const std::string& path) override {
        return m_inner.CreateFile(path);
    }
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) override { return m_inner.ReadFile(path); }
    bool DeleteFile(const std::string& path) override { return m_inner.DeleteFile(path); }
    bool CreateDirectory(const std::string& path) override { return m_inner.CreateDirectory(path); }
    bool RemoveDirectory(const std::string& path) override { return m_inner.RemoveDirectory(path); }
    std::optional<std::vector<kfw::FindEntry>> FindFiles(const std::string& pattern) override {
        return m_inner.FindFiles(pattern);
    }
    bool FileExists(const std::string& path) override { return m_inner.FileExists(path); }
    bool GetDiskFreeSpace(const std::string& path, uint64_t& available) override {
        const bool ok = m_inner.GetDiskFreeSpace(path, available);
        m_timeline.Add("space " + path + (ok ? " " + std::to_string(available) : " failed"));
        return ok;
    }
    bool GetVolumeInformation(const std::string& rootPath) override {
        const bool ok = m_inner.GetVolumeInformation(rootPath);
        m_timeline.Add("volume " + rootPath + (ok ? " there" : " gone"));
        return ok;
    }
    bool CopyFile(const std::string& source, const std::string& destination,
                  const kfw::CopyProgress& progress) override {
        const bool ok = m_inner.CopyFile(source, destination, progress);
        m_timeline.Add("copy " + destination + (ok ? "" : " failed"));
        return ok;
    }
    bool FlushVolume(const std::string& rootPath) override {
        const bool ok = m_inner.FlushVolume(rootPath);
        m_timeline.Add("flush " + rootPath + (ok ? "" : " failed"));
        return ok;
    }
    uint32_t GetLogicalDrives() override { return m_inner.GetLogicalDrives(); }
    kfw::DriveType GetDriveType(const std::string& rootPath) override { return m_inner.GetDriveType(rootPath); }
    uint32_t LastError() override { return m_inner.LastError(); }

private:
    kfw::FakeFileSystem& m_inner;
    Timeline& m_timeline;
};

// A window that only collects what is posted to it.
class RecordingWindow : public kfw::IMessageLoop {
public:
    explicit RecordingWindow(Timeline& timeline) : m_timeline(timeline) {}
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(kfw::WindowMessage{message, wParam, lParam});
        m_timeline.Add("post " + MessageName(message) + " " + std::to_string(wParam));
    }
    int Run(const std::function<void(const kfw::WindowMessage&)>&) override { return 0; }
    void Quit(int) override {}
    // The engine only posts to this window; anything else is a fault.
    void SetTimer(uintptr_t, uint32_t) override { ADD_FAILURE() << "SetTimer on a post-only window"; }
    void KillTimer(uintptr_t) override { ADD_FAILURE() << "KillTimer on a post-only window"; }
    uintptr_t WatchFd(int, short, std::function<void(short)>) override {
        ADD_FAILURE() << "WatchFd on a post-only window";
        return 0;
    }
    void Unwatch(uintptr_t) override { ADD_FAILURE() << "Unwatch on a post-only window"; }
    void Send(const std::function<void()>&) override { ADD_FAILURE() << "Send to a post-only window"; }
    int Pump(const std::function<void(const kfw::WindowMessage&)>&, uint32_t) override {
        ADD_FAILURE() << "Pump of a post-only window";
        return 0;
    }

    std::vector<kfw::WindowMessage> Posted() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    std::vector<uintptr_t> Values(uint32_t message) const {
        std::vector<uintptr_t> values;
        for (const kfw::WindowMessage& posted : Posted()) {
            if (posted.message == message)
                values.push_back(posted.wParam);
        }
        return values;
    }

private:
    Timeline& m_timeline;
    mutable std::mutex m_mutex;
    std::vector<kfw::WindowMessage> m_posted;
};

// The recorder world. Drive E: holds a recorder whose volume disappears as
// soon as it accepts BeginUpdate; the package files are in the work folder.
struct UpdateWorld : kfw::FakePlatform {
    UpdateWorld();

    // A second recorder volume at F: with the same behaviour.
    void AddSecondVolume();
    void AddRecorderVolume(char letter);
    // Extracted files of these sizes in the work folder, listed for the engine.
    void AddPackageFiles(const std::vector<uint32_t>& sizes);

    Timeline timeline;
    // The bundle's file system: the fake, each call noted on the timeline.
    LoggingFileSystem loggedFiles{files, timeline};
    std::vector<UPDATE_FILE_INFO> fileList;
};

} // namespace update_test
