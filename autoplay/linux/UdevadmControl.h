#pragma once
#include "autoplay/IUdevControl.h"

#include <string>

// Tells udevd to read its rules again with `udevadm control --reload`. A
// machine without udevadm, or without a running daemon, answers false.
class UdevadmControl : public IUdevControl {
public:
    explicit UdevadmControl(std::string program = "udevadm");
    bool ReloadRules() override;

private:
    std::string m_program;
};
