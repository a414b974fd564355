/*
 * Serves a mass-storage interface through FunctionFS and places the gadget on the bus through its
 * configfs UDC attribute. Open must run first. It writes the descriptor blob and then the string
 * blob to ep0, and only after that opens the bulk endpoint files ep1 (IN) and ep2 (OUT). It then
 * starts a control thread that polls ep0 and an eventfd, logs enable and disable events, and
 * answers the two class requests. Meanwhile the caller's thread moves bulk data with ReadCommand,
 * ReadData, WriteData and HaltIn. The destructor signals the eventfd to wake that thread, joins
 * it, and closes every descriptor.
 */
#include "tests/kernel/recorder/FunctionFsDevice.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kfw::kernellane {
namespace {

constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kSubclassScsi = 0x06;
constexpr uint8_t kProtocolBulkOnly = 0x50;
constexpr uint8_t kRequestGetMaxLun = 0xFE;
constexpr uint8_t kRequestReset = 0xFF;
// HaltIn's polling interval and the watchdog that bounds its total wait.
constexpr auto kDrainPoll = std::chrono::milliseconds(1);
constexpr auto kDrainGuard = std::chrono::seconds(5);

// Packed so that each struct matches the byte layout written to ep0; without packing, the 16-bit
// wMaxPacketSize would be preceded by padding.
struct __attribute__((packed)) EndpointDescriptor {
    uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
};
struct __attribute__((packed)) InterfaceDescriptor {
    uint8_t bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints, bInterfaceClass,
        bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct __attribute__((packed)) SpeedDescriptors {
    InterfaceDescriptor interface;
    EndpointDescriptor in, out;
};
// The v2 header, then the descriptor count for each speed, then the descriptors. Each count is 3:
// one interface and two endpoints.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    uint32_t fullSpeedCount, highSpeedCount;
    SpeedDescriptors fullSpeed, highSpeed;
};
constexpr char kInterfaceName[] = "Kestrel mass storage";
struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    uint16_t language;
    char name[sizeof kInterfaceName];
};

// Both speeds use the same interface and endpoints and differ only in packet size, which Open
// passes as 64 for full speed and 512 for high speed. The IN endpoint is declared first, and Open
// opens ep1 as IN and ep2 as OUT.
SpeedDescriptors ForSpeed(uint16_t maxPacket) {
    SpeedDescriptors d{};
    d.interface = {
        sizeof(InterfaceDescriptor), USB_DT_INTERFACE, 0, 0, 2, kClassMassStorage, kSubclassScsi, kProtocolBulkOnly, 1};
    d.in = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, htole16(maxPacket), 0};
    d.out = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, htole16(maxPacket), 0};
    return d;
}

// The whole text goes out in one write; a partial write counts as a failure.
bool WriteText(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

} // namespace

FunctionFsDevice::FunctionFsDevice(std::string ffsDir, std::string udcFile, std::string udcName, uint8_t maxLun,
                                   Logger log)
    : m_dir(std::move(ffsDir)),
      m_udcFile(std::move(udcFile)),
      m_udcName(std::move(udcName)),
      m_maxLun(maxLun),
      m_log(std::move(log)) {}

FunctionFsDevice::~FunctionFsDevice() {
    // ControlLoop blocks in poll with no timeout, so the stop request alone would not reach it;
    // the eventfd write wakes it.
    if (m_control.joinable()) {
        m_control.request_stop();
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_stopFd, &one, sizeof one);
        m_control.join();
    }
    // Descriptors that were never opened are still -1 and are skipped.
    for (int fd : {m_in, m_out, m_ep0, m_stopFd})
        if (fd >= 0)
            close(fd);
}

