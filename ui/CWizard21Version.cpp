/*
 * Page 1 shows the recorder that was found. Next is shown, enabled, focused and captioned with the
 * start text, and pressing it hands control to the sheet, which starts the update. The model line
 * and confirmation text take one of three shapes, depending on the kind of the package's first
 * entry.
 */
#include "ui/CWizard21Version.h"

#include "package/ResourceIds.h"
#include "platform/IWizardWindow.h"
#include "ui/FormatGlossText.h"
#include "ui/IWizardSheet.h"

CWizard21Version::CWizard21Version(IWizardSheet& sheet, kfw::IResources& resources)
    : CWizardPage(sheet, resources, 1, IDR_BIN_WIZARD2_JPEG, true) {}

void CWizard21Version::OnWizardNext() { m_sheet.StartUpdate(); }

void CWizard21Version::SetNextButton() {
    kfw::IWizardWindow& window = m_sheet.Window();
    window.ShowButton(kfw::WizardButton::Next, true);
    window.EnableButton(kfw::WizardButton::Next, true);
    window.SetButtonCaption(kfw::WizardButton::Next, m_sheet.GetStartButton());
}

std::string CWizard21Version::CancelCaption() const { return m_sheet.GetCancelButton(); }

kfw::WizardButton CWizard21Version::FocusButton() const { return kfw::WizardButton::Next; }

void CWizard21Version::FillTexts() {
    const std::string confirm = m_sheet.GetConfirm();
    const std::string start = m_sheet.GetStartButton();
    // A PID entry takes the fixed model line as stored and gives the confirmation only the entry
    // version, without asking for the device model.
    if (IsPidEntry()) {
        m_strModelName = m_sheet.GetFixedModelLine();
        m_strComment = FormatGlossText(confirm, {EntryVersion()});
        return;
    }
    const std::string model = m_sheet.GetDeviceModel();
    m_strModelName = FormatGlossText(m_sheet.GetModelLine(), {model});
    // Contents entries fill model, contents name and start caption; others fill model, device
    // version, entry version and start caption, and the glossary's %s places must follow that
    // order.
    if (IsContentsEntry())
        m_strComment = FormatGlossText(confirm, {model, m_sheet.GetContentsName(), start});
    else
        m_strComment = FormatGlossText(confirm, {model, m_sheet.GetDeviceVersionText(), EntryVersion(), start});
}
