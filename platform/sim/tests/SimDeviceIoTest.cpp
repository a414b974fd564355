/*
 * Tests the socket path between the sim handles and a scripted recorder. ScriptedEndpoint listens
 * on a Unix seqpacket socket in a temp folder, answers on its own thread with a function the test
 * supplies, and records each decoded request. SimDrive builds a drive whose backend connects to
 * it. The cases check that SCSI data and outcomes cross intact, that control requests carry disk
 * number, lock and eject, and that a lost reply breaks a handle for good. They also check that bad
 * paths and oversized or bufferless requests are refused locally, and that damaged wire packets
 * fail to decode.
 */
#include "platform/Win32Errors.h"
#include "platform/linux/LinuxUsbIdentity.h"
#include "platform/linux/LinuxVolumeControl.h"
#include "platform/sim/SimDeviceHandle.h"
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimVolumeBackend.h"
#include "platform/sim/wire/SimWire.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace kfw;

namespace {

// A recorder endpoint whose answers the test writes: each request is kept and
// handed to `answer`; a null answer closes the connection instead.
class ScriptedEndpoint {
public:
    using Answer = std::function<std::optional<simwire::Reply>(const simwire::Request&)>;

    explicit ScriptedEndpoint(Answer answer) : m_answer(std::move(answer)) {
        char pattern[] = "/tmp/simdev-XXXXXX";
        // mkdtemp makes a fresh folder per endpoint, so endpoints in one run never share a socket
        // path.
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/scsi.sock";
        // SOCK_SEQPACKET keeps message boundaries, so one recv returns exactly one encoded
        // request.
        m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 4);
        // The pipe is the stop signal: closing its write end makes the read end readable, and that
        // ends Run's loop.
        if (pipe(m_stop) != 0)
            ADD_FAILURE() << "pipe";
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedEndpoint() {
        // The write end closes first so the thread wakes and returns before join; the listener and
        // the read end are closed only once no thread polls them.
        close(m_stop[1]);
        m_thread.join();
        close(m_listen);
        close(m_stop[0]);
        fs::remove_all(m_dir);
    }

    const std::string& Path() const { return m_path; }
    // Returns a copy under the lock, because Run appends from its own thread.
    std::vector<simwire::Request> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Run() {
        std::vector<int> connections;
        // Large enough for the largest request the wire allows: a header plus kMaxTransfer bytes.
        std::vector<uint8_t> buffer(simwire::kRequestHeaderSize + simwire::kMaxTransfer);
        for (;;) {
            // Rebuilt on every pass: index 0 is the stop pipe, 1 the listener, and each accepted
            // connection follows.
            std::vector<pollfd> fds = {{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (int c : connections) fds.push_back({c, POLLIN, 0});
            poll(fds.data(), fds.size(), -1);
            // Any event on the stop pipe ends the loop before other descriptors are served.
            if (fds[0].revents)
                break;
            if (fds[1].revents)
                connections.push_back(accept(m_listen, nullptr, nullptr));
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t got = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                // A peer that closed reads 0, and a packet that fails to decode gives no request;
                // both leave reply empty.
                auto request = got > 0 ? simwire::DecodeRequest(buffer.data(), static_cast<size_t>(got)) : std::nullopt;
                std::optional<simwire::Reply> reply;
                if (request) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(*request);
                    // The answer runs while the mutex is held, so Requests() never sees a request
                    // whose answer is still being worked out.
                    reply = m_answer(*request);
                }
                // A null answer shuts the socket in both directions, which the client sees as a
                // reply that never came.
                if (!reply) {
                    shutdown(fds[i].fd, SHUT_RDWR);
                    continue;
                }
                const auto packet = simwire::EncodeReply(*reply);
                // MSG_NOSIGNAL stops a client that has gone away from raising SIGPIPE in the test
                // process.
                send(fds[i].fd, packet.data(), packet.size(), MSG_NOSIGNAL);
            }
        }
        for (int c : connections) close(c);
    }

