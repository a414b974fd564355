/*
 * Maps drives to USB vendor and product ids by the drive's upper-cased first letter, and records
 * every drive string passed to Resolve in call order. One mutex guards both the map and the
 * record.
 */
#include "platform/fake/FakeUsbIdentity.h"

#include <cctype>

namespace kfw {

namespace {

char Letter(const std::string& drive) {
    // "e:", "E:" and "E:\" share the key 'E'; an empty string maps to the NUL character, so all
    // empty drive strings share one entry.
    return drive.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
}

} // namespace

UsbIds FakeUsbIdentity::Resolve(const std::string& drive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resolves.push_back(drive);
    const auto found = m_ids.find(Letter(drive));
    // An unknown letter yields a default-constructed UsbIds rather than a failure, and the request
    // is still recorded.
    return found == m_ids.end() ? UsbIds{} : found->second;
}

void FakeUsbIdentity::SetIds(const std::string& drive, uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids[Letter(drive)] = UsbIds{vendorId, productId};
}

void FakeUsbIdentity::Remove(const std::string& drive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.erase(Letter(drive));
}

std::vector<std::string> FakeUsbIdentity::Resolves() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolves;
}

} // namespace kfw
