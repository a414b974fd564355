#pragma once
#include "package/FirmVersion.h"

#include <cstdint>
#include <string>
#include <vector>

class CProfileReader;

// One firmware entry of the package descriptor: which recorders the package
// addresses and what it brings.
class CFwUpBaseFwInfo {
public:
    CFwUpBaseFwInfo() = default;
    virtual ~CFwUpBaseFwInfo() = default;

    // Section of entry n: "FIRMWARE" for 0, then FIRMWARE2, FIRMWARE3, ...
    static std::string SectionName(int index);

    // Fills the entry from its section; a missing key takes its default.
    void ReadEntry(CProfileReader& reader, int index);

    std::string GetVersionText() const;
    // Appends the trimmed names of the model list (it does not clear `models`).
    void GetTargetModels(std::vector<std::string>& models) const;

    int32_t m_bDeviceId = 0;
    uint16_t m_wId = 0;
    FIRM_VERSION m_version;
    std::string m_strTargetModel;
    int32_t m_bCustomer = 0;
    int32_t m_bContents = 0;
};
