#include "ui/CWizardPage.h"

#include "package/CFwUpBaseFwInfo.h"
#include "package/ResourceIds.h"
#include "platform/IWizardWindow.h"
#include "ui/IWizardSheet.h"

CWizardPage::CWizardPage(IWizardSheet& sheet, kfw::IResources& resources, int index, uint16_t pictureId,
                         bool hasModelLine)
    : m_sheet(sheet), m_resources(resources), m_nIndex(index), m_wPictureId(pictureId), m_bHasModelLine(hasModelLine) {}

CWizardPage::~CWizardPage() = default;

void CWizardPage::OnInitDialog() {
    m_bWindow = true;
    m_bFirstActivation = true;
    m_jpeg.LoadFromResource(m_resources, kResourceTypeBin, m_wPictureId);
}

void CWizardPage::OnSetActive() {
    if (!m_bWindow)
        OnInitDialog();
    kfw::IWizardWindow& window = m_sheet.Window();
    LayOut();
    SetNextButton();
    window.SetButtonCaption(kfw::WizardButton::Cancel, CancelCaption());
    if (m_sheet.HasNoCancelOption()) {
        const bool permit = PermitsCancel();
        window.EnableButton(kfw::WizardButton::Cancel, permit);
        m_sheet.EnableCloseCommand(permit);
        m_sheet.SetClosePermitted(permit);
    }
    window.SetFocusButton(FocusButton());
    FillTexts();
    UpdateData();
}

void CWizardPage::RefreshTexts() {
    if (!m_bWindow)
        return;
    // The buttons belong to the window, not to the page: a page that is not
    // current leaves them to the current one (refreshing every page in turn
    // would otherwise leave the last page's buttons, say a hidden Start on
    // the version page).
    if (m_sheet.Window().GetActivePage() == m_nIndex) {
        SetNextButton();
        m_sheet.Window().SetButtonCaption(kfw::WizardButton::Cancel, CancelCaption());
    }
    FillTexts();
    UpdateData();
}

void CWizardPage::LayOut() { LayOutOnce(); }

void CWizardPage::LayOutOnce() {
    if (!m_bFirstActivation)
        return;
    m_bFirstActivation = false;
    m_nPictureX = ColumnX(m_sheet.Window().PageWidth());
}

void CWizardPage::UpdateData() {
    kfw::WizardPageView view;
    view.hasModelLine = m_bHasModelLine;
    if (m_bHasModelLine)
        view.modelLine = m_strModelName;
    view.comment = m_strComment;
    view.pictureX = m_nPictureX;
    if (m_jpeg.HasPicture()) {
        view.picture = &m_jpeg.Bytes();
        view.pictureWidth = m_jpeg.m_nWidth;
        view.pictureHeight = m_jpeg.m_nHeight;
    }
    m_sheet.Window().ShowPage(m_nIndex, view);
}

bool CWizardPage::IsPidEntry() const {
    const CFwUpBaseFwInfo* entry = m_sheet.GetFirstFwInfo();
    return entry != nullptr && entry->m_bDeviceId == 0;
}

bool CWizardPage::IsContentsEntry() const {
    // Without an entry the contents texts are the neutral choice, as for the
    // controller's texts.
    const CFwUpBaseFwInfo* entry = m_sheet.GetFirstFwInfo();
    return entry == nullptr || (entry->m_bDeviceId != 0 && entry->m_bContents != 0);
}

std::string CWizardPage::EntryVersion() const {
    const CFwUpBaseFwInfo* entry = m_sheet.GetFirstFwInfo();
    return entry != nullptr ? entry->GetVersionText() : std::string();
}
