/*
 * Page 0 asks for the recorder. Its picture column is recomputed from the page width at every
 * activation, the Next button stays hidden and disabled, and focus rests on Cancel. Its guide text
 * gets one argument for a PID entry and three otherwise.
 */
#include "ui/CWizard1Opening.h"

#include "package/ResourceIds.h"
#include "platform/IWizardWindow.h"
#include "ui/FormatGlossText.h"
#include "ui/IWizardSheet.h"

CWizard1Opening::CWizard1Opening(IWizardSheet& sheet, kfw::IResources& resources)
    : CWizardPage(sheet, resources, 0, IDR_BIN_WIZARD1_JPEG, false) {}

void CWizard1Opening::LayOut() {
    m_bFirstActivation = false;
    // Unlike LayOutOnce, this runs at every activation, so a changed page width moves the column.
    m_nPictureX = ColumnX(m_sheet.Window().PageWidth());
}

void CWizard1Opening::SetNextButton() {
    kfw::IWizardWindow& window = m_sheet.Window();
    window.ShowButton(kfw::WizardButton::Next, false);
    window.EnableButton(kfw::WizardButton::Next, false);
}

std::string CWizard1Opening::CancelCaption() const { return m_sheet.GetCancelButton(); }

kfw::WizardButton CWizard1Opening::FocusButton() const { return kfw::WizardButton::Cancel; }

void CWizard1Opening::FillTexts() {
    const std::string guide = m_sheet.GetConnectGuide();
    const std::string recorder = m_sheet.GetRecorderName();
    // A contents entry puts the contents name in the first place where other entries put the
    // version; the recorder name fills the second and third places.
    if (IsPidEntry())
        m_strComment = FormatGlossText(guide, {EntryVersion()});
    else if (IsContentsEntry())
        m_strComment = FormatGlossText(guide, {m_sheet.GetContentsName(), recorder, recorder});
    else
        m_strComment = FormatGlossText(guide, {EntryVersion(), recorder, recorder});
}
