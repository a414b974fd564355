#pragma once
#include "platform/IMessageBox.h"

namespace kfw {

// Modal message box with an OK button, the error icon when asked for, and
// the caption given (the application's name).
class QtMessageBox : public IMessageBox {
public:
    void Show(const std::string& caption, const std::string& text, MessageIcon icon) override;
};

} // namespace kfw
