// The product-ID engine on fakes and the virtual clock: what its progress
// window shows, how long it waits and whether it waits or spins, what it
// says when a copy fails, and what it leaves behind.
#include "update/CUpdateFirmwarePID.h"

#include "package/CResourceData.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeViews.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kfw::FakeFileSystem;

constexpr const char* kNoSpace = "No disk space.";
constexpr const char* kDisconnected = "The device has been disconnected.";

class PidEngine : public ::testing::Test, public kfw::FakePlatform {
public:
    void SetUp() override {
        system.SetExecutableName("KestrelFwUp.exe");
        views.SetLoopClock(&clock);
        files.AddDrive('E', kfw::DriveType::Removable, 1 << 20);
        for (int i = 0; i < 3; ++i) AddPayload("FIRM\\ZR40_" + std::to_string(i) + ".bin", 100);
    }

    void AddPayload(const std::string& path, uint32_t size) {
        const std::string local = "C:\\Temp\\KFW\\" + path;
        files.AddFile(local, std::vector<uint8_t>(size, static_cast<uint8_t>(list.size() + 1)));
        list.push_back(UPDATE_FILE_INFO{path, local, size, 0, 0});
    }

    CUpdateFirmwarePID& Engine(const std::string& caption = "Firmware Update",
                               const std::string& folder = "E:\\System\\Update\\") {
        engine = std::make_unique<CUpdateFirmwarePID>(platform, views, folders);
        engine->SetMessages(kNoSpace, "Cannot start.", "Update failed.", kDisconnected);
        engine->SetProgressTexts(caption, "Preparing the update.", "Updating the firmware.");
        engine->SetDestFolder(folder);
        engine->OpenProgress("Preparing the update.");
        return *engine;
    }

    // The waits of the run: every Sleep on the virtual clock, the loop's
    // waits included.
    std::vector<uint32_t> Waits() const { return clock.Sleeps(); }

    kfw::FakeViewFactory views{messages};
    CResourceData folders{platform};
    std::vector<UPDATE_FILE_INFO> list;
    std::unique_ptr<CUpdateFirmwarePID> engine;
};

TEST_F(PidEngine, WindowShowsExtractionThenCopyThenFull) {
    CUpdateFirmwarePID& pid = Engine();
    for (uint32_t line = 1; line <= 3; ++line) CUpdateFirmwarePID::ExtractProgressProc(line, 3, &pid);
    EXPECT_EQ(pid.UpdateFiles(list), 1);
    pid.CloseProgress();

    const kfw::ProgressViewRecord view = views.Views().at(0);
    EXPECT_EQ(view.caption, "Firmware Update");
    EXPECT_TRUE(view.shown);
    EXPECT_TRUE(view.destroyed);
    EXPECT_FALSE(view.topmost && view.centred); // modeless, not standalone
    // 0-30 for the three lines, then 30 + copied x 70 / 300 for each chunk
    // of each file, then 100 once more at the end.
    const std::vector<int> expected = {10, 20, 30, 30, 41, 53, 53, 65, 76, 76, 88, 100, 100};
    EXPECT_EQ(view.positions, expected);
    EXPECT_EQ(view.status, "Preparing the update.");
    EXPECT_EQ(view.percent, "100%");
    EXPECT_EQ(messages.Count(), 0u);
    for (const UPDATE_FILE_INFO& file : list)
        EXPECT_EQ(files.Contents("E:\\System\\Update\\" + file.strPath), files.Contents(file.strLocalPath));
}

TEST_F(PidEngine, CopyPercentIsComputedIn64Bits) {
    // The package states 2,000,000,000 bytes per file: done x 70 passes 2^32
    // from the second file on.
    for (UPDATE_FILE_INFO& file : list) file.dwSize = 2000000000u;
    files.SetReportedFreeSpace('E', 8ull << 30);
    files.SetCopyChunks(1);
    EXPECT_EQ(Engine().UpdateFiles(list), 1);
    // Each copy starts at 30 + done x 70 / 6e9 and, as the real file is only
    // 100 bytes, barely moves from there.
    const std::vector<int> expected = {30, 30, 53, 53, 76, 76, 100};
    EXPECT_EQ(views.Views().at(0).positions, expected);
}

TEST_F(PidEngine, EachFileTakes200MsFromItsCopysStartThenTheEndWaits) {
    // The first copy takes 150 ms, the second 300 ms, the third no time.
    int copies = 0;
    files.SetCopyHook([&](FakeFileSystem::CopyMoment moment, const std::string&, const std::string&) {
        if (moment != FakeFileSystem::CopyMoment::Before)
            return;
        ++copies;
        clock.Advance(copies == 1 ? 150 : copies == 2 ? 300 : 0);
    });
    const uint64_t start = clock.TickCount();
    EXPECT_EQ(Engine().UpdateFiles(list), 1);
    // What is left of 200 ms is spent in the loop, in one wait each, then
    // 2000 ms in the loop and 2200 ms of plain waiting.
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{50, 200, 2000, 2200}));
    EXPECT_EQ(clock.TickCount() - start, 150u + 50u + 300u + 200u + 2000u + 2200u);
}

TEST_F(PidEngine, EmptyListSucceedsWithTheSameEnd) {
    list.clear();
    EXPECT_EQ(Engine().UpdateFiles(list), 1);
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{2000, 2200}));
    EXPECT_EQ(views.Views().at(0).positions, std::vector<int>{100});
}

