/*
 * Splits an absolute DOS path into an upper-case drive letter and its non-empty components,
 * refusing anything that could escape the drive, and joins such a path onto a Unix mount point.
 * Parent and WithComponents copy the value and change only its components, so the drive letter
 * always comes from a successful Parse.
 */
#include "platform/linux/DosPath.h"

#include <cctype>
#include <utility>

namespace kfw {

std::optional<DosPath> DosPath::Parse(std::string_view text) {
    if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    DosPath path;
    path.m_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::string_view rest = text.substr(2);
    // "E:" alone is kept as the drive's root, while "E:a.bin" is refused because a drive-relative
    // form names no fixed folder.
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') {
        return std::nullopt;
    }
    path.m_trailingSeparator = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    size_t pos = 0;
    // The <= also visits the text after the last separator; an empty rest is a single empty
    // component and so gives the root.
    while (pos <= rest.size()) {
        size_t end = rest.find_first_of("\\/", pos);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view component = rest.substr(pos, end - pos);
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            path.m_components.emplace_back(component);
        }
        pos = end + 1;
    }
    return path;
}

std::string DosPath::ToUnix(const std::string& mountPoint) const {
    std::string result = mountPoint;
    // Trailing slashes go so that components join with one slash, but "/" itself stays: with
    // System and a.bin, "/media/x/" gives "/media/x/System/a.bin" and "/" gives "/System/a.bin".
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    for (const std::string& component : m_components) {
        if (result.empty() || result.back() != '/') {
            result += '/';
        }
        result += component;
    }
    if (result.empty()) {
        result.push_back('/');
    }
    return result;
}

DosPath DosPath::Parent() const {
    DosPath parent = *this;
    if (!parent.m_components.empty()) {
        parent.m_components.pop_back();
    }
    parent.m_trailingSeparator = true;
    return parent;
}

DosPath DosPath::WithComponents(std::vector<std::string> components) const {
    DosPath other = *this;
    other.m_components = std::move(components);
    return other;
}

} // namespace kfw