    Answer m_answer;
    std::string m_dir, m_path;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<simwire::Request> m_requests;
};

// A completed reply of the given kind, with optional input data and the value control requests
// read.
simwire::Reply Good(simwire::Kind kind, std::vector<uint8_t> data = {}, uint32_t value = 0) {
    simwire::Reply r;
    r.kind = kind;
    r.outcome.call = ScsiCall::Completed;
    r.inData = std::move(data);
    r.value = value;
    return r;
}

// Only the endpoint and the USB IDs are used; the entry path is never opened.
LinuxDrive SimDrive(char letter, const std::string& endpoint, DriveType type = DriveType::Removable) {
    LinuxDrive d;
    d.letter = letter;
    d.type = type;
    SimVolumeBackend::Description volume;
    volume.entry = "/run/sim/volumes/" + std::string(1, letter);
    volume.endpoint = endpoint;
    volume.usb = {0x2C7D, 0x0101};
    d.backend = std::make_shared<SimVolumeBackend>(std::move(volume));
    return d;
}

std::unique_ptr<IDeviceHandle> OpenScsi(const LinuxDrive& drive) { return drive.backend->OpenScsi(); }

// Lists its one drive on every call, giving SimDeviceIo something to look letters up in.
class OneDrive : public IDriveSource {
public:
    explicit OneDrive(LinuxDrive drive) : m_drive(std::move(drive)) {}
    std::vector<LinuxDrive> Drives() override { return {m_drive}; }

private:
    LinuxDrive m_drive;
};

TEST(SimDeviceIoTest, ScsiRequestAndReplyCrossTheSocketIntact) {
    ScriptedEndpoint endpoint([](const simwire::Request& request) -> std::optional<simwire::Reply> {
        if (request.direction == ScsiDirection::ToDevice)
            return Good(simwire::Kind::Scsi);
        // Four bytes come back for a 256-byte read, so the residual is 256 - 4 = 252.
        auto reply = Good(simwire::Kind::Scsi, {0x00, 0x00, 0x00, 0x35});
        reply.outcome.residual = request.transferLength - 4;
        return reply;
    });
    auto handle = OpenScsi(SimDrive('E', endpoint.Path()));
    ASSERT_NE(handle, nullptr);

    std::array<uint8_t, 256> buffer;
    buffer.fill(0xAA);
    ScsiRequest read;
    read.cdb = {0xE0, 0x0B, 0x00, 0x04};
    read.cdbLength = 6;
    read.direction = ScsiDirection::FromDevice;
    read.transferLength = 256;
    read.buffer = buffer.data();
    read.timeoutSeconds = 2;
    const ScsiOutcome outcome = handle->Send(read);
    EXPECT_EQ(outcome.call, ScsiCall::Completed);
    EXPECT_EQ(outcome.scsiStatus, 0);
    EXPECT_EQ(outcome.residual, 252u);
    EXPECT_EQ(buffer[3], 0x35);
    EXPECT_EQ(buffer[4], 0xAA) << "bytes the device did not send stay untouched";

    // The byte pattern i * 7 makes a truncated or shifted copy differ from the original when
    // outData is compared below.
    std::vector<uint8_t> payload(100000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    ScsiRequest write;
    write.cdb = {0xE4, 0x02, 0x00, 0x01, 0x86, 0xA0};
    write.cdbLength = 12;
    write.direction = ScsiDirection::ToDevice;
    write.transferLength = static_cast<uint32_t>(payload.size());
    write.buffer = payload.data();
    write.timeoutSeconds = 300;
    EXPECT_TRUE(handle->Send(write).Completed());

    const auto seen = endpoint.Requests();
    // Both requests are recorded in order, and every field checked here was carried across
    // unchanged.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cdb, read.cdb);
    EXPECT_EQ(seen[0].cdbLength, 6);
    EXPECT_EQ(seen[0].direction, ScsiDirection::FromDevice);
    EXPECT_EQ(seen[0].transferLength, 256u);
    EXPECT_EQ(seen[0].timeoutSeconds, 2u);
    EXPECT_EQ(seen[1].cdbLength, 12);
    EXPECT_EQ(seen[1].timeoutSeconds, 300u);
    EXPECT_EQ(seen[1].outData, payload);
}

TEST(SimDeviceIoTest, DeviceAnswersOtherThanGoodComeBackAsSent) {
    struct Case {
        const char* name;
        ScsiCall call;
        uint8_t status;
        uint32_t osError;
        uint16_t host, driver;
    };
    // Each case fills a different failure field; sense length 18 and two sense bytes ride along to
    // show that sense data is copied too.
    const Case cases[] = {
        {"check condition", ScsiCall::Completed, 0x02, 0, 0, 0},
        {"os error", ScsiCall::OsError, 0, win32::kGenFailure, 0, 0},
        {"timeout", ScsiCall::Timeout, 0, win32::kTimeout, 0, 0},
        {"transport error", ScsiCall::TransportError, 0, 0, 0x07, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh endpoint per case, so each handle sees only that case's answer; c stays alive
        // for the whole iteration.
        ScriptedEndpoint endpoint([&c](const simwire::Request&) -> std::optional<simwire::Reply> {
            simwire::Reply r;
            r.outcome.call = c.call;
            r.outcome.scsiStatus = c.status;
            r.outcome.osError = c.osError;
            r.outcome.hostStatus = c.host;
            r.outcome.driverStatus = c.driver;
            r.outcome.senseLength = 18;
            r.outcome.sense[2] = 0x05;
            r.outcome.sense[12] = 0x20;
            return r;
        });
        auto handle = OpenScsi(SimDrive('E', endpoint.Path()));
        ASSERT_NE(handle, nullptr);
        ScsiRequest request;
        request.cdb = {0x99};
        const ScsiOutcome o = handle->Send(request);
        EXPECT_EQ(o.call, c.call);
        EXPECT_EQ(o.scsiStatus, c.status);
        EXPECT_EQ(o.osError, c.osError);
        EXPECT_EQ(o.hostStatus, c.host);
        EXPECT_EQ(o.driverStatus, c.driver);
        EXPECT_EQ(o.senseLength, 18);
        EXPECT_EQ(o.sense[2], 0x05);
        EXPECT_EQ(o.sense[12], 0x20);
    }
}

TEST(SimDeviceIoTest, DiskNumberLockAndEjectAreControlRequests) {
    // Atomic, because the endpoint thread reads it while the test thread changes it.
    std::atomic<bool> busy{true};
    ScriptedEndpoint endpoint([&busy](const simwire::Request& r) -> std::optional<simwire::Reply> {
        switch (r.kind) {
        case simwire::Kind::DiskNumber: return Good(r.kind, {}, 3);
        // For a lock, reply value 1 grants and 0 refuses.
        case simwire::Kind::LockVolume: return Good(r.kind, {}, busy ? 0 : 1);
        case simwire::Kind::UnlockVolume: return Good(r.kind, {}, 1);
        case simwire::Kind::Eject: return Good(r.kind, {}, 1);
        default: return Good(r.kind);
        }
    });
    const LinuxDrive drive = SimDrive('E', endpoint.Path());
    auto handle = OpenScsi(drive);
    ASSERT_NE(handle, nullptr);
    // The disk number is the reply value, 3.
    EXPECT_EQ(handle->GetDiskNumber(), 3u);
    // OpenVolume makes its own connection, separate from handle's.
    auto volume = drive.backend->OpenVolume();
    ASSERT_NE(volume, nullptr);
    // Refused while busy is true; after it turns false, the same volume handle gets the lock.
    EXPECT_FALSE(volume->Lock());
    busy = false;
    EXPECT_TRUE(volume->Lock());
    EXPECT_TRUE(volume->Unlock());
    EXPECT_TRUE(drive.backend->Eject());
    // Eject went out as an Eject request, the last one the endpoint recorded.
    EXPECT_EQ(endpoint.Requests().back().kind, simwire::Kind::Eject);
}

TEST(SimDeviceIoTest, AVanishedRecorderBreaksTheHandleForGood) {
    int answered = 0;
    // answered is read and changed only inside the answer, on the endpoint thread.
    ScriptedEndpoint endpoint([&answered](const simwire::Request& r) -> std::optional<simwire::Reply> {
        // The first request gets a good reply, and each later one gets its connection shut down
        // instead.
        if (answered++ > 0)
            return std::nullopt; // the recorder is gone with the request
        return Good(r.kind);
    });
    auto handle = OpenScsi(SimDrive('E', endpoint.Path()));
    ASSERT_NE(handle, nullptr);
    ScsiRequest request;
    request.cdb = {0xE2, 0x02};
    EXPECT_TRUE(handle->Send(request).Completed());
    const ScsiOutcome lost = handle->Send(request);
    EXPECT_EQ(lost.call, ScsiCall::OsError);
    // A lost reply comes back as OsError with kNotReady.
    EXPECT_EQ(lost.osError, win32::kNotReady);
    // Later sends and GetDiskNumber fail at once; the final count of 2 shows they never reached
    // the endpoint.
    EXPECT_EQ(handle->Send(request).call, ScsiCall::OsError);
    EXPECT_FALSE(handle->GetDiskNumber().has_value());
    EXPECT_EQ(endpoint.Requests().size(), 2u) << "a broken handle sends nothing more";
}

TEST(SimDeviceIoTest, OpenNeedsAVolumeThatAnswers) {
    ScriptedEndpoint endpoint([](const simwire::Request& r) -> std::optional<simwire::Reply> { return Good(r.kind); });
    OneDrive drives(SimDrive('E', endpoint.Path()));
    SimDeviceIo io(drives);
    EXPECT_NE(io.Open("\\\\.\\E:"), nullptr);
    // A lower-case letter is accepted.
    EXPECT_NE(io.Open("\\\\.\\e:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\F:"), nullptr);
    // A bare letter and a path with a trailing backslash both fail the exact-form check.
    EXPECT_EQ(io.Open("E:"), nullptr);
    EXPECT_EQ(io.Open("\\\\.\\E:\\"), nullptr);

    // Nothing listens at this path, so the connection fails and both openers return null.
    LinuxDrive gone = SimDrive('E', endpoint.Path() + ".missing");
    EXPECT_EQ(OpenScsi(gone), nullptr);
    EXPECT_EQ(gone.backend->OpenVolume(), nullptr);
}

TEST(SimDeviceIoTest, RequestsTheWireCannotCarryAreRefusedLocally) {
    ScriptedEndpoint endpoint([](const simwire::Request& r) -> std::optional<simwire::Reply> { return Good(r.kind); });
    auto handle = OpenScsi(SimDrive('E', endpoint.Path()));
    ASSERT_NE(handle, nullptr);
    ScsiRequest tooLong;
    tooLong.direction = ScsiDirection::FromDevice;
    // One byte over the limit the wire can carry.
    tooLong.transferLength = simwire::kMaxTransfer + 1;
    std::vector<uint8_t> big(tooLong.transferLength);
    tooLong.buffer = big.data();
    EXPECT_EQ(handle->Send(tooLong).osError, win32::kInvalidParameter);
    // A ToDevice transfer with a length but no buffer to send.
    ScsiRequest noBuffer;
    noBuffer.direction = ScsiDirection::ToDevice;
    noBuffer.transferLength = 8;
    EXPECT_EQ(handle->Send(noBuffer).osError, win32::kInvalidParameter);
    // Neither request reached the socket: both were refused before any send.
    EXPECT_TRUE(endpoint.Requests().empty());
}

TEST(SimVolumeBackendTest, IdentityAndEjectThroughTheAdapters) {
    ScriptedEndpoint endpoint([](const simwire::Request& r) -> std::optional<simwire::Reply> {
        return Good(r.kind, {}, 0); // refuses the removal
    });
    std::map<char, LinuxDrive> drives;
    drives['E'] = SimDrive('E', endpoint.Path());
    drives['F'] = SimDrive('F', endpoint.Path(), DriveType::Fixed);
    drives['G'] = SimDrive('G', endpoint.Path() + ".gone");
    const auto lookup = [&drives](char letter) -> std::optional<LinuxDrive> {
        auto it = drives.find(letter);
        if (it == drives.end())
            return std::nullopt;
        return it->second;
    };
    LinuxUsbIdentity usb(lookup);
    LinuxVolumeControl volumes(lookup);

    // The USB IDs come from the backend's Description, not from the endpoint.
    EXPECT_EQ(usb.Resolve("E:").vendorId, 0x2C7D);
    EXPECT_EQ(usb.Resolve("E:").productId, 0x0101);
    // E: goes to the recorder, which answers 0, so the eject fails.
    EXPECT_FALSE(volumes.Eject("E:"));

    EXPECT_EQ(usb.Resolve("F:").vendorId, 0);
    // F: is Fixed, and the test expects no vendor ID and an eject that succeeds without asking the
    // recorder; the single recorded request is the one from E:.
    EXPECT_TRUE(volumes.Eject("F:")) << "nothing to eject";
    EXPECT_EQ(endpoint.Requests().size(), 1u);

    // Nothing listens for G:, so the connection fails and the eject reports false.
    EXPECT_FALSE(volumes.Eject("G:"));
}

TEST(SimWireTest, MalformedPacketsAreRejected) {
    simwire::Request request;
    request.cdb = {0x12};
    request.direction = ScsiDirection::ToDevice;
    request.transferLength = 4;
    request.outData = {1, 2, 3, 4};
    // A valid packet that every case below copies and damages in one way.
    const auto good = simwire::EncodeRequest(request);
    ASSERT_TRUE(simwire::DecodeRequest(good.data(), good.size()).has_value());

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each case changes one byte, or the length, of its own copy of the good packet; the names say
    // which part is hit.
    const Case cases[] = {
        {"truncated header", [](std::vector<uint8_t>& p) { p.resize(20); }},
        {"bad magic", [](std::vector<uint8_t>& p) { p[0] ^= 0xFF; }},
        {"other version", [](std::vector<uint8_t>& p) { p[4] = 9; }},
        {"unknown kind", [](std::vector<uint8_t>& p) { p[6] = 77; }},
        {"CDB longer than 16", [](std::vector<uint8_t>& p) { p[8] = 17; }},
        {"unknown direction", [](std::vector<uint8_t>& p) { p[9] = 3; }},
        {"data shorter than announced", [](std::vector<uint8_t>& p) { p.pop_back(); }},
        {"transfer beyond the limit", [](std::vector<uint8_t>& p) { p[15] = 0x10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packet = good;
        c.damage(packet);
        EXPECT_FALSE(simwire::DecodeRequest(packet.data(), packet.size()).has_value());
    }

    simwire::Reply reply;
    reply.inData = {9, 8, 7};
    auto packet = simwire::EncodeReply(reply);
    ASSERT_TRUE(simwire::DecodeReply(packet.data(), packet.size()).has_value());
    // One extra trailing byte makes an otherwise valid reply fail to decode, so the packet length
    // must match exactly.
    packet.push_back(0);
    EXPECT_FALSE(simwire::DecodeReply(packet.data(), packet.size()).has_value());
}

} // namespace
