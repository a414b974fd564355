#pragma once
#include "ui/CJpegData.h"

#include <cstdint>
#include <string>

class CFwUpBaseFwInfo;
class IWizardSheet;

namespace kfw {
class IResources;
enum class WizardButton;
} // namespace kfw

// What the four wizard pages share: the picture and the two texts in a
// column 400 pixels wide centred in the page, the way a page drives the
// window's buttons when it becomes current, and the refresh of its texts.
//
// A page gets its window at its first activation; until then it has no
// picture and RefreshTexts does nothing.
class CWizardPage {
public:
    static constexpr int kColumnWidth = 400;
    static constexpr int kPictureTop = 16;

    CWizardPage(IWizardSheet& sheet, kfw::IResources& resources, int index, uint16_t pictureId, bool hasModelLine);
    CWizardPage(const CWizardPage&) = delete;
    CWizardPage& operator=(const CWizardPage&) = delete;
    virtual ~CWizardPage();

    // The page has become current.
    void OnSetActive();
    // The texts part of an activation, for a page that has its window.
    virtual void RefreshTexts();
    // The window is cancelled while this page is current.
    virtual void OnCancel() {}
    // The Next button was pressed while this page is current.
    virtual void OnWizardNext() {}

    // Left edge of the column in a page `pageWidth` pixels wide; truncated
    // toward zero, so a page narrower than the column gives a negative edge.
    static int ColumnX(int pageWidth) { return (pageWidth - kColumnWidth) / 2; }

    bool HasWindow() const { return m_bWindow; }
    int GetIndex() const { return m_nIndex; }

    CJpegData m_jpeg;
    int m_nPictureX = 0;
    bool m_bFirstActivation = false;
    std::string m_strModelName;
    std::string m_strComment;

protected:
    // Where the column goes; the pages that place it once only do it at their
    // first activation.
    virtual void LayOut();
    // Next button: shown, enabled and captioned as the page wants.
    virtual void SetNextButton() = 0;
    virtual std::string CancelCaption() const = 0;
    // The first two pages keep the user from leaving in no-cancel mode; the
    // last two give the way out back.
    virtual bool PermitsCancel() const = 0;
    virtual kfw::WizardButton FocusButton() const = 0;
    // m_strModelName and m_strComment from the controller's texts.
    virtual void FillTexts() = 0;

    // The column is placed at the first activation only.
    void LayOutOnce();
    // The page's texts and picture into its controls.
    void UpdateData();

    // Kind of the package's first entry.
    bool IsPidEntry() const;
    bool IsContentsEntry() const;
    std::string EntryVersion() const;

    IWizardSheet& m_sheet;

private:
    void OnInitDialog();

    kfw::IResources& m_resources;
    const int m_nIndex;
    const uint16_t m_wPictureId;
    const bool m_bHasModelLine;
    bool m_bWindow = false;
};
