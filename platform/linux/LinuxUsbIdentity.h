#pragma once
#include "platform/IUsbIdentity.h"
#include "platform/linux/EjectProcedure.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <optional>

namespace kfw {

// USB vendor and product ID of the device behind a drive letter, and its
// safe removal. Mounted block devices go through libudev and sysfs; the
// virtual recorder's volumes through the functions given for them.
class LinuxUsbIdentity : public IUsbIdentity {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;
    using SimResolver = std::function<UsbIds(const LinuxDrive&)>;
    using SimEjector = std::function<bool(const LinuxDrive&)>;

    LinuxUsbIdentity(DriveLookup lookup, SimResolver simResolver, SimEjector simEjector,
                     EjectProcedure ejector = EjectProcedure(EjectOperations::System()));

    UsbIds Resolve(const std::string& drive) override;
    bool Eject(const std::string& drive) override;

private:
    std::optional<LinuxDrive> Lookup(const std::string& drive) const;

    DriveLookup m_lookup;
    SimResolver m_simResolver;
    SimEjector m_simEjector;
    EjectProcedure m_ejector;
};

} // namespace kfw
