#pragma once
#include "platform/IStopRequest.h"

#include <atomic>
#include <functional>

namespace kfw {

// A stop request a test makes, at once or at the n-th time the run asks.
class FakeStopRequest : public IStopRequest {
public:
    bool IsRequested() override {
        const int asked = ++m_asked;
        if (m_requestAt > 0 && asked >= m_requestAt) {
            m_requested = true;
        }
        return m_requested;
    }
    void Request() { m_requested = true; }
    // The request comes when the run asks for the n-th time (1 = first).
    void RequestAtQuestion(int n) { m_requestAt = n; }
    int TimesAsked() const { return m_asked; }

private:
    std::atomic<bool> m_requested{false};
    std::atomic<int> m_asked{0};
    std::atomic<int> m_requestAt{0};
};

} // namespace kfw
