#pragma once
#include "platform/ILibraryLoader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// Libraries a test registers by path, each a table of symbols (usually
// pointers to functions of the test) and, optionally, string resources and
// dialog captions. Loads and unloads are recorded.
class FakeLibraryLoader : public ILibraryLoader {
public:
    struct LibraryContents {
        std::map<std::string, void*> symbols;
        std::map<uint16_t, std::string> strings;
        std::map<std::string, std::string> dialogCaptions;
    };

    FakeLibraryLoader();

    std::unique_ptr<ILibrary> Load(const std::string& dosPath) override;

    // Paths are compared without regard to letter case, as on Windows.
    void AddLibrary(const std::string& dosPath, LibraryContents contents);
    void AddSymbol(const std::string& dosPath, const std::string& name, void* address);
    void FailLoad(const std::string& dosPath, bool fail = true);

    std::vector<std::string> Loads() const;   // every Load asked for, in order
    std::vector<std::string> Unloads() const; // paths of destroyed libraries
    int LoadedCount() const;                  // libraries alive now

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> unloads;
        int loaded = 0;
    };
    class Library;

    mutable std::mutex m_mutex;
    std::shared_ptr<State> m_state;
    std::map<std::string, LibraryContents> m_libraries; // by upper-cased path
    std::map<std::string, bool> m_failing;
    std::vector<std::string> m_loads;
};

} // namespace kfw
