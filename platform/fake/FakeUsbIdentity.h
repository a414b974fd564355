#pragma once
#include "platform/IUsbIdentity.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// USB identities of drives as a test sets them ("E:" -> vendor/product).
// Calls are recorded.
class FakeUsbIdentity : public IUsbIdentity {
public:
    UsbIds Resolve(const std::string& drive) override;

    // `drive` is "E:" (a longer root such as "E:\" counts by its letter).
    void SetIds(const std::string& drive, uint16_t vendorId, uint16_t productId);
    void Remove(const std::string& drive);

    std::vector<std::string> Resolves() const;

private:
    mutable std::mutex m_mutex;
    std::map<char, UsbIds> m_ids;
    std::vector<std::string> m_resolves;
};

} // namespace kfw
