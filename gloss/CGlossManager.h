#pragma once
#include "GlossText.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

class CGlossSource;
class CGlossTable;

// The glossary: tables in lookup order, the most recently added first.
// Lookups share the table list; adding a table or re-indexing takes it alone.
class CGlossManager {
public:
    CGlossManager();
    CGlossManager(const CGlossManager&) = delete;
    CGlossManager& operator=(const CGlossManager&) = delete;

    // Starts with one reference, held by whoever created the glossary.
    void AddRef();
    void Release();

    // Puts a new table in front of all others; a source without the
    // byte-order mark (or none) gives a table that never answers. The table
    // is indexed at the next language change.
    void InsertTable(CGlossSource* source);

    void RebuildIndexes(std::string_view languageCode);

    // The cell of the first table whose index holds the ID. The cell stays
    // readable while the caller holds a reference to the glossary.
    bool FindCell(uint16_t id, gloss::GlossCell& cell) const;

    size_t GetTableCount() const;

private:
    ~CGlossManager();

    std::atomic<long> m_nRefs{1};
    mutable std::shared_mutex m_lock;
    std::vector<std::unique_ptr<CGlossTable>> m_tables; // front = consulted first
};
