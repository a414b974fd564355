#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace kfw {

// A loaded library; destroying it unloads it.
class ILibrary {
public:
    virtual ~ILibrary() = default;
    // The exported symbol, or null.
    virtual void* Resolve(const char* name) = 0;
    // Texts a library carries besides code: a string resource by number and
    // the caption of a dialog template by name. Libraries of this platform
    // carry none, so both are empty unless an adapter knows better.
    virtual std::string LoadString(uint16_t /*id*/) { return {}; }
    virtual std::string DialogCaption(const char* /*name*/) { return {}; }
};

class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // Loads the library at a DOS path; null on failure (empty path included).
    virtual std::unique_ptr<ILibrary> Load(const std::string& dosPath) = 0;
};

} // namespace kfw
