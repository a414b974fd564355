#pragma once
#include "platform/IProgressView.h"

#include "platform/qt/QtProgressDialog.h"

#include <QPointer>

namespace kfw {

// The progress window as a Qt dialog. Calls from another thread than the
// application's are carried over to it.
class QtProgressView : public IProgressView {
public:
    QtProgressView() = default;
    ~QtProgressView() override;

    bool Create() override;
    void SetCaption(const std::string& caption) override;
    void MakeTopmost(bool centreAndShow) override;
    void Show() override;
    void SetStatusText(const std::string& text) override;
    void SetPercentText(const std::string& text) override;
    void SetBarPosition(int percent) override;
    void SetMarquee(bool on) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void Destroy() override;

    // The widget, for tests and for parenting other windows; null when none.
    QtProgressDialog* dialog() const { return m_dialog.data(); }

private:
    QPointer<QtProgressDialog> m_dialog;
};

} // namespace kfw
