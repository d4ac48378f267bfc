// The About window: picture, product texts and credits, closed with "Ok". At start
// it doubles as the splash: no buttons, on top, gone by itself after two seconds.
#pragma once

#include <QDialog>

class QLabel;
class QWidget;

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* owner);
    ~TFormAbout() override;

    // Shows the window as the start-up splash; it closes and frees itself 2 s later.
    void ShowSplash();

    bool IsSplash = false;
    QLabel* lblAppName = nullptr;
    QLabel* lblAppFileDescription = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblAppComments = nullptr;
    QWidget* pnlButtons = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};
