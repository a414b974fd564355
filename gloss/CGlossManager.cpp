/*
 * Keeps the glossary's tables behind one reader-writer lock. Inserts and re-indexing take the lock
 * alone, while lookups share it and ask the tables front to back, so the most recently inserted
 * table that holds an ID answers.
 */
#include "CGlossManager.h"

#include "CGlossTable.h"

#include <mutex>

CGlossManager::CGlossManager() = default;

CGlossManager::~CGlossManager() = default;

void CGlossManager::AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }

void CGlossManager::Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void CGlossManager::InsertTable(CGlossSource* source) {
    // The table is built before the lock is taken, so readers never wait on its construction.
    auto table = std::make_unique<CGlossTable>(source);
    std::unique_lock guard(m_lock);
    m_tables.insert(m_tables.begin(), std::move(table));
}

void CGlossManager::RebuildIndexes(std::string_view languageCode) {
    std::unique_lock guard(m_lock);
    for (auto& table : m_tables) table->BuildIndex(languageCode);
}

bool CGlossManager::FindCell(uint16_t id, gloss::GlossCell& cell) const {
    std::shared_lock guard(m_lock);
    for (const auto& table : m_tables) {
        if (table->FindCell(id, cell))
            return true;
    }
    return false;
}

size_t CGlossManager::GetTableCount() const {
    std::shared_lock guard(m_lock);
    return m_tables.size();
}
