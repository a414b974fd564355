#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kfw {

// An absolute DOS path taken apart: "E:\System\Update\a.bin" is drive 'E'
// and the components System, Update, a.bin. Both '\' and '/' separate;
// empty and "." components vanish. Paths that could climb out of their
// drive ("..") or hide a NUL are refused, as are drive-relative forms
// ("E:a.bin") and anything without a drive letter.
class DosPath {
public:
    static std::optional<DosPath> Parse(std::string_view text);

    char Drive() const { return m_drive; } // upper case
    const std::vector<std::string>& Components() const { return m_components; }
    bool IsRoot() const { return m_components.empty(); }
    // The path ended with a separator ("E:\System\").
    bool HasTrailingSeparator() const { return m_trailingSeparator; }

    // The path below a folder: `mountPoint` + "/" + components.
    std::string ToUnix(const std::string& mountPoint) const;
    // The same path without its last component (a root stays a root).
    DosPath Parent() const;
    // The same drive and trailing separator with other components.
    DosPath WithComponents(std::vector<std::string> components) const;

private:
    char m_drive = 0;
    std::vector<std::string> m_components;
    bool m_trailingSeparator = false;
};

} // namespace kfw
