// The read-me window: the user read-me (Markdown) in a read-only view, "Close" below.
// Closing it frees it.
#pragma once

#include <QWidget>

class QTextBrowser;

class TFormReadMe : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "ReadMe.md";

    explicit TFormReadMe(QWidget* owner = nullptr);

    // Where the read-me is looked up: like the label file (the data folder, the
    // program folder, the installed share folder).
    static std::string FilePath();

    QTextBrowser* View = nullptr;
};
