// The activity-log window: what it copies at opening, what it receives while open,
// the cap, the collapse of packet runs, and two windows side by side.
#include "DialogTestSupport.h"

#include "frmLog.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// An empty memo gives an empty list, since splitting an empty string would return one empty entry
// and spoil the line counts.
QStringList Lines(const TFormLog& f) {
    const QString text = f.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
void Notify(TDiagnosticLevel level, const std::string& text) {
    TDiagnostic::Instance().Notify(level, text);
}
} // namespace

class FormLogTest : public DialogTest {
protected:
    // Built with the fixture, before the test body runs, so it can gather messages while no window
    // exists yet. Tests that pass nullptr instead get a window that starts empty.
    TDiagnosticQueueListener queue{TDiagnostic::LevelsUpTo(6)};
};

TEST_F(FormLogTest, OpensWithTheQueuedWarningsAndShowsInfoOnlyOnceChecked) {
    Notify(TDiagnosticLevel::Serious, "old serious");
    Notify(TDiagnosticLevel::Warning, "old warning");
    Notify(TDiagnosticLevel::Info, "old info");
    TFormLog f(nullptr, *settings, &queue);
    EXPECT_EQ(f.windowTitle(), "Activity Log");
    EXPECT_TRUE(f.Memo1->toPlainText().contains("old serious"));
    EXPECT_TRUE(f.Memo1->toPlainText().contains("old warning"));
    EXPECT_FALSE(f.Memo1->toPlainText().contains("old info"));
    EXPECT_FALSE(f.Memo1->toPlainText().contains(QLatin1Char('\r')))
        << "the stack of a Serious on its own line";

    // From 12:00:00:000 the clock moves on 1500 ms, which gives the stamp 12:00:01:500 expected
    // below. It then stands still, so the later Info line bears the same stamp.
    clock.Advance(1500);
    Notify(TDiagnosticLevel::Info, "new info 1");
    Notify(TDiagnosticLevel::Error, "new error");
    EXPECT_FALSE(f.Memo1->toPlainText().contains("new info 1"));
    EXPECT_EQ(Lines(f).last(), "12:00:01:500 Error        - new error");

    // A click toggles the box, so this one turns Info on and the loop further down turns it off
    // again with the others.
    f.chkInfo->click();
    Notify(TDiagnosticLevel::Info, "new info 2");
    EXPECT_EQ(Lines(f).last(), "12:00:01:500 Info         - new info 2");

    // Every box off: nothing new comes in.
    for (QCheckBox* b : {f.chkSerious, f.chkBug, f.chkDbc, f.chkError, f.chkWarning, f.chkInfo})
        b->click();
    const QString before = f.Memo1->toPlainText();
    for (int level = 0; level <= 9; ++level)
        Notify(static_cast<TDiagnosticLevel>(level), "muted");
    EXPECT_EQ(f.Memo1->toPlainText(), before);
}

TEST_F(FormLogTest, KeepsTheNewest150AndCollapsesRunsOfPacketMessages) {
    TFormLog f(nullptr, *settings, nullptr);
    for (int i = 1; i <= 151; ++i)
        Notify(TDiagnosticLevel::Warning, "line " + std::to_string(i));
    QStringList lines = Lines(f);
    ASSERT_EQ(lines.size(), 150);
    EXPECT_TRUE(lines.first().endsWith("- line 2"));
    EXPECT_TRUE(lines.last().endsWith("- line 151"));

    TFormLog g(nullptr, *settings, nullptr);
    g.chkVerbose->click();
    Notify(TDiagnosticLevel::Warning, "before the burst");
    for (int i = 1; i <= 10; ++i)
        Notify(TDiagnosticLevel::Verbose, "Received Live Sensor Data packet " + std::to_string(i));
    Notify(TDiagnosticLevel::Warning, "after the burst");
    lines = Lines(g);
    // Of the ten packet messages the first and the newest remain, so the count is 1 + 2 + 1 = 4
    // lines.
    ASSERT_EQ(lines.size(), 4) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[1].endsWith("packet 1"));
    EXPECT_TRUE(lines[2].endsWith("packet 10"));
    EXPECT_TRUE(lines[3].endsWith("after the burst"));
}

TEST_F(FormLogTest, ClosingOneOfTwoWindowsLeavesTheOtherReceiving) {
    // On the heap because the window frees itself on closing. The QPointer turns null when that
    // has happened.
    QPointer<TFormLog> first = new TFormLog(nullptr, *settings, nullptr);
    TFormLog second(nullptr, *settings, nullptr);
    first->show();
    second.show();
    Notify(TDiagnosticLevel::Error, "both");
    EXPECT_TRUE(first->Memo1->toPlainText().contains("both"));
    first->Button1->click(); // "Close": unregisters and frees the window
    // No event loop runs here, so the posted deletion has to be delivered by hand before the
    // pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // Sent after the deletion, so a registration left behind would call into a freed window.
    Notify(TDiagnosticLevel::Error, "second only");
    EXPECT_TRUE(second.Memo1->toPlainText().contains("second only"));
}

TEST_F(FormLogTest, PlacementIsStoredAtCloseAndUsedWhenItsWidthIsSet) {
    {
        TFormLog f(nullptr, *settings, nullptr);
        f.setGeometry(50, 60, 800, 350);
        f.show();
        f.close();
    }
    // The window of the inner block is destroyed by now, so these numbers come from the settings
    // and not from a live widget.
    TFormGeometry g = settings->ReadFormGeometry("TFormLog");
    EXPECT_EQ(g.Width, 800);
    EXPECT_EQ(g.Height, 350);
    EXPECT_FALSE(g.Maximized);
    TFormLog again(nullptr, *settings, nullptr);
    EXPECT_EQ(again.width(), 800);
    EXPECT_EQ(again.height(), 350);

    // A width of 0 leaves the designed size.
    settings->WriteFormGeometry("TFormLog", TFormGeometry{10, 10, 0, 300, false});
    TFormLog designed(nullptr, *settings, nullptr);
    EXPECT_NE(designed.width(), 0);
    EXPECT_NE(designed.width(), 800);
}
