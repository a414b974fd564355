#pragma once
#include "platform/IUsbIdentity.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// USB identities of drives as a test sets them ("E:" -> vendor/product).
// Eject answers what the test says and can run a hook (e.g. to drop the
// drive from a FakeFileSystem). Calls are recorded.
class FakeUsbIdentity : public IUsbIdentity {
public:
    using EjectHook = std::function<void(const std::string& drive)>;

    UsbIds Resolve(const std::string& drive) override;
    bool Eject(const std::string& drive) override;

    // `drive` is "E:" (a longer root such as "E:\" counts by its letter).
    void SetIds(const std::string& drive, uint16_t vendorId, uint16_t productId);
    void Remove(const std::string& drive);
    void SetEjectResult(bool accepted);
    void SetEjectHook(EjectHook hook);

    std::vector<std::string> Resolves() const;
    std::vector<std::string> Ejects() const;

private:
    mutable std::mutex m_mutex;
    std::map<char, UsbIds> m_ids;
    bool m_ejectResult = true;
    EjectHook m_ejectHook;
    std::vector<std::string> m_resolves;
    std::vector<std::string> m_ejects;
};

} // namespace kfw
