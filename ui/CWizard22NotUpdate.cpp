/*
 * Page 2 is shown when the recorder needs no update. Cancel is the only way out and takes the
 * focus, so its caption and OnCancel carry the ending. In modes 1 and 2, leaving writes the
 * completion marker.
 */
#include "ui/CWizard22NotUpdate.h"

#include "package/ResourceIds.h"
#include "platform/IWizardWindow.h"
#include "ui/FormatGlossText.h"
#include "ui/IWizardSheet.h"

CWizard22NotUpdate::CWizard22NotUpdate(IWizardSheet& sheet, kfw::IResources& resources)
    : CWizardPage(sheet, resources, 2, IDR_BIN_WIZARD2_JPEG, true) {}

void CWizard22NotUpdate::OnCancel() {
    const int mode = m_sheet.GetNoCancelMode();
    // Any mode other than 1 or 2 leaves without a marker.
    if (mode == 1 || mode == 2)
        m_sheet.WriteCompletionMarker();
}

void CWizard22NotUpdate::SetNextButton() {
    kfw::IWizardWindow& window = m_sheet.Window();
    window.ShowButton(kfw::WizardButton::Next, false);
    window.EnableButton(kfw::WizardButton::Next, false);
}

std::string CWizard22NotUpdate::CancelCaption() const {
    // Mode 1 captions the way out as Next, and every other mode as Finish, because the run goes on
    // past this window only in mode 1.
    return m_sheet.GetNoCancelMode() == 1 ? m_sheet.GetNextButton() : m_sheet.GetFinishButton();
}

kfw::WizardButton CWizard22NotUpdate::FocusButton() const { return kfw::WizardButton::Cancel; }

void CWizard22NotUpdate::FillTexts() {
    const std::string model = m_sheet.GetDeviceModel();
    m_strModelName = FormatGlossText(m_sheet.GetModelLine(), {model});
    m_strComment = FormatGlossText(m_sheet.GetNotRequired(), {model, m_sheet.GetDeviceVersionText(), EntryVersion()});
}
