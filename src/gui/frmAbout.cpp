#include "frmAbout.h"

#include "uGuiApplication.h"
#include "uSharedTimer.h"
#include "uValueServer.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner) {
    InitGuiResources();
    setWindowTitle("About Brevio");
    const TValueServer& vs = TValueServer::Instance();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 12);
    layout->setSpacing(6);

    auto* picture = new QLabel(this);
    picture->setPixmap(QIcon(":/brevio/brevio.png").pixmap(96, 96));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);

    auto text = [&](const std::string& s, int pointDelta = 0, bool bold = false) {
        auto* label = new QLabel(QString::fromStdString(s), this);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPointSize(f.pointSize() + pointDelta);
        f.setBold(bold);
        label->setFont(f);
        layout->addWidget(label);
        return label;
    };
    lblAppName = text(vs.ProductName, 6, true);
    lblAppName->hide(); // the picture carries the name
    lblAppFileDescription = text(vs.FileDescription, 2, true);
    lblVersion = text("Version " + vs.FileVersion);
    lblCopyright = text(vs.LegalCopyright);
    lblAppComments = text(vs.Comments);
    layout->addSpacing(8);
    text("Built with Qt 6 (qt.io), used under the GNU GPL/LGPL", -1);
    text("Contributors: the Brevio developers and everyone who reported a fault", -1);
    text("Free software under the GNU General Public License, version 3 or later", -1);

    pnlButtons = new QWidget(this);
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->setContentsMargins(0, 8, 0, 0);
    auto* ok = new QPushButton("Ok", pnlButtons);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    layout->addWidget(pnlButtons);
    setMinimumWidth(420);
}

TFormAbout::~TFormAbout() {
    if (TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimers(this);
}

void TFormAbout::ShowSplash() {
    IsSplash = true;
    pnlButtons->hide();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Closing a splash frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    TSharedTimer::Instance().AddTimer(this, 2000, true, TNotifyEvent([this](void*) { close(); }));
    show();
}

void TFormAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!IsSplash)
        return;
    // Without a title bar the splash needs an edge of its own against the window behind.
    QPainter painter(this);
    painter.setPen(QPen(QColor(0x2F, 0x4F, 0x7F), 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}
