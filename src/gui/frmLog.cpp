/*
 * Shows log entries as plain text lines in a read-only view, with check boxes that choose which
 * levels arrive. The constructor builds the boxes first, because their states give the level mask
 * for the registration with the diagnostic log, then fills in the kept lines and restores the
 * stored placement. From then on the log calls Receive, which trims the view and appends or
 * overwrites a line. A click on a box registers the handler again with a new mask; closing removes
 * it and stores the placement.
 */
#include "frmLog.h"

#include "uSettings.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// Looked for as a case-sensitive substring, so folding of packet runs in Receive depends on the
// logged text keeping this exact wording.
const char* const kPacketText = "Received Live Sensor Data packet";

// Serious messages carry the method stack on a line of its own, after "\r\n"; the view
// breaks lines at '\n' alone and would show the '\r'.
QString ViewText(const std::string& entry) {
    QString text = QString::fromStdString(entry);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.remove(QLatin1Char('\r'));
    return text;
}

// Turns a level's ordinal into its mask bit: ordinal 3 gives 1u << 3 = 8. Ordinals must stay below
// the bit width of unsigned.
TDiagnosticLevels Bit(TDiagnosticLevel level) {
    return static_cast<TDiagnosticLevels>(1u << static_cast<unsigned>(level));
}
} // namespace

TFormLog::TFormLog(QWidget* parent, TSettings& settings, const TDiagnosticQueueListener* queue)
    : QWidget(parent, Qt::Window), mSettings(settings) {
    setObjectName(QStringLiteral("FormLog"));
    // Closing also deletes the window, so a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Activity Log"));
    resize(760, 420);

    auto* top = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Memo1->setFont(fixed);
    top->addWidget(Memo1, 1);

    auto* bar = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    bar->addWidget(Button1);
    auto box = [&](const char* name, const char* text, bool checked) {
        auto* b = new QCheckBox(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        b->setChecked(checked);
        // clicked fires for the user's clicks but not for setChecked, so setting a box in code
        // does not renew the registration.
        connect(b, &QCheckBox::clicked, this, &TFormLog::chkClick);
        bar->addWidget(b);
        return b;
    };
    chkSerious = box("chkSerious", "Serious", true);
    chkBug = box("chkBug", "Bugs", true);
    chkDbc = box("chkDbc", "DBC", true);
    chkError = box("chkError", "Errors", true);
    chkWarning = box("chkWarning", "Warnings", true);
    chkInfo = box("chkInfo", "Info", false);
    chkVerbose = box("chkVerbose", "Verbose", false);
    chkDebug = box("chkDebug", "Debug", false);
    bar->addStretch(1);
    top->addLayout(bar);
    connect(Button1, &QPushButton::clicked, this, &QWidget::close);

    // FormCreate: what the log kept so far, then new messages as they come.
    if (queue) {
        // Kept lines are shown whatever their level; the boxes filter only what arrives later.
        QStringList lines;
        for (const std::string& line : queue->Lines)
            lines << ViewText(line);
        Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    }
    TDiagnostic::Instance().AddListener(CheckedLevels(), Bind<&TFormLog::Receive>(this));
    mRegistered = true;
    // The hidden box starts unchecked and still counts in CheckedLevels.
    chkDebug->setVisible(false);
    RestorePlacement();
}

TFormLog::~TFormLog() {
    // Also when the window goes with its parent without being closed.
    Unregister();
}

TDiagnosticLevels TFormLog::CheckedLevels() const {
    using L = TDiagnosticLevel;
    TDiagnosticLevels levels = 0;
    if (chkSerious->isChecked())
        levels |= Bit(L::Serious);
    if (chkBug->isChecked())
        levels |= Bit(L::Bug);
    if (chkDbc->isChecked())
        levels |= Bit(L::InvCondition) | Bit(L::PreCondition) | Bit(L::PostCondition);
    if (chkError->isChecked())
        levels |= Bit(L::Error);
    if (chkWarning->isChecked())
        levels |= Bit(L::Warning);
    if (chkInfo->isChecked())
        levels |= Bit(L::Info);
    if (chkVerbose->isChecked())
        levels |= Bit(L::Verbose);
    if (chkDebug->isChecked())
        levels |= Bit(L::Debug);
    return levels;
}

// The mask is handed over at registration, so a changed box needs a new one. The old one goes
// first, or the handler would be registered twice. Lines already shown stay.
void TFormLog::chkClick() {
    TDiagnostic& log = TDiagnostic::Instance();
    log.RemoveListenerOf(Bind<&TFormLog::Receive>(this));
    log.AddListener(CheckedLevels(), Bind<&TFormLog::Receive>(this));
    mRegistered = true;
}

// Safe to call twice: a close runs it from closeEvent and again from the destructor.
void TFormLog::Unregister() {
    if (!mRegistered)
        return;
    TDiagnostic::Instance().RemoveListenerOf(Bind<&TFormLog::Receive>(this));
    mRegistered = false;
}

// An empty QTextDocument still has one block, hence the separate zero.
int TFormLog::LineCount() const {
    const QTextDocument* doc = Memo1->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

void TFormLog::Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    Memo1->setUpdatesEnabled(false);
    QTextDocument* doc = Memo1->document();
    if (LineCount() >= kMaxLines) {
        QTextCursor first(doc->firstBlock());
        // The selection reaches the start of the second line, so the line break goes too and no
        // blank line is left.
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    const QString entry = ViewText(TDiagnostic::EntryText(level, message));
    // A run of packet messages shows as its first line and its newest line.
    const QLatin1String packet(kPacketText);
    const int lines = LineCount();
    // With lines A, P1, P2 a new packet P3 overwrites P2, giving A, P1, P3. With only A, P1 the
    // line before the last is no packet, so P2 is appended.
    if (entry.contains(packet) && lines >= 2 && doc->lastBlock().text().contains(packet) &&
        doc->lastBlock().previous().text().contains(packet)) {
        QTextCursor last(doc->lastBlock());
        last.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        last.insertText(entry);
    } else {
        Memo1->appendPlainText(entry);
    }
    Memo1->setUpdatesEnabled(true);
    // repaint draws at once instead of waiting for the event loop.
    Memo1->viewport()->repaint();
}

void TFormLog::RestorePlacement() {
    const TFormGeometry g = mSettings.ReadFormGeometry(kPlacement);
    // The width decides; a placement with a missing part (negative top or height) is no placement.
    if (g.Width > 0 && g.Top >= 0 && g.Height > 0)
        setGeometry(g.Left, g.Top, g.Width, g.Height);
    // Fully on the screen, whatever the stored placement or the screens now attached.
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect r = geometry();
    // Shrinking comes first: std::clamp needs its lower bound not above its upper one, which a
    // window larger than the area would break.
    r.setWidth(std::min(r.width(), area.width()));
    r.setHeight(std::min(r.height(), area.height()));
    // QRect::right() is left + width - 1, hence the + 1: an area from 0 to 1919 and a width of 760
    // allow a left of at most 1160.
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    setGeometry(r);
}

void TFormLog::closeEvent(QCloseEvent* event) {
    // Deletion on close is deferred, so the handler is removed now and no message reaches a closed
    // window.
    Unregister();
    const QRect r = geometry();
    mSettings.WriteFormGeometry(kPlacement, TFormGeometry{r.left(), r.top(), r.width(), r.height(), false});
    QWidget::closeEvent(event);
}
