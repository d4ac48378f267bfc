#include "fraSensorText.h"

#include "uLabelHolder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The change colours are all light, so the value text is always drawn dark on them,
// whatever the desktop's theme would choose for label text.
const QColor kValueText(0x10, 0x10, 0x10);

void Colour(QLabel* label, uint32_t rgb) {
    QPalette p = label->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(rgb));
    p.setColor(QPalette::WindowText, kValueText);
    label->setPalette(p);
}
} // namespace

TSensorTextFrame::TSensorTextFrame(const QString& caption, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(2, 0, 2, 0);
    line->setSpacing(2);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setLineWidth(1);
    auto* bevelLayout = new QHBoxLayout(Bevel1);
    bevelLayout->setContentsMargins(4, 0, 4, 0);
    Label2 = new QLabel(caption, Bevel1);
    bevelLayout->addWidget(Label2);
    Bevel1->setFixedWidth(168);

    lblLive = new QLabel(this);
    lblLive->setAutoFillBackground(true);
    lblLive->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblLive->setMinimumWidth(128);
    lblLive->setContentsMargins(4, 0, 4, 0);
    QFont bold = lblLive->font();
    bold.setBold(true);
    lblLive->setFont(bold);

    Label1 = new QLabel(this);
    Label1->setAutoFillBackground(true);
    Label1->setFixedWidth(6);

    line->addWidget(Bevel1);
    line->addWidget(new TLabelHolder(lblLive, this), 1);
    line->addWidget(Label1);
    outer->addLayout(line);

    Shape1 = new QFrame(this);
    Shape1->setFrameStyle(QFrame::HLine | QFrame::Plain);
    Shape1->setFixedHeight(1);
    QPalette gray = Shape1->palette();
    gray.setColor(QPalette::WindowText, QColor(0xC0, 0xC0, 0xC0));
    Shape1->setPalette(gray);
    outer->addWidget(Shape1);

    Paint();
}

void TSensorTextFrame::SetWrap(bool wrap) {
    lblLive->setWordWrap(wrap);
    lblLive->setAlignment(wrap ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignRight | Qt::AlignVCenter));
    TLabelHolder::Of(lblLive)->Check();
}

void TSensorTextFrame::SetValue(const std::string& text, int code, bool force) {
    const uint32_t before = mMark.Rgb;
    if (mMark.SetValue(code, force)) {
        const QString q = QString::fromStdString(text);
        if (lblLive->text() != q)
            lblLive->setText(q);
    }
    if (mMark.Rgb != before)
        Paint();
}

void TSensorTextFrame::FadeTick() {
    if (mMark.FadeTick())
        Paint();
}

void TSensorTextFrame::Clear() {
    mMark.Clear();
    lblLive->clear();
    Paint();
}

QString TSensorTextFrame::Text() const {
    return lblLive->text();
}

QString TSensorTextFrame::Caption() const {
    return Label2->text();
}

void TSensorTextFrame::Paint() {
    Colour(lblLive, mMark.Rgb);
    Colour(Label1, mMark.Rgb);
}