bool FunctionFsDevice::Open(std::string* error) {
    // Reads errno from the call that just failed, so it has to run straight after that call.
    // Descriptors opened earlier stay in their members until the destructor closes them.
    auto fail = [error](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    m_ep0 = open((m_dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0)
        return fail(m_dir + "/ep0");
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // The length covers the whole blob, header included.
    d.header.length = htole32(sizeof d);
    d.fullSpeedCount = htole32(3);
    d.highSpeedCount = htole32(3);
    d.fullSpeed = ForSpeed(64);
    d.highSpeed = ForSpeed(512);
    if (write(m_ep0, &d, sizeof d) != static_cast<ssize_t>(sizeof d))
        return fail("descriptors");
    Strings s{};
    s.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.header.length = htole32(sizeof s);
    s.header.str_count = htole32(1);
    s.header.lang_count = htole32(1);
    s.language = htole16(0x0409);
    std::memcpy(s.name, kInterfaceName, sizeof kInterfaceName);
    if (write(m_ep0, &s, sizeof s) != static_cast<ssize_t>(sizeof s))
        return fail("strings");
    m_in = open((m_dir + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    m_out = open((m_dir + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (m_in < 0 || m_out < 0)
        return fail("endpoints");
    // Used only to wake ControlLoop's poll when the object is destroyed.
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return fail("eventfd");
    m_control = std::jthread([this](std::stop_token stop) { ControlLoop(stop); });
    return true;
}

bool FunctionFsDevice::SetIds(uint16_t vendorId, uint16_t productId) {
    // The gadget directory is the parent of the UDC attribute: ".../g1/UDC" gives ".../g1", which
    // holds idVendor and idProduct.
    const std::string gadget = m_udcFile.substr(0, m_udcFile.rfind('/'));
    char vid[16], pid[16];
    std::snprintf(vid, sizeof vid, "0x%04x\n", vendorId);
    std::snprintf(pid, sizeof pid, "0x%04x\n", productId);
    return WriteText(gadget + "/idVendor", vid) && WriteText(gadget + "/idProduct", pid);
}

// Writing a controller name binds the gadget; writing an empty line unbinds it.
bool FunctionFsDevice::Bind() { return WriteText(m_udcFile, m_udcName + "\n"); }

bool FunctionFsDevice::Unbind() { return WriteText(m_udcFile, "\n"); }

ssize_t FunctionFsDevice::ReadCommand(uint8_t* buffer, size_t size) { return read(m_out, buffer, size); }

// A read may return fewer bytes than asked, so it loops. End of file or an error ends the loop
// with false.
bool FunctionFsDevice::ReadData(uint8_t* buffer, size_t size) {
    while (size > 0) {
        const ssize_t got = read(m_out, buffer, size);
        if (got <= 0)
            return false;
        buffer += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool FunctionFsDevice::WriteData(const uint8_t* buffer, size_t size) {
    while (size > 0) {
        const ssize_t put = write(m_in, buffer, size);
        if (put <= 0)
            return false;
        buffer += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool FunctionFsDevice::HaltIn() {
    // FunctionFS halts an endpoint that is used against its direction. A
    // controller that completes small IN transfers into a FIFO before the
    // host reads them refuses the halt (EAGAIN) until the FIFO is empty;
    // nothing signals that moment, so it is polled for, with a watchdog.
    const auto guard = std::chrono::steady_clock::now() + kDrainGuard;
    uint8_t unused = 0;
    for (;;) {
        // Reading from the IN endpoint is the misuse that halts it, and the read fails with
        // EBADMSG once the halt has taken effect.
        if (read(m_in, &unused, 1) < 0 && errno == EBADMSG)
            return true;
        // Any error other than EAGAIN gives up at once, and so does EAGAIN after the 5-second
        // guard has passed.
        if (errno != EAGAIN || std::chrono::steady_clock::now() > guard)
            return false;
        std::this_thread::sleep_for(kDrainPoll);
    }
}

void FunctionFsDevice::ControlLoop(std::stop_token stop) {
    usb_functionfs_event events[4];
    while (!stop.stop_requested()) {
        // Rebuilt on every pass, because poll overwrites revents.
        pollfd fds[2] = {{m_ep0, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A wakeup on the eventfd ends the loop even if ep0 also has events waiting.
        if (fds[1].revents)
            return;
        const ssize_t got = read(m_ep0, events, sizeof events);
        if (got <= 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // One read returns up to four fixed-size events; the count is the bytes read divided by
        // the size of one event.
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE: m_log("configured by the host"); break;
            case FUNCTIONFS_DISABLE: m_log("deconfigured"); break;
            case FUNCTIONFS_SETUP: OnSetup(&events[i].u.setup); break;
            default: break;
            }
        }
    }
}

void FunctionFsDevice::OnSetup(const void* raw) {
    const auto& setup = *static_cast<const usb_ctrlrequest*>(raw);
    const uint8_t type = setup.bRequestType;
    // The one-byte answer to Get Max LUN is the highest LUN index, for example 0 when there is a
    // single LUN.
    if (type == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && setup.bRequest == kRequestGetMaxLun) {
        if (write(m_ep0, &m_maxLun, 1) != 1)
            m_log(std::string("Get Max LUN: ") + std::strerror(errno));
        return;
    }
    if (type == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && setup.bRequest == kRequestReset) {
        // The status stage acknowledges the reset.
        if (read(m_ep0, nullptr, 0) < 0)
            m_log(std::string("reset: ") + std::strerror(errno));
        // Only logged; no transport state is reset here.
        m_log("Bulk-Only reset");
        return;
    }
    // Anything else is refused: ep0 stalls when used against the request's direction.
    m_log("control request refused");
    uint8_t unused = 0;
    // An IN request is refused with a read and an OUT request with a write, in each case of zero
    // bytes.
    if (type & USB_DIR_IN) {
        [[maybe_unused]] const auto r = read(m_ep0, &unused, 0);
    } else {
        [[maybe_unused]] const auto w = write(m_ep0, &unused, 0);
    }
}

} // namespace kfw::kernellane
