// Runs under umockdev-wrapper: a faked recorder (USB device -> interface ->
// SCSI host/target/LUNs -> sdb/sdb1, sdc and their sg nodes) that libudev
// and the SG_IO path see as real hardware.
#include "platform/Win32Errors.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/LinuxUsbIdentity.h"
#include "platform/linux/tests/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <scsi/sg.h>
#include <thread>
#include <vector>

namespace kfw {
namespace {

// The USB device path that holds the recorder's interface, SCSI host, both LUNs and their block
// and sg nodes; sda under another PCI path is the one disk outside it.
constexpr const char* kUsb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// Each record is a sysfs path (P) with node name (N), environment (E), attributes (A) and links
// (L); sdb and sdc link to their own LUN so a lookup can climb from the block node to the SCSI
// device and on to the USB device.
constexpr const char* kRecorderTree = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/005
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
E: DEVNAME=/dev/bus/usb/001/005
A: idVendor=2c7d
A: idProduct=0105
A: serial=KR0001
A: busnum=1
A: devnum=5
A: dev=189:4

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
A: bInterfaceClass=08

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_host

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_target

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_device

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb
N: sdb
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: DEVNAME=/dev/sdb
E: MAJOR=8
E: MINOR=16
A: dev=8:16
A: removable=1
L: device=../../../6:0:0:0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1
N: sdb1
E: SUBSYSTEM=block
E: DEVTYPE=partition
E: DEVNAME=/dev/sdb1
E: MAJOR=8
E: MINOR=17
A: dev=8:17
A: partition=1

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg2
N: sg2
E: SUBSYSTEM=scsi_generic
E: DEVNAME=/dev/sg2
E: MAJOR=21
E: MINOR=2
A: dev=21:2

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_device

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1/block/sdc
N: sdc
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: DEVNAME=/dev/sdc
E: MAJOR=8
E: MINOR=32
A: dev=8:32
A: removable=1
L: device=../../../6:0:0:1

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1/scsi_generic/sg3
N: sg3
E: SUBSYSTEM=scsi_generic
E: DEVNAME=/dev/sg3
E: MAJOR=21
E: MINOR=3
A: dev=21:3

P: /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0
E: SUBSYSTEM=scsi
E: DEVTYPE=scsi_device

P: /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda
N: sda
E: SUBSYSTEM=block
E: DEVTYPE=disk
E: DEVNAME=/dev/sda
E: MAJOR=8
E: MINOR=0
A: dev=8:0
A: removable=0
)";

// What the fake device saw of one SG_IO call.
struct SeenCommand {
    // Filled from the sg_io_hdr_t fields as the handler received them, so tests can compare what
    // LinuxDeviceIo put into the header.
    int interfaceId = 0;
    int direction = 0;
    unsigned cmdLength = 0;
    std::vector<uint8_t> cdb;
    unsigned transferLength = 0;
    unsigned timeout = 0;
    unsigned maxSense = 0;
    // Only filled for SG_DXFER_TO_DEV transfers; stays empty for the other directions.
    std::vector<uint8_t> dataOut;
    std::string node;
};

// How the fake device answers the next calls.
struct Reply {
    // A nonzero errno makes the ioctl itself fail, and none of the other fields are written back.
    int failWithErrno = 0;
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    // Copied unchanged into header->resid, which the caller reads as the residual count.
    int resid = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;
};

// Shared between the test thread and the ioctl handler; every access from the handler is under the
// mutex, and error keeps the last resolve failure so assertions can print it.
struct FakeSgDevice {
    std::mutex mutex;
    std::vector<SeenCommand> seen;
    Reply reply;
    std::string error;
};

// Answers every ioctl on the attached sg nodes: it records the request, then writes back either an
// errno or the status, sense and data from device->reply.
gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer userData) {
    auto* device = static_cast<FakeSgDevice*>(userData);
    std::lock_guard<std::mutex> lock(device->mutex);
    // Only SG_IO is emulated; any other request fails with ENOTTY.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError* error = nullptr;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The header is resolved first, because the cdb, data and sense pointers inside it can only be
    // resolved relative to it, at their offsetof positions.
    UMockdevIoctlData* headerData = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &error);
    if (headerData == nullptr) {
        device->error = error ? error->message : "header not resolved";
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    auto* header = reinterpret_cast<sg_io_hdr_t*>(headerData->data);
    SeenCommand seen;
    seen.node = umockdev_ioctl_client_get_devnode(client);
    seen.interfaceId = header->interface_id;
    seen.direction = header->dxfer_direction;
    seen.cmdLength = header->cmd_len;
    seen.transferLength = header->dxfer_len;
    seen.timeout = header->timeout;
    seen.maxSense = header->mx_sb_len;
    const unsigned transfer = header->dxfer_len;
    const unsigned maxSense = header->mx_sb_len;

    // A zero length gives nullptr without an error, so a request with SG_DXFER_NONE and dxfer_len
    // 0 simply has no data buffer; a real failure stores GLib's message in device->error.
    auto resolve = [&](size_t offset, size_t length) -> UMockdevIoctlData* {
        if (length == 0)
            return nullptr;
        UMockdevIoctlData* child = umockdev_ioctl_data_resolve(headerData, offset, length, &error);
        if (child == nullptr) {
            device->error = error ? error->message : "pointer not resolved";
            g_clear_error(&error);
        }
        return child;
    };
    UMockdevIoctlData* cdb = resolve(offsetof(sg_io_hdr_t, cmdp), seen.cmdLength);
    UMockdevIoctlData* data = resolve(offsetof(sg_io_hdr_t, dxferp), transfer);
    UMockdevIoctlData* sense = resolve(offsetof(sg_io_hdr_t, sbp), maxSense);
    if (cdb)
        seen.cdb.assign(cdb->data, cdb->data + seen.cmdLength);
    // The outgoing payload is copied before any reply is applied, so dataOut shows what the caller
    // sent.
    if (data && seen.direction == SG_DXFER_TO_DEV)
        seen.dataOut.assign(data->data, data->data + transfer);
    device->seen.push_back(seen);

    const Reply& reply = device->reply;
    if (reply.failWithErrno != 0) {
        umockdev_ioctl_client_complete(client, -1, reply.failWithErrno);
    } else {
        // At most transfer bytes are copied: 16 reply bytes into a 36-byte buffer fill the first
        // 16, and the rest keeps what the caller put there.
        if (data && seen.direction == SG_DXFER_FROM_DEV && !reply.dataIn.empty())
            std::memcpy(data->data, reply.dataIn.data(), std::min<size_t>(transfer, reply.dataIn.size()));
        if (sense && !reply.sense.empty())
            std::memcpy(sense->data, reply.sense.data(), std::min<size_t>(maxSense, reply.sense.size()));
        header->status = reply.status;
        // Derived as in the sg header: status 0x02 gives masked_status 1.
        header->masked_status = reply.status >> 1;
        header->host_status = reply.hostStatus;
        header->driver_status = reply.driverStatus;
        // With the 32 bytes allowed and 14 bytes of sense this reports 14; with no sense it
        // reports 0.
        header->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(maxSense, reply.sense.size()));
        header->resid = reply.resid;
        // SG_INFO_CHECK is set whenever any of the three status fields is nonzero, and cleared
        // when all are zero.
        header->info = (reply.status || reply.hostStatus || reply.driverStatus) ? SG_INFO_CHECK : 0;
        umockdev_ioctl_client_complete(client, 0, 0);
    }
    // Each resolved child, and then the header, is unreferenced on both the success and the errno
    // path.
    for (UMockdevIoctlData* child : {cdb, data, sense})
        if (child)
            g_object_unref(child);
    g_object_unref(headerData);
    return TRUE;
}

