#include "device/DriveIndex.h"
#include "tests/integration/DeviceRig.h"

#include <algorithm>

namespace kfw::integration {
namespace {

// Both sides run on the machine's clock a hundred times faster: the open's
// 101 attempts 100 ms apart last about 0.1 s, a hold of 2 s lasts 20 ms.
constexpr double kTimeScale = 0.01;
// How long the open goes on trying before it gives up, in clock time.
constexpr uint64_t kOpenBudgetMs = CScsiCommandSpti::kMutexAttempts * CScsiCommandSpti::kMutexRetryMs;

// Position of the first log line satisfying `matches`, or the line count.
template <typename Predicate>
size_t FirstLine(const sim::EventLog& log, Predicate matches) {
    const std::vector<std::string> lines = log.Lines();
    return static_cast<size_t>(std::find_if(lines.begin(), lines.end(), matches) - lines.begin());
}

bool IsMutexEvent(const std::string& line, const std::string& state) {
    return LogField(line, "event") == "mutex" && LogField(line, "state") == state;
}

using InteropMutexTest = DeviceRig;

// The recorder stands in for another application of the maker that holds
// the mutex for a moment: the detection's read waits for it and then works.
TEST_F(InteropMutexTest, OpenSucceedsOnceTheOtherHolderLetsGo) {
    sim::RecorderConfig config = Config("recorder", {{'E', 1}});
    config.holdMutexMs = 2000;
    RunningRecorder& recorder = StartRecorder(config, kTimeScale);
    auto clock = ScaledClock(kTimeScale);
    auto scsi = Ports(*clock).MakeScsiCommand();

    const uint64_t start = clock->TickCount();
    std::string model;
    EXPECT_TRUE(scsi->ReadModelName(DriveIndex('E'), model));
    const uint64_t waited = clock->TickCount() - start;
    EXPECT_EQ(model, "DR-100  ");
    EXPECT_LT(waited, kOpenBudgetMs) << "the open ran out of attempts";

    const sim::EventLog& log = recorder.log;
    const size_t held = FirstLine(log, [](const std::string& l) { return IsMutexEvent(l, "held"); });
    const size_t released = FirstLine(log, [](const std::string& l) { return IsMutexEvent(l, "released"); });
    const size_t firstCommand = FirstLine(log, [](const std::string& l) { return LogField(l, "event") == "scsi"; });
    ASSERT_LT(held, released);
    EXPECT_LT(released, firstCommand) << "a command reached the recorder while another program held the mutex";
    EXPECT_LT(firstCommand, log.Lines().size());
}

// Held beyond the open's patience, the open gives up after its attempts
// and the recorder never sees a command.
TEST_F(InteropMutexTest, OpenGivesUpWhileTheOtherHolderKeepsIt) {
    sim::RecorderConfig config = Config("recorder", {{'E', 1}});
    config.holdMutexMs = 600000;
    RunningRecorder& recorder = StartRecorder(config, kTimeScale);
    auto clock = ScaledClock(kTimeScale);
    auto scsi = Ports(*clock).MakeScsiCommand();

    const uint64_t start = clock->TickCount();
    std::string model = "stale";
    EXPECT_FALSE(scsi->ReadModelName(DriveIndex('E'), model));
    const uint64_t waited = clock->TickCount() - start;
    EXPECT_EQ(model, "");
    EXPECT_GE(waited, kOpenBudgetMs);
    EXPECT_LT(waited, config.holdMutexMs) << "the open waited for the holder";
    EXPECT_TRUE(ScsiCommands(recorder.log).empty());
    EXPECT_TRUE(recorder.log.Events("disk-number").empty());
}

} // namespace
} // namespace kfw::integration
