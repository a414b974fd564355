/*
 * Turns a caption, a text and an icon into one block of console text and writes it to a stream.
 * Format is static and builds the block; Show only formats, writes and flushes it under this
 * object's mutex, so blocks shown through one object never interleave.
 */
#include "platform/console/ConsoleMessageBox.h"

#include <iostream>

namespace kfw {

ConsoleMessageBox::ConsoleMessageBox() : ConsoleMessageBox(std::cerr) {}

ConsoleMessageBox::ConsoleMessageBox(std::ostream& out) : m_out(out) {}

// Example: caption "Setup", Error icon and text "a\r\nb \n" give head "Setup: error: " (14 chars),
// body "a\nb", and result "Setup: error: a\n", then 14 blanks, then "b\n".
std::string ConsoleMessageBox::Format(const std::string& caption, const std::string& text, MessageIcon icon) {
    std::string head = caption.empty() ? std::string() : caption + ": ";
    if (icon == MessageIcon::Error) {
        head += "error: ";
    }
    // Texts come with Windows line breaks and a trailing blank now and then.
    std::string body;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone '\r' becomes a line break; a '\r' before '\n' is dropped, so that '\n' alone
        // makes the break.
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            body += '\n';
        } else {
            body += text[i];
        }
    }
    while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) {
        body.pop_back();
    }
    // Continuation lines start under the first character of the text, not under the caption.
    const std::string indent(head.size(), ' ');
    std::string result = head;
    for (char c : body) {
        result += c;
        if (c == '\n') {
            result += indent;
        }
    }
    result += '\n';
    return result;
}

void ConsoleMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_out << Format(caption, text, icon) << std::flush;
}

} // namespace kfw
