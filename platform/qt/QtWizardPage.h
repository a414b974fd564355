#pragma once
#include "platform/IWizardWindow.h"

#include <QImage>
#include <QWidget>

class QLabel;

namespace kfw {

// One page of the wizard's window: the page's picture painted at
// (pictureX, 16) at its natural size, the model line above it and the comment
// below it, both in the 400-pixel column that starts at pictureX.
class QtWizardPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 420;
    static constexpr int kColumnWidth = 400;
    static constexpr int kPictureTop = 16;

    explicit QtWizardPage(QWidget* parent = nullptr);

    void setView(const WizardPageView& view);

    QLabel* modelLabel() const { return m_model; }
    QLabel* commentLabel() const { return m_comment; }
    // The decoded picture; null when the page has none or it cannot be decoded.
    const QImage& picture() const { return m_picture; }
    // Where the picture is painted, in page pixels (device-independent).
    QRect pictureRect() const;

    // '&' marks as rich text: every marked letter underlined, "&&" one '&',
    // line breaks kept.
    static QString MnemonicRichText(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_model = nullptr;
    QLabel* m_comment = nullptr;
    QImage m_picture;
    // Which bytes m_picture was decoded from, so that a refresh of the texts
    // does not decode again.
    const std::vector<uint8_t>* m_pictureSource = nullptr;
    size_t m_pictureSourceSize = 0;
    int m_pictureX = 0;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
};

} // namespace kfw
