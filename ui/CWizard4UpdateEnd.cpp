/*
 * Page 3 reports a finished update. Next is hidden, the focused Cancel button is the way out, and
 * in no-cancel modes 1 and 2 it writes the completion marker. The texts are filled once, since
 * RefreshTexts is overridden to do nothing.
 */
#include "ui/CWizard4UpdateEnd.h"

#include "package/ResourceIds.h"
#include "platform/IWizardWindow.h"
#include "ui/FormatGlossText.h"
#include "ui/IWizardSheet.h"

CWizard4UpdateEnd::CWizard4UpdateEnd(IWizardSheet& sheet, kfw::IResources& resources)
    : CWizardPage(sheet, resources, 3, IDR_BIN_WIZARD3_JPEG, true) {}

void CWizard4UpdateEnd::OnCancel() {
    const int mode = m_sheet.GetNoCancelMode();
    if (mode == 1 || mode == 2)
        m_sheet.WriteCompletionMarker();
}

void CWizard4UpdateEnd::SetNextButton() {
    kfw::IWizardWindow& window = m_sheet.Window();
    window.ShowButton(kfw::WizardButton::Next, false);
    window.EnableButton(kfw::WizardButton::Next, false);
}

std::string CWizard4UpdateEnd::CancelCaption() const {
    // Mode 1 captions the way out as Next; every other mode shows Finish.
    return m_sheet.GetNoCancelMode() == 1 ? m_sheet.GetNextButton() : m_sheet.GetFinishButton();
}

kfw::WizardButton CWizard4UpdateEnd::FocusButton() const { return kfw::WizardButton::Cancel; }

void CWizard4UpdateEnd::FillTexts() {
    if (IsPidEntry()) {
        // Shown exactly as stored.
        m_strModelName = m_sheet.GetFixedModelLine();
        // Because FormatGlossText is not used here, any "%s" or "%%" in the completed text reaches
        // the page unchanged.
        m_strComment = m_sheet.GetCompleted();
        return;
    }
    const std::string model = m_sheet.GetDeviceModel();
    m_strModelName = FormatGlossText(m_sheet.GetModelLine(), {model});
    // The completed text gets the contents name or the entry version first and the model second,
    // the reverse of page 1's order.
    if (IsContentsEntry())
        m_strComment = FormatGlossText(m_sheet.GetCompleted(), {m_sheet.GetContentsName(), model});
    else
        m_strComment = FormatGlossText(m_sheet.GetCompleted(), {EntryVersion(), model});
}