TEST_F(PidEngine, EmptyCaptionShowsNoWindowButEverythingElseHappens) {
    CUpdateFirmwarePID& pid = Engine("");
    EXPECT_FALSE(pid.HasProgressWindow());
    EXPECT_TRUE(pid.m_strProgressStatus.empty());
    CUpdateFirmwarePID::ExtractProgressProc(1, 3, &pid);
    files.FailOperation(FakeFileSystem::Operation::CopyFile, list[1].strLocalPath, kfw::win32::kDiskFull);
    EXPECT_EQ(pid.UpdateFiles(list), 0);
    pid.CloseProgress();
    EXPECT_TRUE(views.Views().empty());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kNoSpace});
    // The waits are the same without a window.
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{200, 200, 200}));
}

TEST_F(PidEngine, FolderWithoutBackslashGetsExactlyOne) {
    EXPECT_EQ(Engine("Firmware Update", "E:\\System\\Update").UpdateFiles(list), 1);
    EXPECT_EQ(files.FilesUnder("E:\\System\\Update\\FIRM\\").size(), 3u);
    for (const auto& record : files.Operations(FakeFileSystem::Operation::CopyFile))
        EXPECT_EQ(record.destination.find("\\\\"), std::string::npos) << record.destination;
}

TEST_F(PidEngine, UnplugDuringTheSecondOfThreeFiles) {
    files.SetCopyHook([&](FakeFileSystem::CopyMoment moment, const std::string&, const std::string& destination) {
        if (moment == FakeFileSystem::CopyMoment::BetweenChunks && destination.find("ZR40_1") != std::string::npos)
            files.RemoveDrive('E');
    });
    CUpdateFirmwarePID& pid = Engine();
    // The third file is tried too, and fails the same way; nothing counts
    // as done, so the end's 100 and waits never come.
    EXPECT_EQ(pid.UpdateFiles(list), 0);
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{kDisconnected, kDisconnected}));
    EXPECT_EQ(files.Operations(FakeFileSystem::Operation::CopyFile).size(), 3u);
    EXPECT_EQ(Waits(), (std::vector<uint32_t>{200, 200, 200}));
    EXPECT_NE(views.Views().at(0).positions.back(), 100);
    EXPECT_EQ(messages.Messages().at(0).caption, "KestrelFwUp");
}

TEST_F(PidEngine, FailedCopyWhileTheDriveIsThereIsNoSpaceAndTheOthersStillGo) {
    files.FailOperation(FakeFileSystem::Operation::CopyFile, list[0].strLocalPath, kfw::win32::kDiskFull);
    EXPECT_EQ(Engine().UpdateFiles(list), 0);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kNoSpace});
    EXPECT_EQ(files.FilesUnder("E:\\System\\Update\\").size(), 2u);
    // Not durable, not done: no flush for a failed list.
    EXPECT_TRUE(files.Operations(FakeFileSystem::Operation::FlushVolume).empty());
}

TEST_F(PidEngine, ShortFolderMeansDisconnectedWithoutAskingTheDrive) {
    files.FailOperation(FakeFileSystem::Operation::CopyFile, "", kfw::win32::kDiskFull);
    EXPECT_EQ(Engine("Firmware Update", "E:").UpdateFiles(list), 0);
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{kDisconnected, kDisconnected, kDisconnected}));
}

TEST_F(PidEngine, NotEnoughRoomCopiesNothing) {
    // 300 bytes needed: exactly 300 free is not enough. (The room is asked
    // of the update folder, which a recorder has.)
    files.AddFolder("E:\\System\\Update");
    files.SetReportedFreeSpace('E', 300);
    EXPECT_EQ(Engine().UpdateFiles(list), 0);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kNoSpace});
    EXPECT_TRUE(files.Operations(FakeFileSystem::Operation::CopyFile).empty());
    EXPECT_TRUE(Waits().empty());
    files.SetReportedFreeSpace('E', 301);
    messages.Clear();
    EXPECT_EQ(engine->UpdateFiles(list), 1);
}

TEST_F(PidEngine, FilesAreFlushedBeforeSuccessAndAFailedFlushFails) {
    EXPECT_EQ(Engine().UpdateFiles(list), 1);
    const auto flushes = files.Operations(FakeFileSystem::Operation::FlushVolume);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0].path, "E:\\");

    files.FailOperation(FakeFileSystem::Operation::FlushVolume, "", kfw::win32::kNotReady);
    EXPECT_EQ(engine->UpdateFiles(list), 0);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{kNoSpace});
}

TEST_F(PidEngine, RemoveFilesDeletesWhatExistsAndLeavesFolders) {
    files.AddFile("E:\\System\\Update\\FIRM\\ZR40_0.bin", "old");
    files.AddFile("E:\\System\\Update\\FIRM\\ZR40_2.bin", "old");
    files.AddFile("E:\\System\\Update\\FIRM\\keep.txt", "not ours");
    files.FailOperation(FakeFileSystem::Operation::DeleteFile, "E:\\System\\Update\\FIRM\\ZR40_0.bin",
                        kfw::win32::kAccessDenied);
    list.push_back(UPDATE_FILE_INFO{"", "C:\\Temp\\KFW\\nothing", 0, 0, 0});
    Engine("Firmware Update", "E:\\System\\Update").RemoveFiles(list);
    // The one that cannot be deleted stays; the next still goes.
    EXPECT_EQ(files.FilesUnder("E:\\System\\Update\\"),
              (std::vector<std::string>{"E:\\System\\Update\\FIRM\\keep.txt", "E:\\System\\Update\\FIRM\\ZR40_0.bin"}));
    EXPECT_TRUE(files.IsFolder("E:\\System\\Update\\FIRM"));
}

} // namespace
