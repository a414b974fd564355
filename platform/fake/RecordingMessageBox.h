#pragma once
#include "platform/IMessageBox.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// Remembers every message instead of showing it. An optional hook runs
// while the "modal" box is up, on the showing thread.
class RecordingMessageBox : public IMessageBox {
public:
    struct Message {
        std::string caption;
        std::string text;
        MessageIcon icon = MessageIcon::None;
    };
    using ShowHook = std::function<void(const Message&)>;

    void Show(const std::string& caption, const std::string& text, MessageIcon icon) override;

    void SetShowHook(ShowHook hook);
    std::vector<Message> Messages() const;
    size_t Count() const;
    // Texts only, in order: the most common thing a test checks.
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    ShowHook m_hook;
};

} // namespace kfw
