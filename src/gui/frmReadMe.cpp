#include "frmReadMe.h"

#include "uDataFolder.h"
#include "uDiagnostic.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

std::string TFormReadMe::FilePath() {
    return TDataFolder::LabelFilePath(kFileName);
}

TFormReadMe::TFormReadMe(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle("Read Me");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    View = new QTextBrowser(this);
    View->setReadOnly(true);
    View->setOpenExternalLinks(true);
    View->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(View, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    const std::string path = FilePath();
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::ReadOnly))
        View->setMarkdown(QString::fromUtf8(file.readAll()));
    else
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, "Cannot open the read-me file " + path +
                                                                      ": " +
                                                                      file.errorString().toStdString());

    resize(720, 640);
    // Wholly on the screen, whatever the owner's place.
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect r(owner ? owner->geometry().center() - QPoint(360, 320) : area.topLeft(), size());
        r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width())));
        r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height())));
        move(r.topLeft());
    }
}
