// A holder that keeps a label whose text changes often (a value row, the clock, the
// data age) out of the window's layouts. A QLabel asks every enclosing layout up to
// the window to lay itself out again at each new text, even when the text takes the
// same room; in the holder a new text repaints the label alone, and the layouts hear
// of it only when the label's size hints change (or, for a wrapping label, whenever
// its text changes, since the height it needs at the current width may have).
#pragma once

#include <QSize>
#include <QWidget>

class QLabel;

class TLabelHolder : public QWidget {
    Q_OBJECT
public:
    // Takes the label as its only child; put the holder where the label would go.
    explicit TLabelHolder(QLabel* label, QWidget* parent = nullptr);

    // The holder a label sits in, null for a label that has none.
    static TLabelHolder* Of(const QLabel* label);

    QLabel* Label() const { return mLabel; }
    // Passes a change of the label's size hints or size policy on to the layouts (the
    // holder does so by itself while it is shown).
    void Check();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* mLabel;
    QSize mHint;
    QSize mMinimum;
};
