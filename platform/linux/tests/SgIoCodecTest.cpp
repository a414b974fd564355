/*
 * Tests SgIoCodec in both directions. One direction turns a ScsiRequest into the kernel's
 * sg_io_hdr_t for the SG_IO ioctl. The other turns the ioctl result, errno and the header's status
 * fields back into a ScsiOutcome. Fill is checked for each transfer direction and for a timeout
 * that would overflow. Classify runs over a table that separates three kinds of call: answered by
 * the device, lost in transport or to a timeout, and refused by the ioctl itself, whose errno
 * becomes a Windows error code.
 */
#include "platform/linux/SgIoCodec.h"

#include "platform/Win32Errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstring>

namespace kfw {
namespace {

TEST(SgIoCodec, FillsTheHeaderForEachDirection) {
    // 300 bytes, so the ToDevice case can pass a length other than 256.
    uint8_t data[300] = {};
    uint8_t sense[SgIoCodec::kSenseSize];
    struct Case {
        ScsiDirection direction;
        int expectedDirection;
        uint32_t length;
        uint32_t expectedLength;
    } cases[] = {
        {ScsiDirection::None, SG_DXFER_NONE, 256, 0}, // no data: the length is not passed on
        {ScsiDirection::FromDevice, SG_DXFER_FROM_DEV, 256, 256},
        {ScsiDirection::ToDevice, SG_DXFER_TO_DEV, 300, 300},
    };
    for (const Case& c : cases) {
        ScsiRequest request;
        request.cdb = {0xE1, 0x01, 0x02};
        request.cdbLength = 12;
        request.direction = c.direction;
        request.transferLength = c.length;
        request.buffer = data;
        request.timeoutSeconds = 20;
        sg_io_hdr_t header;
        // Filling the header with 0xAA first means each field checked below must have been written
        // by Fill, not left zero by chance.
        std::memset(&header, 0xAA, sizeof header);
        SgIoCodec::Fill(header, request, sense);
        EXPECT_EQ(header.interface_id, 'S');
        EXPECT_EQ(header.dxfer_direction, c.expectedDirection);
        EXPECT_EQ(header.dxfer_len, c.expectedLength);
        EXPECT_EQ(header.dxferp, c.expectedLength ? data : nullptr);
        // cmd_len follows cdbLength, 12, not the three bytes set in cdb.
        EXPECT_EQ(header.cmd_len, 12);
        EXPECT_EQ(header.cmdp, request.cdb.data());
        EXPECT_EQ(header.mx_sb_len, 32);
        EXPECT_EQ(header.sbp, sense);
        // The timeout is passed in milliseconds: 20 s becomes 20000.
        EXPECT_EQ(header.timeout, 20000u);
        EXPECT_EQ(header.iovec_count, 0);
        EXPECT_EQ(header.flags, 0u);
    }
}

TEST(SgIoCodec, HugeTimeoutStaysFinite) {
    ScsiRequest request;
    request.timeoutSeconds = 0xFFFFFFFFu;
    uint8_t sense[SgIoCodec::kSenseSize];
    sg_io_hdr_t header;
    SgIoCodec::Fill(header, request, sense);
    // 0xFFFFFFFF seconds times 1000 does not fit in 32 bits; whatever Fill makes of it, the result
    // must not reach UINT_MAX.
    EXPECT_LT(header.timeout, 0xFFFFFFFFu); // UINT_MAX would mean "wait forever"
}

// One row of the Classify table: the ioctl return and errno, the header's three status fields,
// then the expected call kind, Windows error and kept sense length.
struct ClassifyCase {
    const char* label;
    int ioctlResult;
    int errorNumber;
    uint8_t status;
    uint16_t hostStatus;
    uint16_t driverStatus;
    ScsiCall expected;
    uint32_t osError;
    uint8_t senseLength;
};

// Lets gtest print a row by its label instead of its raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.label; }

class SgIoCodecClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(SgIoCodecClassify, SeparatesFailedSendsFromDeviceAnswers) {
    const ClassifyCase& c = GetParam();
    // Byte 12 is set so a copy of the sense can be recognised; sb_len_wr, set to 18 below, is how
    // many bytes count as written.
    uint8_t sense[SgIoCodec::kSenseSize] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    sg_io_hdr_t header{};
    header.status = c.status;
    header.host_status = c.hostStatus;
    header.driver_status = c.driverStatus;
    header.sb_len_wr = 18;
    header.resid = 200;
    const ScsiOutcome outcome = SgIoCodec::Classify(header, c.ioctlResult, c.errorNumber, sense);
    EXPECT_EQ(outcome.call, c.expected);
    EXPECT_EQ(outcome.osError, c.osError);
    EXPECT_EQ(outcome.senseLength, c.senseLength);
    if (c.senseLength) {
        EXPECT_EQ(outcome.sense[12], 0x24);
    }
    // The status fields and residual are only checked after a successful ioctl; after a failure
    // they are left unchecked.
    if (c.ioctlResult >= 0) {
        EXPECT_EQ(outcome.scsiStatus, c.status);
        EXPECT_EQ(outcome.hostStatus, c.hostStatus);
        EXPECT_EQ(outcome.driverStatus, c.driverStatus);
        EXPECT_EQ(outcome.residual, 200u);
    }
}

// A nonzero host status overrides the rest. HostErrorDropsSense carries the same status and driver
// bits that keep 18 sense bytes in CheckConditionKeepsSense, yet it ends as a TransportError with
// none. Failed ioctls map errno: EACCES to access denied, ENODEV to not ready, and both EMSGSIZE
// and ENOTTY to invalid parameter.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SgIoCodecClassify,
    ::testing::Values(
        ClassifyCase{"Good", 0, 0, 0x00, 0, 0, ScsiCall::Completed, 0, 0},
        ClassifyCase{"CheckConditionKeepsSense", 0, 0, 0x02, 0, 0x08, ScsiCall::Completed, 0, 18},
        ClassifyCase{"CommandTerminatedKeepsSense", 0, 0, 0x22, 0, 0x08, ScsiCall::Completed, 0, 18},
        ClassifyCase{"BusyIsAnAnswer", 0, 0, 0x08, 0, 0, ScsiCall::Completed, 0, 0},
        ClassifyCase{"HostNoConnect", 0, 0, 0x00, 0x01, 0, ScsiCall::TransportError, 0, 0},
        ClassifyCase{"HostErrorDropsSense", 0, 0, 0x02, 0x07, 0x08, ScsiCall::TransportError, 0, 0},
        ClassifyCase{"HostTimeOut", 0, 0, 0x00, 0x03, 0, ScsiCall::Timeout, 0, 0},
        ClassifyCase{"DriverError", 0, 0, 0x00, 0, 0x04, ScsiCall::TransportError, 0, 0},
        ClassifyCase{"DriverTimeout", 0, 0, 0x00, 0, 0x06, ScsiCall::Timeout, 0, 0},
        ClassifyCase{"DriverSuggestBitsIgnored", 0, 0, 0x00, 0, 0x10, ScsiCall::Completed, 0, 0},
        ClassifyCase{"IoctlPermissionDenied", -1, EACCES, 0, 0, 0, ScsiCall::OsError, win32::kAccessDenied, 0},
        ClassifyCase{"IoctlDeviceGone", -1, ENODEV, 0, 0, 0, ScsiCall::OsError, win32::kNotReady, 0},
        ClassifyCase{"IoctlShortCdb", -1, EMSGSIZE, 0, 0, 0, ScsiCall::OsError, win32::kInvalidParameter, 0},
        ClassifyCase{"IoctlNotSg", -1, ENOTTY, 0, 0, 0, ScsiCall::OsError, win32::kInvalidParameter, 0}),
    [](const auto& param) { return std::string(param.param.label); });

} // namespace
} // namespace kfw
