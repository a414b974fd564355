#pragma once
#include "platform/IVolumeControl.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

// Locking and ejecting drives: the letter is looked up in the drive table
// and its backend holds, tests and removes the volume.
class LinuxVolumeControl : public IVolumeControl {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;

    explicit LinuxVolumeControl(DriveLookup lookup);

    std::unique_ptr<IVolumeHandle> Open(const std::string& drive) override;
    bool Eject(const std::string& drive) override;

private:
    std::optional<LinuxDrive> Lookup(const std::string& drive) const;

    DriveLookup m_lookup;
};

} // namespace kfw
