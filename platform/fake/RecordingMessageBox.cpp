/*
 * Records each message with its caption, text and icon, then passes it to an optional hook.
 * Queries return copies taken under the mutex, so tests may read them from any thread.
 */
#include "platform/fake/RecordingMessageBox.h"

namespace kfw {

void RecordingMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon) {
    Message message{caption, text, icon};
    ShowHook hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        hook = m_hook;
    }
    // The hook was copied under the lock and runs after its release, with the message already
    // recorded, so it may show another message or call Clear without deadlocking.
    if (hook) {
        hook(message);
    }
}

void RecordingMessageBox::SetShowHook(ShowHook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

std::vector<RecordingMessageBox::Message> RecordingMessageBox::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

size_t RecordingMessageBox::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

std::vector<std::string> RecordingMessageBox::Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> texts;
    for (const Message& message : m_messages) {
        texts.push_back(message.text);
    }
    return texts;
}

void RecordingMessageBox::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

} // namespace kfw
