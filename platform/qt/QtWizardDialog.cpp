/*
 * Builds the wizard window's widgets. A stack holds kPageCount pages at indexes 0 to 3 and a blank
 * page of the same size at index kPageCount, above a separator and a right-aligned row of Back,
 * Next and Cancel. The layout's fixed-size constraint sizes the window from the pages' fixed size.
 * Esc and close events go to the onEscape and onCloseCommand callbacks; with none set, Esc does
 * nothing and every close is refused.
 */
#include "platform/qt/QtWizardDialog.h"

#include "platform/qt/QtWizardPage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kfw {

namespace {

// The close button hint starts on; setCloseButtonShown toggles only that flag.
constexpr Qt::WindowFlags kFrame =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Each button gets its object name and a minimum width of 88 pixels.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(true); // Enter presses the button that has the focus
    button->setMinimumWidth(88);
    return button;
}

} // namespace

QtWizardDialog::QtWizardDialog(QWidget* parent) : QDialog(parent, kFrame) {
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pages"));
    // Pages are added first, so a stack index equals the page index that page() relies on.
    for (int index = 0; index < kPageCount; ++index) {
        auto* wizardPage = new QtWizardPage(m_stack);
        wizardPage->setObjectName(QStringLiteral("page%1").arg(index));
        m_stack->addWidget(wizardPage);
    }
    // Added last, at index kPageCount, and given the page size so switching to it does not resize
    // the window.
    auto* empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("noPage"));
    empty->setAccessibleName(QStringLiteral("No page"));
    empty->setFixedSize(QtWizardPage::kWidth, QtWizardPage::kHeight);
    m_stack->addWidget(empty);
    m_stack->setAccessibleName(QStringLiteral("Pages"));

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("separator"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setAccessibleName(QStringLiteral("Separator"));

    m_back = Button(this, "back", QStringLiteral("< Back"));
    m_back->setAccessibleName(QStringLiteral("< Back"));
    // Back starts disabled and hidden, so neither a click nor a mnemonic can reach it.
    m_back->setEnabled(false);
    m_back->hide();
    m_next = Button(this, "next", QStringLiteral("Next >"));
    m_next->setAccessibleName(QStringLiteral("Next >"));
    m_cancel = Button(this, "cancel", QStringLiteral("Cancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));

    auto* buttons = new QHBoxLayout;
    // The stretch pushes the buttons to the right; the 8-pixel spacing sets Cancel apart from Back
    // and Next.
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addSpacing(8);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_stack);
    layout->addWidget(line);
    layout->addLayout(buttons);
    // The window takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QtWizardPage* QtWizardDialog::page(int index) const {
    // Out-of-range indexes give null, including kPageCount, which is the blank page rather than a
    // QtWizardPage.
    if (index < 0 || index >= kPageCount)
        return nullptr;
    // The cast holds because indexes 0..kPageCount-1 were filled with QtWizardPage objects in the
    // constructor.
    return static_cast<QtWizardPage*>(m_stack->widget(index));
}

void QtWizardDialog::showNoPage() { m_stack->setCurrentIndex(kPageCount); }

void QtWizardDialog::setCloseButtonShown(bool shown) {
    // Nothing changes when the flag already matches, which avoids a needless hide and show.
    if (windowFlags().testFlag(Qt::WindowCloseButtonHint) == shown)
        return;
    // Changing the frame of a shown window hides it: show it again in place.
    const bool visible = isVisible();
    const QPoint position = pos();
    setWindowFlag(Qt::WindowCloseButtonHint, shown);
    if (visible) {
        move(position);
        show();
    }
}

void QtWizardDialog::reject() {
    // Esc: never the dialog's own reject, which would close without asking.
    if (onEscape)
        onEscape();
}

void QtWizardDialog::closeEvent(QCloseEvent* event) {
    // A refused or unanswered close leaves the window open.
    if (onCloseCommand && onCloseCommand())
        event->accept();
    else
        event->ignore();
}

} // namespace kfw