// Every test drive is mounted at /media/test/<letter> and defaults to a removable drive.
LinuxDrive BlockDrive(char letter, uint32_t major, uint32_t minor,
                      std::shared_ptr<const BlockDeviceEnvironment> environment,
                      DriveType type = DriveType::Removable) {
    return test::BlockDrive(letter, std::string("/media/test/") + letter, major, minor, std::move(environment), type);
}

class UmockdevRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        // umockdev_in_mock_environment() wants a path in LD_PRELOAD; the
        // wrapper puts the bare library name there.
        const char* preload = std::getenv("LD_PRELOAD");
        // Outside the wrapper there is no preload to redirect /sys and /dev, so every test in this
        // fixture is skipped.
        if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
            GTEST_SKIP() << "needs umockdev-wrapper";
        testbed_ = umockdev_testbed_new();
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, kRecorderTree, &error)) << (error ? error->message : "");
        handler_ = umockdev_ioctl_base_new();
        // device_ is passed as the handler's user data; it is a member of the fixture, so it
        // outlives handler_, which TearDown releases.
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), &device_);
        for (const char* node : {"/dev/sg2", "/dev/sg3"})
            ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, node, handler_, &error))
                << (error ? error->message : "");

        BlockDeviceEnvironment environment;
        char* sys = umockdev_testbed_get_sys_dir(testbed_);
        // sysfsRoot points into the testbed, so LinuxDeviceIo and LinuxUsbIdentity read the fake
        // tree instead of the real /sys.
        environment.sysfsRoot = sys;
        g_free(sys);
        const auto testbed = std::make_shared<const BlockDeviceEnvironment>(std::move(environment));
        // E uses sdb1's numbers 8:17, so opening it has to find the whole disk sdb and its generic
        // node sg2.
        drives_['E'] = BlockDrive('E', 8, 17, testbed); // LUN 0, first partition
        drives_['F'] = BlockDrive('F', 8, 32, testbed); // LUN 1, no partition table
        drives_['G'] = BlockDrive('G', 8, 0, testbed);  // internal disk claiming to be removable
        // The same partition as E, but typed Fixed, to check that fixed drives are not looked at.
        drives_['H'] = BlockDrive('H', 8, 17, testbed, DriveType::Fixed);
        other_ = std::make_shared<test::StubBackend>(); // a backend that is no block device
        // The stub reports a product id that differs from the recorder's, so its answer can be
        // told apart from a sysfs lookup.
        other_->usb = UsbIds{0x2c7d, 0x0200};
        drives_['S'] = test::StubDrive('S', other_);
    }

    void TearDown() override {
        if (handler_)
            g_object_unref(handler_);
        if (testbed_)
            g_object_unref(testbed_);
    }

    // The lookup captures this, so a LinuxDeviceIo or LinuxUsbIdentity built from it must not
    // outlive the fixture; an unknown letter gives nullopt.
    LinuxDeviceIo::DriveLookup Lookup() {
        return [this](char letter) -> std::optional<LinuxDrive> {
            auto it = drives_.find(letter);
            if (it == drives_.end())
                return std::nullopt;
            return it->second;
        };
    }

    LinuxDeviceIo DeviceIo() { return LinuxDeviceIo(Lookup()); }

    // The fake device answers on umockdev's side of a socket; the call is made
    // on a thread of its own while this one keeps the main context turning,
    // in case umockdev serves the socket from it.
    ScsiOutcome SendAndServe(IDeviceHandle& handle, const ScsiRequest& request) {
        // Without the wakeup, the blocking g_main_context_iteration could keep waiting after the
        // call has finished, and the loop would never see done.
        std::atomic<bool> done{false};
        ScsiOutcome outcome;
        std::thread caller([&] {
            outcome = handle.Send(request);
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        caller.join();
        return outcome;
    }

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    FakeSgDevice device_;
    std::map<char, LinuxDrive> drives_;
    std::shared_ptr<test::StubBackend> other_;
};

// A lowercase letter has to resolve the same way as an uppercase one, and an empty string has to
// give zeros without failing.
TEST_F(UmockdevRecorder, UsbIdentityComesFromTheUsbDeviceAboveEachLun) {
    LinuxUsbIdentity identity(Lookup());
    struct Case {
        const char* drive;
        uint16_t vendorId, productId;
    } cases[] = {
        {"E:", 0x2c7d, 0x0105},
        {"f:", 0x2c7d, 0x0105}, // both LUNs of the recorder
        {"G:", 0, 0},           // removable but not on USB
        {"H:", 0, 0},           // fixed: not looked at
        {"S:", 0x2c7d, 0x0200}, // another backend answers for itself
        {"Q:", 0, 0},           // no such drive
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        const UsbIds ids = identity.Resolve(c.drive);
        EXPECT_EQ(ids.vendorId, c.vendorId) << c.drive;
        EXPECT_EQ(ids.productId, c.productId) << c.drive;
    }
    // Only S should reach the stub backend, and only once; none of the sysfs-backed or unknown
    // letters may consult it.
    EXPECT_EQ(other_->calls, (std::vector<std::string>{"usb"}));
}

TEST_F(UmockdevRecorder, OpensTheGenericNodeOfTheWholeDiskAndNumbersLunsInOrder) {
    LinuxDeviceIo io = DeviceIo();
    auto lun0 = io.Open("\\\\.\\E:");
    auto lun1 = io.Open("\\\\.\\F:");
    ASSERT_NE(lun0, nullptr);
    ASSERT_NE(lun1, nullptr);
    const auto first = lun0->GetDiskNumber();
    const auto second = lun1->GetDiskNumber();
    ASSERT_TRUE(first && second);
    // The LUN order is kept in the disk numbers: LUN 0 (sdb) has to get a smaller number than LUN
    // 1 (sdc).
    EXPECT_LT(*first, *second);

    // Default requests are enough here, because only the node the ioctl arrived on is checked.
    SendAndServe(*lun0, ScsiRequest{});
    SendAndServe(*lun1, ScsiRequest{});
    ASSERT_EQ(device_.seen.size(), 2u) << device_.error;
    EXPECT_EQ(device_.seen[0].node, "/dev/sg2");
    EXPECT_EQ(device_.seen[1].node, "/dev/sg3");
}

TEST_F(UmockdevRecorder, RefusesWhatItCannotOpen) {
    LinuxDeviceIo io = DeviceIo();
    // G is rejected because the tree has no scsi_generic node under sda's device.
    EXPECT_EQ(io.Open("\\\\.\\G:"), nullptr); // sda has no generic node
    EXPECT_EQ(io.Open("\\\\.\\Q:"), nullptr); // unknown letter
    EXPECT_EQ(io.Open("\\\\.\\S:"), nullptr); // another backend whose device does not answer
    // Only the exact \\.\X: form opens; a bare X: and a trailing backslash are both refused.
    EXPECT_EQ(io.Open("E:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\E:\\"), nullptr);
    // A node that cannot be opened must not yield a handle: the preload would
    // still route ioctls on fd -1 to the fake device.
    char* root = umockdev_testbed_get_root_dir(testbed_);
    // Deleting the node from the testbed root makes open() fail while sysfs still lists sg3.
    ASSERT_EQ(std::remove((std::string(root) + "/dev/sg3").c_str()), 0);
    g_free(root);
    EXPECT_EQ(io.Open("\\\\.\\F:"), nullptr);
}

TEST_F(UmockdevRecorder, EachCommandReachesTheDeviceAsItWasAsked) {
    LinuxDeviceIo io = DeviceIo();
    auto handle = io.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);

    uint8_t inquiry[36] = {};
    uint8_t payload[512];
    // The pattern is truncated to 8 bits: for example i = 40 gives 280, stored as 24.
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = static_cast<uint8_t>(i * 7);

    ScsiRequest requests[3];
    requests[0].cdb = {0x12, 0, 0, 0, 36, 0};
    requests[0].cdbLength = 6;
    requests[0].direction = ScsiDirection::FromDevice;
    requests[0].transferLength = sizeof inquiry;
    requests[0].buffer = inquiry;
    requests[0].timeoutSeconds = 2;

    requests[1].cdb = {0xE2, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00};
    requests[1].cdbLength = 12;
    requests[1].direction = ScsiDirection::ToDevice;
    requests[1].transferLength = sizeof payload;
    requests[1].buffer = payload;
    requests[1].timeoutSeconds = 60;

    requests[2].cdb = {0xE3, 0x05};
    // cdbLength exceeds the two bytes listed, so the command carries 12 bytes and the expected cdb
    // is built from the first cdbLength bytes of the request.
    requests[2].cdbLength = 12;
    requests[2].direction = ScsiDirection::None;
    requests[2].timeoutSeconds = 10;

    // 16 bytes against a 36-byte request; resid 20 matches the 20 bytes left unfilled.
    device_.reply.dataIn = {0x00, 0x80, 0x02, 0x02, 31, 0, 0, 0, 'K', 'E', 'S', 'T', 'R', 'E', 'L', ' '};
    device_.reply.resid = 20;
    std::vector<ScsiOutcome> outcomes;
    for (const ScsiRequest& request : requests) outcomes.push_back(SendAndServe(*handle, request));

    ASSERT_EQ(device_.seen.size(), 3u) << device_.error;
    const int directions[] = {SG_DXFER_FROM_DEV, SG_DXFER_TO_DEV, SG_DXFER_NONE};
    const unsigned lengths[] = {36, 512, 0};
    // The request gives seconds and the header carries milliseconds: 2 s becomes 2000.
    const unsigned timeouts[] = {2000, 60000, 10000};
    for (size_t i = 0; i < 3; ++i) {
        const SeenCommand& seen = device_.seen[i];
        EXPECT_EQ(seen.interfaceId, 'S') << i;
        EXPECT_EQ(seen.direction, directions[i]) << i;
        EXPECT_EQ(seen.cmdLength, requests[i].cdbLength) << i;
        EXPECT_EQ(seen.cdb,
                  std::vector<uint8_t>(requests[i].cdb.begin(), requests[i].cdb.begin() + requests[i].cdbLength))
            << i;
        EXPECT_EQ(seen.transferLength, lengths[i]) << i;
        EXPECT_EQ(seen.timeout, timeouts[i]) << i;
        // Every request asks for 32 bytes of sense, whatever its direction.
        EXPECT_EQ(seen.maxSense, 32u) << i;
        EXPECT_EQ(outcomes[i].call, ScsiCall::Completed) << i;
    }
    EXPECT_EQ(device_.seen[1].dataOut, std::vector<uint8_t>(payload, payload + sizeof payload));
    // Bytes 8 to 15 of the reply have to appear unchanged in the caller's inquiry buffer.
    EXPECT_EQ(std::memcmp(inquiry + 8, "KESTREL ", 8), 0);
    EXPECT_EQ(outcomes[0].residual, 20u);
}

