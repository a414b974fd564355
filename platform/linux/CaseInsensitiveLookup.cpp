#include "platform/linux/CaseInsensitiveLookup.h"

#include "platform/linux/SafePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace kfw {

CaseInsensitiveLookup::CaseInsensitiveLookup(size_t cachedFolders) : m_listings(cachedFolders) {}

std::vector<std::string> CaseInsensitiveLookup::Resolve(int base, std::vector<std::string> components,
                                                        bool useOpenat2) {
    if (components.empty()) {
        return components;
    }
    // The path as spelt, which is what callers nearly always ask for, costs
    // one open; anything but a missing name is left to the caller's own open
    // to report.
    const int whole = SafePath::OpenBeneath(base, components, O_PATH, 0, useOpenat2);
    if (whole >= 0) {
        close(whole);
        return components;
    }
    if (errno != ENOENT) {
        return components;
    }
    // A new name in a folder that exists as spelt (a file about to be
    // created, the common case after the first): only that name can match
    // in another case, and only its folder needs reading.
    if (components.size() > 1) {
        std::vector<std::string> parent(components.begin(), components.end() - 1);
        const int folder = SafePath::OpenBeneath(base, parent, O_RDONLY | O_DIRECTORY, 0, useOpenat2);
        if (folder >= 0) {
            if (const std::optional<std::string> match = m_listings.FindIgnoringCase(folder, components.back())) {
                components.back() = *match;
            }
            close(folder);
            return components;
        }
    }
    std::vector<std::string> reached;
    for (std::string& component : components) {
        const int folder = SafePath::OpenBeneath(base, reached, O_RDONLY | O_DIRECTORY, 0, useOpenat2);
        if (folder < 0) {
            break;
        }
        struct stat info {};
        bool known = fstatat(folder, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!known) {
            if (const std::optional<std::string> match = m_listings.FindIgnoringCase(folder, component)) {
                component = *match;
                known = true;
            }
        }
        close(folder);
        if (!known) {
            break;
        }
        reached.push_back(component);
    }
    return components;
}

} // namespace kfw
