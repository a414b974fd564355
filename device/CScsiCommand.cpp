/*
 * Wraps an optional command transport behind a facade whose operations fall back to false,
 * kNoDrive or untouched outputs when no transport exists. The constructor chooses the transport
 * once from the platform bundle, and every later call only forwards to it. The read helpers and
 * RequestRestart open the given drive, run one command and close it again. BeginUpdate and
 * ExecuteUpdate act on a drive that the caller opened through Open and will close through Close.
 */
#include "device/CScsiCommand.h"

#include "device/CScsiCommandSpti.h"
#include "device/DriveIndex.h"
#include "platform/ISystemInfo.h"
#include "platform/Platform.h"

namespace {

std::unique_ptr<CScsiCommandIF> ChooseTransport(const kfw::Platform& platform) {
    // Each of these ports must be set, or no transport is made. The pass-through transport
    // dereferences devices, mutexes, clock and files when it is built, and system is queried just
    // below.
    if (platform.system == nullptr || platform.devices == nullptr || platform.mutexes == nullptr ||
        platform.clock == nullptr || platform.files == nullptr)
        return nullptr;
    if (platform.system->GetVersion().major < 5)
        return nullptr;
    // Raw vendor commands need the rights of an administrator; without them
    // every open would fail anyway, so no transport is made at all.
    if (!platform.system->IsMemberOfAdministrators())
        return nullptr;
    return std::make_unique<CScsiCommandSpti>(platform);
}

} // namespace

CScsiCommand::CScsiCommand(const kfw::Platform& platform) : m_pCommand(ChooseTransport(platform)) {}

CScsiCommand::CScsiCommand(std::unique_ptr<CScsiCommandIF> transport) : m_pCommand(std::move(transport)) {}

CScsiCommand::~CScsiCommand() = default;

bool CScsiCommand::Open(uint32_t drive) { return m_pCommand && m_pCommand->Open(drive); }

bool CScsiCommand::Close() {
    if (!m_pCommand)
        return false;
    // The transport's own Close result, which is false when no mutex was held, is dropped, so with
    // a transport this always reports true.
    m_pCommand->Close();
    return true;
}

uint32_t CScsiCommand::FindRecorder(uint32_t deviceId) {
    return m_pCommand ? m_pCommand->FindRecorder(deviceId) : kNoDrive;
}

void CScsiCommand::FindRecorderPair(uint32_t deviceId, uint32_t& first, uint32_t& second) {
    if (m_pCommand)
        m_pCommand->FindRecorderPair(deviceId, first, second);
}

bool CScsiCommand::IsSameDrive(uint32_t drive, uint32_t targetDrive, uint32_t deviceId) {
    return m_pCommand && m_pCommand->IsSameDrive(drive, targetDrive, deviceId);
}

bool CScsiCommand::BeginUpdate(uint32_t address, uint32_t length, uint8_t area, uint16_t& answer) {
    return m_pCommand && m_pCommand->BeginUpdate(address, length, area, answer);
}

bool CScsiCommand::ExecuteUpdate(uint8_t area) { return m_pCommand && m_pCommand->ExecuteUpdate(area); }

bool CScsiCommand::ReadFirmwareVersion(uint32_t drive, std::string& version, std::string& second) {
    version.clear();
    second.clear();
    // The outputs are emptied before the open, so a failed open or a failed command leaves empty
    // strings rather than stale text.
    if (!m_pCommand || !m_pCommand->Open(drive))
        return false;
    const bool ok = m_pCommand->ReadFirmwareVersion(version, second);
    m_pCommand->Close();
    return ok;
}

bool CScsiCommand::ReadModelName(uint32_t drive, std::string& model) {
    model.clear();
    if (!m_pCommand || !m_pCommand->Open(drive))
        return false;
    const bool ok = m_pCommand->ReadModelName(model);
    m_pCommand->Close();
    return ok;
}

bool CScsiCommand::ReadStatusRecord(uint32_t drive, std::array<uint8_t, 8>& record, uint32_t size) {
    if (!m_pCommand || !m_pCommand->Open(drive))
        return false;
    // Nothing clears the record here, and the transport writes it only on success, so on any
    // failure it keeps what the caller put there.
    const bool ok = m_pCommand->ReadStatusRecord(record, size);
    m_pCommand->Close();
    return ok;
}

bool CScsiCommand::RequestRestart(uint32_t drive, uint32_t value) {
    if (!m_pCommand || !m_pCommand->Open(drive))
        return false;
    const bool ok = m_pCommand->RequestRestart(value);
    m_pCommand->Close();
    return ok;
}
