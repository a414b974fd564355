/*
 * Serves libraries a test registered, each kept under its upper-cased path and handed out as a
 * Library object holding its own copy of the contents. Load records every request first, then
 * returns null for an empty path, a path marked by FailLoad or a path never registered. The live
 * count and the unload list sit in a State shared through shared_ptr by the loader and every
 * Library, so a Library destroyed after the loader still has somewhere to record its unload.
 */
#include "platform/fake/FakeLibraryLoader.h"

#include <cctype>

namespace kfw {

namespace {

// Goes through unsigned char so bytes above 127 never reach toupper as negative values; "c:\x.dll"
// and "C:\X.DLL" give the same key.
std::string Key(const std::string& path) {
    std::string key;
    for (char c : path) {
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return key;
}

} // namespace

class FakeLibraryLoader::Library : public ILibrary {
public:
    // Load passes the contents by value, so AddSymbol calls made after a load do not reach a
    // library already handed out.
    Library(std::shared_ptr<State> state, std::string path, LibraryContents contents)
        : m_state(std::move(state)), m_path(std::move(path)), m_contents(std::move(contents)) {}
    // Destroying the library is its unload: it records the path spelled as it was given to Load
    // and lowers the live count.
    ~Library() override {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->unloads.push_back(m_path);
        --m_state->loaded;
    }
    void* Resolve(const char* name) override {
        if (name == nullptr) {
            return nullptr;
        }
        // An unknown symbol yields null rather than failing, as an unknown string id or caption
        // yields an empty string.
        const auto found = m_contents.symbols.find(name);
        return found == m_contents.symbols.end() ? nullptr : found->second;
    }
    std::string LoadString(uint16_t id) override {
        const auto found = m_contents.strings.find(id);
        return found == m_contents.strings.end() ? std::string() : found->second;
    }
    std::string DialogCaption(const char* name) override {
        if (name == nullptr) {
            return {};
        }
        const auto found = m_contents.dialogCaptions.find(name);
        return found == m_contents.dialogCaptions.end() ? std::string() : found->second;
    }

private:
    std::shared_ptr<State> m_state;
    std::string m_path;
    LibraryContents m_contents;
};

FakeLibraryLoader::FakeLibraryLoader() : m_state(std::make_shared<State>()) {}

std::unique_ptr<ILibrary> FakeLibraryLoader::Load(const std::string& dosPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loads.push_back(dosPath);
    const std::string key = Key(dosPath);
    // The request is recorded before this check, so Loads() also lists refused loads; operator[]
    // adds a false entry for paths FailLoad never saw.
    if (dosPath.empty() || m_failing[key]) {
        return nullptr;
    }
    const auto found = m_libraries.find(key);
    if (found == m_libraries.end()) {
        return nullptr;
    }
    {
        // Taken while m_mutex is held: the loader mutex always comes before the state mutex.
        std::lock_guard<std::mutex> stateLock(m_state->mutex);
        ++m_state->loaded;
    }
    return std::make_unique<Library>(m_state, dosPath, found->second);
}

void FakeLibraryLoader::AddLibrary(const std::string& dosPath, LibraryContents contents) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_libraries[Key(dosPath)] = std::move(contents);
}

void FakeLibraryLoader::AddSymbol(const std::string& dosPath, const std::string& name, void* address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // On an unregistered path this creates a library holding just this symbol.
    m_libraries[Key(dosPath)].symbols[name] = address;
}

void FakeLibraryLoader::FailLoad(const std::string& dosPath, bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // FailLoad(path, false) makes the path loadable again.
    m_failing[Key(dosPath)] = fail;
}

std::vector<std::string> FakeLibraryLoader::Loads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loads;
}

std::vector<std::string> FakeLibraryLoader::Unloads() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->unloads;
}

int FakeLibraryLoader::LoadedCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->loaded;
}

} // namespace kfw
