/*
 * Lays out one fixed 500 x 420 page. setView places the model label at the top and the comment
 * label from y=256 to the bottom, both at the view's pictureX, and paintEvent draws the picture
 * from y=16 between them. Label texts turn '&' marks into underlined rich text, while their
 * accessible names get plain text. The JPEG is decoded again only when the source vector's address
 * or size changes, and the view's measured size wins over the decoded one.
 */
#include "platform/qt/QtWizardPage.h"

#include "platform/MnemonicText.h"

#include <QLabel>
#include <QPainter>

namespace kfw {

namespace {

constexpr int kModelTop = 0;
constexpr int kModelHeight = 16;
// 16 + 232 + 8 = 256, which leaves 420 - 256 = 164 pixels for the comment.
constexpr int kCommentTop = kModelHeight + 232 + 8;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Accessible names get the text without mnemonic marks and with CRLF turned into LF.
QString Plain(const std::string& text) {
    QString shown = FromUtf8(StripMnemonic(text));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

} // namespace

QString QtWizardPage::MnemonicRichText(const std::string& text) {
    const QString source = FromUtf8(text);
    // pre-wrap keeps runs of spaces while still letting the label wrap lines.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (qsizetype i = 0; i < source.size(); ++i) {
        QChar c = source[i];
        // Carriage returns are dropped, so a CRLF pair yields one break.
        if (c == QLatin1Char('\r'))
            continue;
        bool underline = false;
        if (c == QLatin1Char('&')) {
            // A lone '&' at the end is dropped.
            if (i + 1 >= source.size())
                break;
            c = source[++i];
            // "&&" becomes one plain '&', any other marked character is underlined; "Save &as&&"
            // becomes "Save <u>a</u>s&amp;".
            underline = c != QLatin1Char('&');
        }
        QString piece = c == QLatin1Char('\n') ? QStringLiteral("<br>") : QString(c).toHtmlEscaped();
        // The low half of a surrogate pair is appended with its high half, so an underline wraps
        // the whole character.
        if (c.isHighSurrogate() && i + 1 < source.size())
            piece += source[++i];
        html += underline ? QStringLiteral("<u>") + piece + QStringLiteral("</u>") : piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

QtWizardPage::QtWizardPage(QWidget* parent) : QWidget(parent) {
    // The page's size and font are fixed in device-independent pixels, so the
    // layout is the same on every screen and scales with its pixel ratio.
    QFont pageFont = font();
    // A pixel size rather than a point size keeps text in the same device-independent pixels as
    // the fixed layout.
    pageFont.setPixelSize(12);
    setFont(pageFont);
    setFixedSize(kWidth, kHeight);

    m_model = new QLabel(this);
    m_model->setObjectName(QStringLiteral("modelLine"));
    m_model->setTextFormat(Qt::RichText);
    m_model->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Hidden until a view says it has a model line.
    m_model->hide();

    m_comment = new QLabel(this);
    m_comment->setObjectName(QStringLiteral("comment"));
    m_comment->setTextFormat(Qt::RichText);
    m_comment->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_comment->setWordWrap(true);
}

void QtWizardPage::setView(const WizardPageView& view) {
    m_pictureX = view.pictureX;
    // Geometry is set on every call because pictureX can differ between views.
    m_model->setGeometry(view.pictureX, kModelTop, kColumnWidth, kModelHeight);
    m_comment->setGeometry(view.pictureX, kCommentTop, kColumnWidth, kHeight - kCommentTop);

    m_model->setVisible(view.hasModelLine);
    // Without a model line the label also loses its text and its accessible name.
    m_model->setText(view.hasModelLine ? MnemonicRichText(view.modelLine) : QString());
    m_model->setAccessibleName(view.hasModelLine ? Plain(view.modelLine) : QString());
    m_comment->setText(MnemonicRichText(view.comment));
    m_comment->setAccessibleName(Plain(view.comment));

    const size_t size = view.picture != nullptr ? view.picture->size() : 0;
    // Only the pointer and byte count are compared, not the bytes, so new bytes of the same size
    // in the same vector reuse the old image.
    if (view.picture != m_pictureSource || size != m_pictureSourceSize) {
        m_pictureSource = view.picture;
        m_pictureSourceSize = size;
        // No bytes, or bytes the decoder rejects, leave a null image, and then nothing is painted.
        m_picture = size == 0 ? QImage() : QImage::fromData(view.picture->data(), static_cast<int>(size), "JPEG");
    }
    // The measured size is the page's; the decoder's is the fallback.
    m_pictureWidth = view.pictureWidth > 0 ? view.pictureWidth : m_picture.width();
    m_pictureHeight = view.pictureHeight > 0 ? view.pictureHeight : m_picture.height();
    update();
}

QRect QtWizardPage::pictureRect() const {
    if (m_picture.isNull())
        return {};
    return QRect(m_pictureX, kPictureTop, m_pictureWidth, m_pictureHeight);
}

void QtWizardPage::paintEvent(QPaintEvent*) {
    // Without a picture nothing is painted; the labels remain.
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Logical pixels: on a screen with a pixel ratio above 1 the picture is
    // scaled up to keep its size beside the texts.
    painter.drawImage(pictureRect(), m_picture);
}

} // namespace kfw
