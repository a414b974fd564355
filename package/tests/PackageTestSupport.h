#pragma once
// Shared pieces of the package tests: a message box that records, and the
// UTF-16LE text of a contents list.
#include "platform/IMessageBox.h"

#include <cstdint>
#include <string>
#include <vector>

struct ShownMessage {
    std::string caption;
    std::string text;
    kfw::MessageIcon icon;
};

class MessageRecorder : public kfw::IMessageBox {
public:
    std::vector<ShownMessage> shown;
    void Show(const std::string& caption, const std::string& text, kfw::MessageIcon icon) override
    {
        shown.push_back({caption, text, icon});
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const ShownMessage& message : shown)
            texts.push_back(message.text);
        return texts;
    }
};

// ASCII text as UTF-16LE bytes, optionally after a byte-order mark.
inline std::vector<uint8_t> Utf16Le(const std::string& text, std::vector<uint8_t> prefix = {})
{
    std::vector<uint8_t> bytes = std::move(prefix);
    for (unsigned char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    return bytes;
}
