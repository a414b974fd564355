#pragma once
#include "platform/IMessageBox.h"

#include <iosfwd>
#include <mutex>
#include <string>

namespace kfw {

// A message box for machines without a display: "<caption>: <text>" on
// stderr, further lines of the text indented under the first, and returns at
// once (there is nobody to press OK).
class ConsoleMessageBox : public IMessageBox {
public:
    ConsoleMessageBox(); // writes to std::cerr
    explicit ConsoleMessageBox(std::ostream& out);

    void Show(const std::string& caption, const std::string& text, MessageIcon icon) override;

    static std::string Format(const std::string& caption, const std::string& text, MessageIcon icon);

private:
    std::ostream& m_out;
    std::mutex m_mutex;
};

} // namespace kfw
