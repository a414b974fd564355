/*
 * Carries SCSI requests and control queries to a simulated recorder over a Unix sequenced-packet
 * socket, with one request packet and one reply packet per exchange. Send and Control build
 * simwire requests and go through Exchange, which sends, polls with a time-out, receives, decodes
 * and checks that the reply's kind matches the request's. Any transport failure closes the socket,
 * so every later call fails at once with an invalid-handle error. Failures come back as a
 * ScsiOutcome carrying a Win32-style error code.
 */
#include "platform/sim/SimDeviceHandle.h"

#include "platform/Win32Errors.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kfw {
namespace {

// How much longer than the command's own time-out the handle waits for the
// recorder's answer before it declares the platform timed out itself.
constexpr int kReplyGraceMs = 5000;
// Control requests carry no time-out of their own, so they wait this fixed time for their reply.
constexpr int kControlWaitMs = 5000;

ScsiOutcome OsFailure(uint32_t error) {
    ScsiOutcome o;
    o.call = ScsiCall::OsError;
    o.osError = error;
    return o;
}

} // namespace

SimDeviceHandle::SimDeviceHandle(int fd) : m_fd(fd) {}

SimDeviceHandle::~SimDeviceHandle() {
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<SimDeviceHandle> SimDeviceHandle::Connect(const std::string& endpoint) {
    sockaddr_un address{};
    // The path and its terminating NUL must fit in sun_path, which is why memcpy copies size()+1
    // bytes.
    if (endpoint.empty() || endpoint.size() >= sizeof address.sun_path)
        return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
    // Sequenced packets keep message boundaries, so one recv returns exactly one reply.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // Buffer sizes are set before connect, on the fresh socket.
    simwire::SetBufferSizes(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<SimDeviceHandle>(fd);
}

std::optional<simwire::Reply> SimDeviceHandle::Exchange(const simwire::Request& request, int waitMs,
                                                        ScsiOutcome* failure) {
    // The error call defaults to OsError; only a poll time-out reports ScsiCall::Timeout.
    auto fail = [&](uint32_t error, ScsiCall call = ScsiCall::OsError) -> std::optional<simwire::Reply> {
        // The stream of replies can no longer be trusted to match requests.
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        *failure = OsFailure(error);
        failure->call = call;
        return std::nullopt;
    };
    if (m_fd < 0)
        return fail(win32::kInvalidHandle);
    const std::vector<uint8_t> packet = simwire::EncodeRequest(request);
    ssize_t sent;
    do {
        sent = send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A partial send fails the same way as an error.
    if (sent != static_cast<ssize_t>(packet.size()))
        return fail(win32::kNotReady);

    pollfd p{m_fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return fail(win32::kTimeout, ScsiCall::Timeout);
    if (ready < 0)
        return fail(win32::kGenFailure);

    // One byte more than the largest valid reply, so an over-long packet arrives with a length
    // DecodeReply can see is too long, rather than being cut to a size that looks valid.
    std::vector<uint8_t> buffer(simwire::kReplyHeaderSize + simwire::kMaxTransfer + 1);
    ssize_t got;
    do {
        got = recv(m_fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A closed connection is a recorder that went away with the request.
    if (got <= 0)
        return fail(win32::kNotReady);
    auto reply = simwire::DecodeReply(buffer.data(), static_cast<size_t>(got));
    // A reply of another kind means the replies are out of step with the requests.
    if (!reply || reply->kind != request.kind)
        return fail(win32::kIoDevice);
    return reply;
}

ScsiOutcome SimDeviceHandle::Send(const ScsiRequest& request) {
    // Bad requests are rejected before any I/O and leave the socket open. This covers transfers
    // above kMaxTransfer, a CDB length outside 1 to 16, and a data direction with bytes to move
    // but no buffer.
    if (request.transferLength > simwire::kMaxTransfer || request.cdbLength == 0 || request.cdbLength > 16 ||
        (request.transferLength > 0 && request.buffer == nullptr && request.direction != ScsiDirection::None))
        return OsFailure(win32::kInvalidParameter);
    simwire::Request wire;
    wire.kind = simwire::Kind::Scsi;
    wire.cdbLength = request.cdbLength;
    wire.cdb = request.cdb;
    wire.direction = request.direction;
    wire.transferLength = request.transferLength;
    wire.timeoutSeconds = request.timeoutSeconds;
    if (request.direction == ScsiDirection::ToDevice && request.transferLength > 0)
        wire.outData.assign(request.buffer, request.buffer + request.transferLength);

    // The wait is computed in 64 bits to avoid overflow. For example, 60 seconds gives 65000 ms,
    // and very large time-outs are clamped to INT32_MAX for poll.
    const int64_t waitMs = static_cast<int64_t>(request.timeoutSeconds) * 1000 + kReplyGraceMs;
    ScsiOutcome failure;
    const auto reply = Exchange(wire, static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)), &failure);
    if (!reply)
        return failure;
    // At most transferLength bytes are copied, and a shorter reply leaves the rest of the buffer
    // untouched.
    if (request.direction == ScsiDirection::FromDevice && request.buffer != nullptr) {
        const size_t n = std::min<size_t>(reply->inData.size(), request.transferLength);
        std::copy_n(reply->inData.begin(), n, request.buffer);
    }
    return reply->outcome;
}

std::optional<uint32_t> SimDeviceHandle::Control(simwire::Kind kind) {
    simwire::Request wire;
    wire.kind = kind;
    ScsiOutcome failure;
    const auto reply = Exchange(wire, kControlWaitMs, &failure);
    // Both a failed exchange and an outcome that did not complete yield nullopt.
    if (!reply || !reply->outcome.Completed())
        return std::nullopt;
    return reply->value;
}

std::optional<uint32_t> SimDeviceHandle::GetDiskNumber() { return Control(simwire::Kind::DiskNumber); }

// A failed query counts as 0, so both failure and a zero reply give false.
bool SimDeviceHandle::LockVolume() { return Control(simwire::Kind::LockVolume).value_or(0) != 0; }

bool SimDeviceHandle::UnlockVolume() { return Control(simwire::Kind::UnlockVolume).value_or(0) != 0; }

bool SimDeviceHandle::Eject() { return Control(simwire::Kind::Eject).value_or(0) != 0; }

} // namespace kfw
