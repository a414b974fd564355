#pragma once
#include <string>

namespace kfw {

// The progress window as widgets: a centred status text, a percent text and
// a bar of 0..100. Every call comes from the window's own thread.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    // Builds the window, still hidden; false when it cannot be made.
    virtual bool Create() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Keeps the window above the others; with `centreAndShow` it is also put
    // in the middle of the desktop and shown.
    virtual void MakeTopmost(bool centreAndShow) = 0;
    virtual void Show() = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetPercentText(const std::string& text) = 0;
    virtual void SetBarPosition(int percent) = 0;
    // A moving bar that shows no position while on.
    virtual void SetMarquee(bool on) = 0;
    // Modal box with an OK button and the error icon; returns once the user
    // has confirmed it.
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
    virtual void Destroy() = 0;
};

} // namespace kfw
