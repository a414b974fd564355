#pragma once
#include <memory>
#include <string>

namespace kfw {

// A loaded library; destroying it unloads it.
class ILibrary {
public:
    virtual ~ILibrary() = default;
    // The exported symbol, or null.
    virtual void* Resolve(const char* name) = 0;
};

class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // Loads the library at a DOS path; null on failure (empty path included).
    virtual std::unique_ptr<ILibrary> Load(const std::string& dosPath) = 0;
};

} // namespace kfw
