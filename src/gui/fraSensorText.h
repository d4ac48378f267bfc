// One labelled value row of the main window: a raised caption, the value on a
// background that shows how it last changed (fading to white over 90 seconds), a
// narrow strip in the same colour and a thin line under the row. A new value or
// colour repaints the row alone: the value sits in a label holder, so the layouts are
// asked again only when the text needs a different width.
#pragma once

#include "uLiveDisplay.h"

#include <QWidget>

class QFrame;
class QLabel;

class TSensorTextFrame : public QWidget {
    Q_OBJECT
public:
    TSensorTextFrame(const QString& caption, QWidget* parent = nullptr);

    // Recolours on a change (code not 0) and writes the text when forced, for the
    // first value or on a change; an unchanged value keeps its text.
    void SetValue(const std::string& text, int code, bool force);
    // One second of the fade.
    void FadeTick();
    // White, empty, no value.
    void Clear();
    // A long text (the forecast rule) wraps over the row's whole width.
    void SetWrap(bool wrap);

    bool HasValue() const { return mMark.HasValue; }
    int FadeCounter() const { return mMark.Counter; }
    uint32_t Rgb() const { return mMark.Rgb; }
    QString Text() const;
    QString Caption() const;

    QFrame* Bevel1 = nullptr;
    QLabel* Label2 = nullptr; // caption
    QLabel* lblLive = nullptr;
    QLabel* Label1 = nullptr; // colour strip
    QFrame* Shape1 = nullptr;

private:
    void Paint();
    TRowMark mMark;
};
