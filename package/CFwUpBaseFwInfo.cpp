#include "package/CFwUpBaseFwInfo.h"

#include "package/ProfileReader.h"

#include <cctype>
#include <cstdlib>

namespace {

// strtoul base 16: optional "0x", digits up to the first other character,
// none gives 0; the ID keeps the low 16 bits.
uint16_t ReadHexId(const std::string& text) { return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16)); }

std::string TrimSpace(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

} // namespace

std::string CFwUpBaseFwInfo::SectionName(int index) {
    return index == 0 ? std::string("FIRMWARE") : "FIRMWARE" + std::to_string(index + 1);
}

void CFwUpBaseFwInfo::ReadEntry(CProfileReader& reader, int index) {
    const std::string section = SectionName(index);

    const std::string pid = reader.GetString(section, "PID", "");
    if (!pid.empty()) {
        // A product-ID recorder updates itself; type, target and models do not apply.
        m_bDeviceId = 0;
        m_wId = ReadHexId(pid);
    } else {
        m_bDeviceId = 1;
        m_bCustomer = reader.GetString(section, "Type", "FACTORY") != "FACTORY";
        m_bContents = reader.GetString(section, "Target", "FIRM") != "FIRM";
        m_strTargetModel = reader.GetString(section, "TargetModel", "");
        m_wId = ReadHexId(reader.GetString(section, "DeviceID", ""));
    }
    ParseVersion(reader.GetString(section, "Version", ""), m_version);
}

std::string CFwUpBaseFwInfo::GetVersionText() const { return FormatVersion(m_version); }

void CFwUpBaseFwInfo::GetTargetModels(std::vector<std::string>& models) const {
    size_t start = 0;
    while (start <= m_strTargetModel.size()) {
        size_t comma = m_strTargetModel.find(',', start);
        if (comma == std::string::npos)
            comma = m_strTargetModel.size();
        if (comma > start)
            models.push_back(TrimSpace(m_strTargetModel.substr(start, comma - start)));
        start = comma + 1;
    }
}
