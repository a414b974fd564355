/*
 * Parses the kernel's mountinfo format into MountEntry records. Each line is split on spaces, the
 * fixed fields up to the mount point are taken by position, and the type and source come after the
 * lone "-" that ends the optional fields. Paths are octal-unescaped, and a malformed line is
 * dropped on its own.
 */
#include "platform/linux/MountTable.h"

#include <algorithm>
#include <fstream>

namespace kfw {

namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        // Runs of spaces count as one separator; mountinfo escapes spaces inside paths, so no
        // field holds one.
        while (pos < line.size() && line[pos] == ' ') {
            ++pos;
        }
        if (pos >= line.size()) {
            break;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

bool ParseNumber(std::string_view text, uint32_t& value) {
    // With nine digits at most, value * 10 + digit stays within uint32_t, since 999999999 is the
    // largest value possible.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

} // namespace

std::string MountTable::Unescape(std::string_view field) {
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        // Example: "/media/my\040disk" becomes "/media/my disk"; a backslash not followed by three
        // octal digits is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                result += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

bool MountTable::ParseLine(std::string_view line, MountEntry& entry) {
    // id parent MAJ:MIN root mountpoint options [optional...] - fstype source superoptions
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 7) {
        return false;
    }
    // The search starts at field 6 so that no fixed field is taken for the separator. At least the
    // type and the source must follow it; the superoptions may be missing.
    const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (separator == fields.end() || fields.end() - separator < 3) {
        return false;
    }
    const std::string_view device = fields[2];
    const size_t colon = device.find(':');
    if (colon == std::string_view::npos || !ParseNumber(device.substr(0, colon), entry.major) ||
        !ParseNumber(device.substr(colon + 1), entry.minor)) {
        return false;
    }
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    entry.fsType = std::string(*(separator + 1));
    entry.source = Unescape(*(separator + 2));
    // A mount point that does not start with "/" rejects the line.
    return !entry.mountPoint.empty() && entry.mountPoint.front() == '/';
}

std::vector<MountEntry> MountTable::Read(const std::string& mountInfoPath) {
    std::vector<MountEntry> entries;
    std::ifstream file(mountInfoPath);
    std::string line;
    // A stream that failed to open fails the first getline, giving the empty result.
    while (std::getline(file, line)) {
        MountEntry entry;
        if (ParseLine(line, entry)) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace kfw
