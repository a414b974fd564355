/*
 * Reads and writes the volume.ini text shared by the recorder and the drive source, maps drive
 * types to names, picks the default directory and checks that a directory is private.
 * FormatVolumeIni writes exactly the keys ParseVolumeIni understands, and both go through
 * kTypeNames, so a type added to that table is both written and accepted. Parsing is strict: a
 * malformed line, a bad value or a missing letter or type rejects the whole text. Unknown keys are
 * skipped.
 */
#include "platform/sim/wire/SimLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kfw::simlayout {
namespace {

struct TypeName {
    DriveType type;
    const char* name;
};
// Lookups scan this table in both directions, so its order does not matter; each type should
// appear once.
constexpr TypeName kTypeNames[] = {
    {DriveType::Removable, "removable"}, {DriveType::Fixed, "fixed"},     {DriveType::CdRom, "cdrom"},
    {DriveType::Remote, "remote"},       {DriveType::RamDisk, "ramdisk"}, {DriveType::Unknown, "unknown"},
};

// An all-blank line yields an empty string; \r is trimmed so CRLF files parse like LF ones.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
    // strtoull would accept "-1" and wrap it to 2^64-1, so a leading minus is refused before the
    // call.
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal: "010" reads as 8, "0x10" as 16.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // errno catches overflow, end == start catches no digits, and *end catches trailing text such
    // as "12kB".
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

} // namespace

const char* DriveTypeName(DriveType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "unknown";
}

std::optional<DriveType> DriveTypeFromName(const std::string& name) {
    for (const auto& t : kTypeNames)
        if (name == t.name)
            return t.type;
    return std::nullopt;
}

std::string FormatVolumeIni(const VolumeInfo& info) {
    char ids[64];
    // %04X pads to four upper-case hex digits, e.g. 0x0101; two such lines fit well inside 64
    // bytes.
    std::snprintf(ids, sizeof ids, "vid=0x%04X\npid=0x%04X\n", info.usb.vendorId, info.usb.productId);
    std::ostringstream out;
    out << "[volume]\n"
        << "letter=" << info.letter << "\n"
        << "type=" << DriveTypeName(info.type) << "\n"
        << ids;
    // Optional fields are written only when set, so parsing an ini without them leaves them empty
    // again.
    if (info.diskNumber)
        out << "disk=" << *info.diskNumber << "\n";
    if (info.capacity)
        out << "capacity=" << *info.capacity << "\n";
    if (!info.usbDevice.empty())
        out << "usb=" << info.usbDevice << "\n";
    return out.str();
}

std::optional<VolumeInfo> ParseVolumeIni(const std::string& text) {
    VolumeInfo info;
    bool haveType = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Section headers and ; or # comments are skipped, so the [volume] header is not checked.
        if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        // Any other line without '=' rejects the whole text rather than being ignored.
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "letter") {
            // Only a single upper-case A to Z is accepted; "e" or "E:" fail.
            if (value.size() != 1 || value[0] < 'A' || value[0] > 'Z')
                return std::nullopt;
            info.letter = value[0];
        } else if (key == "type") {
            const auto type = DriveTypeFromName(value);
            if (!type)
                return std::nullopt;
            info.type = *type;
            haveType = true;
        } else if (key == "vid" || key == "pid") {
            const auto n = ParseNumber(value);
            // Both IDs must fit 16 bits: 0xFFFF passes, 0x10000 fails. A repeated key simply
            // overwrites the earlier value.
            if (!n || *n > 0xFFFF)
                return std::nullopt;
            (key == "vid" ? info.usb.vendorId : info.usb.productId) = static_cast<uint16_t>(*n);
        } else if (key == "disk") {
            const auto n = ParseNumber(value);
            if (!n || *n > 0xFFFFFFFFull)
                return std::nullopt;
            info.diskNumber = static_cast<uint32_t>(*n);
        } else if (key == "capacity") {
            const auto n = ParseNumber(value);
            if (!n)
                return std::nullopt;
            info.capacity = *n;
        } else if (key == "usb") {
            info.usbDevice = value;
        }
        // Unknown keys are left for later versions of the recorder.
    }
    // Letter and type are required; vid, pid and the rest may be absent and keep their defaults.
    if (info.letter == 0 || !haveType)
        return std::nullopt;
    return info;
}

std::string DefaultDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; a relative or empty value falls back to /tmp.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/kestrel-sim";
    // getuid gives the real user ID, so the fallback name differs per user.
    return "/tmp/kestrel-sim-" + std::to_string(getuid());
}

bool IsPrivateDirectory(const std::string& path, uid_t uid, std::string* why) {
    struct stat st {};
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = path + ": " + reason;
        return false;
    };
    // lstat does not follow links, so a symlink to a directory fails the S_ISDIR test below.
    if (lstat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a directory");
    if (st.st_uid != uid)
        return fail("owned by another user");
    // Read and sticky bits are not considered: 0755 passes, while 01777 fails on its write bits.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail("writable by group or others");
    return true;
}

} // namespace kfw::simlayout
