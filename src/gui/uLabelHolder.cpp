#include "uLabelHolder.h"

#include <QEvent>
#include <QLabel>

TLabelHolder::TLabelHolder(QLabel* label, QWidget* parent) : QWidget(parent), mLabel(label) {
    mLabel->setParent(this);
    mLabel->move(0, 0);
    mLabel->show();
    setSizePolicy(mLabel->sizePolicy());
    mHint = mLabel->sizeHint();
    mMinimum = minimumSizeHint();
}

TLabelHolder* TLabelHolder::Of(const QLabel* label) {
    return qobject_cast<TLabelHolder*>(label->parentWidget());
}

QSize TLabelHolder::sizeHint() const {
    return mLabel->sizeHint();
}

QSize TLabelHolder::minimumSizeHint() const {
    // What a layout would give the label itself: its explicit minimum where it has one,
    // else its own minimum hint.
    const QSize hint = mLabel->minimumSizeHint();
    const QSize set = mLabel->minimumSize();
    return QSize(set.width() > 0 ? set.width() : hint.width(),
                 set.height() > 0 ? set.height() : hint.height());
}

bool TLabelHolder::hasHeightForWidth() const {
    return mLabel->hasHeightForWidth();
}

int TLabelHolder::heightForWidth(int width) const {
    return mLabel->heightForWidth(width);
}

bool TLabelHolder::event(QEvent* event) {
    // The label's new text, font or minimum size arrives as a layout request to its
    // parent, since the holder has no layout.
    if (event->type() == QEvent::LayoutRequest) {
        Check();
        return true;
    }
    return QWidget::event(event);
}

void TLabelHolder::resizeEvent(QResizeEvent*) {
    mLabel->setGeometry(rect());
}

void TLabelHolder::showEvent(QShowEvent*) {
    // A hidden holder gets no layout requests: catch up on what changed meanwhile.
    Check();
}

void TLabelHolder::Check() {
    const QSize hint = mLabel->sizeHint();
    const QSize minimum = minimumSizeHint();
    const bool policy = sizePolicy() != mLabel->sizePolicy();
    if (hint == mHint && minimum == mMinimum && !policy && !mLabel->hasHeightForWidth())
        return;
    mHint = hint;
    mMinimum = minimum;
    if (policy)
        setSizePolicy(mLabel->sizePolicy()); // updates the geometry itself
    else
        updateGeometry();
}
