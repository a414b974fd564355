#include "device/DriveIndex.h"
#include "tests/integration/DeviceRig.h"

#include <algorithm>
#include <ostream>

namespace kfw::integration {
namespace {

constexpr uint32_t kDeviceId = 0x35;
constexpr const char* kInquiryCdb = "12000000ff00";
constexpr const char* kDeviceIdCdb = "e00b00040000";

// Hands a recorder's volumes out under the floppy letters A: and B:, as a
// drive source that does not know better might.
class FloppyLetters : public IDriveSource {
public:
    explicit FloppyLetters(IDriveSource& inner) : m_inner(inner) {}
    std::vector<LinuxDrive> Drives() override {
        std::vector<LinuxDrive> drives;
        char letter = 'A';
        for (LinuxDrive drive : m_inner.Drives()) {
            if (letter > 'B')
                break;
            drive.letter = letter++;
            drives.push_back(std::move(drive));
        }
        return drives;
    }

private:
    IDriveSource& m_inner;
};

bool AllCdbsAre(const sim::EventLog& log, const std::string& cdb) {
    const auto commands = ScsiCommands(log);
    return std::all_of(commands.begin(), commands.end(), [&](const LoggedScsi& s) { return s.cdb == cdb; });
}

bool Asked(const sim::EventLog& log, char drive, const std::string& cdb) {
    const auto commands = ScsiCommands(log);
    return std::any_of(commands.begin(), commands.end(), [&](const LoggedScsi& s) {
        return s.drive == std::string(1, drive) && s.cdb == cdb && s.call == "completed" && s.status == 0;
    });
}

using DeviceScanTest = DeviceRig;

// Every look-alike sits where it would win if the scan let it through: the
// fixed drive D: and the lower-case vendor on F: come before the recorder's
// second volume and sit on disk 0, below both of the recorder's disks.
TEST_F(DeviceScanTest, RecorderOnTwoVolumesIsFoundLowerDiskFirstAndLookAlikesNeverCount) {
    RunningRecorder& recorder = StartRecorder(Config("recorder", {{'E', 3}, {'G', 1}}));
    sim::RecorderConfig fixedConfig = Config("fixed", {{'D', 0}});
    fixedConfig.type = DriveType::Fixed;
    RunningRecorder& fixed = StartRecorder(fixedConfig);
    sim::RecorderConfig lowerConfig = Config("lower", {{'F', 0}});
    lowerConfig.vendor = "kestrel ";
    RunningRecorder& lower = StartRecorder(lowerConfig);
    RunningRecorder& floppy = StartRecorder(Config("floppy", {{'H', 0}, {'I', 0}}));
    // The floppy recorder is reached only under A: and B:.
    const std::unique_ptr<SimDriveSource> floppySource = std::move(floppy.source);
    FloppyLetters floppyLetters(*floppySource);

    auto clock = ScaledClock(0.0);
    UpdaterPorts& ports = Ports(*clock, {&floppyLetters});
    // The set-up really offers what the scan must skip.
    EXPECT_EQ(ports.Files().GetDriveType("D:\\"), DriveType::Fixed);
    EXPECT_EQ(ports.Files().GetDriveType("F:\\"), DriveType::Removable);
    EXPECT_EQ(ports.Files().GetDriveType("C:\\"), DriveType::Fixed);
    EXPECT_EQ(ports.Files().GetLogicalDrives() & 0x3u, 0u) << "A: or B: listed";

    auto scsi = ports.MakeScsiCommand();
    uint32_t first = 0x1234;
    uint32_t second = 0x5678;
    scsi->FindRecorderPair(kDeviceId, first, second);
    EXPECT_EQ(first, DriveIndex('G'));
    EXPECT_EQ(second, DriveIndex('E'));
    EXPECT_EQ(scsi->FindRecorder(kDeviceId), DriveIndex('G'));

    for (char drive : {'E', 'G'}) {
        EXPECT_TRUE(Asked(recorder.log, drive, kInquiryCdb)) << drive;
        EXPECT_TRUE(Asked(recorder.log, drive, kDeviceIdCdb)) << drive;
    }
    EXPECT_FALSE(recorder.log.Events("disk-number").empty());
    EXPECT_TRUE(ScsiCommands(fixed.log).empty()) << "a fixed drive was asked";
    EXPECT_TRUE(ScsiCommands(floppy.log).empty()) << "A: or B: was asked";
    // The lower-case vendor was asked who it is and dropped on its answer.
    EXPECT_TRUE(Asked(lower.log, 'F', kInquiryCdb));
    EXPECT_TRUE(AllCdbsAre(lower.log, kInquiryCdb)) << "the device ID of a foreign vendor was read";

    // Every scan closed what it opened: the interop mutex is free again.
    EXPECT_NE(ports.Mutexes().Create(CScsiCommandSpti::kInteropMutexName).handle, nullptr);
}

struct IdentityCase {
    const char* name;
    std::string vendor;
    uint32_t answeredId;
    bool isRecorder;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class RecorderIdentityTest : public DeviceRig, public ::testing::WithParamInterface<IdentityCase> {};

// Only the seven letters of the vendor count, exactly as written; the device
// ID must equal the 16-bit ID asked for, widened without sign.
TEST_P(RecorderIdentityTest, OnlyTheRightVendorAndDeviceIdMakeARecorder) {
    const IdentityCase& c = GetParam();
    sim::RecorderConfig config = Config("recorder", {{'E', 1}});
    config.vendor = c.vendor;
    config.deviceId = c.answeredId;
    StartRecorder(config);

    auto clock = ScaledClock(0.0);
    auto scsi = Ports(*clock).MakeScsiCommand();
    const uint32_t expected = c.isRecorder ? DriveIndex('E') : kNoDrive;
    EXPECT_EQ(scsi->FindRecorder(kDeviceId), expected);
    uint32_t first = 0;
    uint32_t second = 0;
    scsi->FindRecorderPair(kDeviceId, first, second);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, kNoDrive);
}

INSTANTIATE_TEST_SUITE_P(Identities, RecorderIdentityTest,
                         ::testing::Values(IdentityCase{"Standard", "KESTREL ", 0x35, true},
                                           IdentityCase{"AnyEighthVendorByte", "KESTREL2", 0x35, true},
                                           IdentityCase{"LowerCaseVendor", "kestrel ", 0x35, false},
                                           IdentityCase{"MixedCaseVendor", "Kestrel ", 0x35, false},
                                           IdentityCase{"ShortVendor", "KESTRE  ", 0x35, false},
                                           IdentityCase{"OtherDeviceId", "KESTREL ", 0x36, false},
                                           IdentityCase{"DeviceIdAbove16Bits", "KESTREL ", 0x10035, false}),
                         [](const ::testing::TestParamInfo<IdentityCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace kfw::integration
