/*
 * Answers questions about this process from the kernel's own views. Root or the raw-I/O capability
 * counts as administrator, the locale variables give the language, and /proc/self/exe or argv0
 * gives the program name. The static helpers work on text alone, so they can be checked without a
 * real /proc.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include "platform/linux/LocaleLangId.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kfw {

namespace {

// Bit number of CAP_SYS_RAWIO in the capability masks.
constexpr int kCapSysRawIo = 17;

} // namespace

LinuxSystemInfo::LinuxSystemInfo(std::string argv0) : m_argv0(std::move(argv0)) {}

OsVersion LinuxSystemInfo::GetVersion() { return OsVersion{10, 0}; }

bool LinuxSystemInfo::IsMemberOfAdministrators() {
    if (geteuid() == 0) {
        return true;
    }
    // Without root, the effective capability set decides; an unreadable status file counts as no
    // grant.
    std::ifstream status("/proc/self/status");
    if (!status) {
        return false;
    }
    std::stringstream text;
    text << status.rdbuf();
    return StatusGrantsRawIo(text.str());
}

uint16_t LinuxSystemInfo::GetSystemDefaultLangId() {
    return LocaleLangId::FromEnvironment([](const char* name) { return std::getenv(name); });
}

std::string LinuxSystemInfo::GetExecutableName() {
    char buffer[4096];
    // readlink writes no terminator, so the view below takes the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length > 0) {
        std::string_view target(buffer, static_cast<size_t>(length));
        // A replaced executable reads as "<path> (deleted)"; the name is still
        // the one the program was started as.
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
            target.remove_suffix(kDeleted.size());
        }
        std::string name = BaseName(target);
        if (!name.empty()) {
            return name;
        }
    }
    return BaseName(m_argv0);
}

bool LinuxSystemInfo::StatusGrantsRawIo(std::string_view statusText) {
    constexpr std::string_view kKey = "CapEff:";
    size_t pos = 0;
    while (pos < statusText.size()) {
        size_t end = statusText.find('\n', pos);
        if (end == std::string_view::npos) {
            end = statusText.size();
        }
        std::string_view line = statusText.substr(pos, end - pos);
        if (line.starts_with(kKey)) {
            line.remove_prefix(kKey.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            const std::string hex(line);
            // More than 16 hex digits cannot fit a 64-bit mask, and trailing characters fail the
            // check below, so a malformed line denies.
            if (hex.empty() || hex.size() > 16) {
                return false;
            }
            char* parseEnd = nullptr;
            const unsigned long long caps = std::strtoull(hex.c_str(), &parseEnd, 16);
            if (parseEnd == hex.c_str() || *parseEnd != '\0') {
                return false;
            }
            // Example: "CapEff:\t0000000000020000" parses to 0x20000, which is 1 << 17, so the
            // answer is true; only the first CapEff line is ever looked at.
            return (caps >> kCapSysRawIo) & 1u;
        }
        pos = end + 1;
    }
    return false;
}

std::string LinuxSystemInfo::BaseName(std::string_view path) {
    // "/usr/bin/" gives "bin", "/" gives an empty name, and a path without a slash comes back
    // whole.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace kfw