TEST_F(UmockdevRecorder, EveryOutcomeIsClassified) {
    LinuxDeviceIo io = DeviceIo();
    auto handle = io.Open("\\\\.\\E:");
    ASSERT_NE(handle, nullptr);
    // The sense bytes are used as opaque data: the test only checks that they are passed through
    // with their length.
    const std::vector<uint8_t> illegalRequest = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    struct Case {
        const char* label;
        Reply reply;
        ScsiCall call;
        uint8_t scsiStatus;
        uint32_t osError;
        size_t senseLength;
    } cases[] = {
        {"good", Reply{}, ScsiCall::Completed, 0x00, 0, 0},
        {"check condition", Reply{0, 0x02, 0, 0x08, 0, illegalRequest, {}}, ScsiCall::Completed, 0x02, 0,
         illegalRequest.size()},
        {"host error", Reply{0, 0x00, 0x07, 0, 0, {}, {}}, ScsiCall::TransportError, 0, 0, 0},
        {"host time-out", Reply{0, 0x00, 0x03, 0, 0, {}, {}}, ScsiCall::Timeout, 0, 0, 0},
        {"driver error", Reply{0, 0x00, 0, 0x04, 0, {}, {}}, ScsiCall::TransportError, 0, 0, 0},
        {"ioctl fails", Reply{EIO, 0, 0, 0, 0, {}, {}}, ScsiCall::OsError, 0, win32::kIoDevice, 0},
        {"ioctl refused", Reply{EPERM, 0, 0, 0, 0, {}, {}}, ScsiCall::OsError, 0, win32::kAccessDenied, 0},
    };
    // One handle serves every case, so each outcome has to depend only on the reply set just
    // before it.
    for (const Case& c : cases) {
        device_.reply = c.reply;
        ScsiRequest request;
        request.cdb = {0x00};
        const ScsiOutcome outcome = SendAndServe(*handle, request);
        EXPECT_EQ(outcome.call, c.call) << c.label;
        EXPECT_EQ(outcome.osError, c.osError) << c.label;
        EXPECT_EQ(outcome.scsiStatus, c.scsiStatus) << c.label;
        ASSERT_EQ(outcome.senseLength, c.senseLength) << c.label;
        // Only the first senseLength bytes are compared, so cases without sense compare nothing.
        EXPECT_TRUE(std::equal(c.reply.sense.begin(), c.reply.sense.begin() + c.senseLength, outcome.sense.begin()))
            << c.label;
    }
    // No case may have left a resolve failure behind in the handler.
    EXPECT_TRUE(device_.error.empty()) << device_.error;
}

} // namespace
} // namespace kfw
