#include "uPanelHeading.h"

#include <QLabel>

QLabel* MakePanelHeading(const QString& caption, QWidget* parent) {
    auto* heading = new QLabel(caption, parent);
    heading->setAutoFillBackground(true);
    QPalette hp = heading->palette();
    hp.setColor(QPalette::Window, QColor(0x2F, 0x4F, 0x7F));
    hp.setColor(QPalette::WindowText, Qt::white);
    heading->setPalette(hp);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setFixedHeight(20);
    heading->setContentsMargins(4, 0, 4, 0);
    return heading;
}
