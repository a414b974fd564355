/*
 * Wraps another IResources and answers BIN resource 204 from a rewritten copy made once in the
 * constructor. Every other type or id, and every LoadString, is passed to the wrapped object,
 * which is held by reference and must outlive this one.
 */
#pragma once
#include "platform/IResources.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The program's resources with the package descriptor (BIN 204) rewritten:
// test builds of the updater use it to carry another package without a
// second embedded copy of the payload.
class DescriptorOverrideResources : public kfw::IResources {
public:
    using Rewrite = std::function<std::string(const std::string& shipped)>;

    DescriptorOverrideResources(kfw::IResources& inner, const Rewrite& rewrite) : m_inner(inner) {
        const uint8_t* bytes = inner.Load("BIN", kDescriptorId);
        // When the wrapped object has no descriptor, Load yields null, Size is not asked, and the
        // rewrite receives an empty string.
        const std::string shipped(reinterpret_cast<const char*>(bytes), bytes ? inner.Size("BIN", kDescriptorId) : 0);
        const std::string text = rewrite(shipped);
        m_descriptor.assign(text.begin(), text.end());
    }

    uint32_t Size(std::string_view type, uint16_t id) override {
        // The size comes from the rewritten copy, so a rewrite may change the descriptor's length.
        return IsDescriptor(type, id) ? static_cast<uint32_t>(m_descriptor.size()) : m_inner.Size(type, id);
    }
    const uint8_t* Load(std::string_view type, uint16_t id) override {
        return IsDescriptor(type, id) ? m_descriptor.data() : m_inner.Load(type, id);
    }
    void Release(std::string_view type, uint16_t id) override {
        // The descriptor's copy is owned here, so releasing it does nothing.
        if (!IsDescriptor(type, id))
            m_inner.Release(type, id);
    }
    std::string LoadString(uint16_t id) override { return m_inner.LoadString(id); }

private:
    static constexpr uint16_t kDescriptorId = 204;
    static bool IsDescriptor(std::string_view type, uint16_t id) { return type == "BIN" && id == kDescriptorId; }

    kfw::IResources& m_inner;
    std::vector<uint8_t> m_descriptor;
};
