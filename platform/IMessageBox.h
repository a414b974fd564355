#pragma once
#include <string>

namespace kfw {

enum class MessageIcon { None, Error };

// Modal message box with an OK button. Narrow strings are UTF-8.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual void Show(const std::string& caption, const std::string& text, MessageIcon icon) = 0;
};

} // namespace kfw
