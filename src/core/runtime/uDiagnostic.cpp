#include "uDiagnostic.h"

#include "uClock.h"
#include "uFormatSettings.h"
#include "uOsInfo.h"
#include "uTranslate.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {
// Indexed by the level's ordinal, so the order must follow TDiagnosticLevel. Each label is padded
// to 13 characters, which lines up the messages after it.
const char* const kLabels[10] = {"** Serious   ", "Bug          ", "InvCondition ", "PreCondition ",
                                 "PostCondition", "Error        ", "Warning      ", "Info         ",
                                 "Verbose      ", "Debug        "};

// Text made up of blanks alone gives an empty string; the early return also keeps npos out of the
// substr arithmetic.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "hh:mm:ss:zzz" with the user's time separator.
std::string LogTime(TDateTime now) {
    // ':' in a pattern stands for the user's time separator.
    return FormatDateTime("hh:nn:ss:zzz", now);
}
} // namespace

TDiagnostic& TDiagnostic::Instance() {
    // Built on first use. A static object whose constructor calls Instance() is therefore
    // destroyed before this one and can still unregister in its destructor.
    static TDiagnostic instance;
    return instance;
}

// Sets bits 0 to level: 3 gives (1 << 4) - 1 = 15, that is Serious to PreCondition. Anything above
// 9 is capped, giving 1023 for all ten levels.
TDiagnosticLevels TDiagnostic::LevelsUpTo(uint8_t level) {
    int top = std::min<int>(level, 9);
    return static_cast<TDiagnosticLevels>((1u << (top + 1)) - 1u);
}

std::string TDiagnostic::LevelText(TDiagnosticLevel level) {
    auto n = static_cast<unsigned>(level);
    return n < 10 ? kLabels[n] : "UNKNOWN      ";
}

std::string TDiagnostic::EntryText(TDiagnosticLevel level, const std::string& message) {
    return LogTime(TRuntime::Clock().NowLocal()) + " " + LevelText(level) + "- " + message;
}

bool TDiagnostic::Holds(TDiagnosticLevels levels, TDiagnosticLevel level) {
    auto n = static_cast<unsigned>(level);
    // The mask has 16 bits; the range test comes first because a level cast from a larger number
    // would otherwise shift too far.
    return n <= 15 && (levels & (1u << n)) != 0;
}

void TDiagnostic::AddListener(TDiagnosticLevels levels, TDiagnosticEvent handler, bool perPacket) {
    auto l = std::make_unique<TDiagnosticListener>();
    l->Handler = std::move(handler);
    l->Levels = levels;
    l->PerPacket = perPacket;
    mListeners.push_back(std::move(l));
}

void TDiagnostic::RemoveListener(const TDiagnosticEvent& handler) {
    RemoveListenerRoutine(handler.Routine());
}

void TDiagnostic::RemoveListenerRoutine(const void* routine) {
    if (!routine)
        return;
    // Runs from the back because erasing moves the later entries down; going forward would skip
    // the entry after each match.
    for (size_t i = mListeners.size(); i-- > 0;) {
        if (mListeners[i]->Handler.Routine() == routine)
            mListeners.erase(mListeners.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TDiagnostic::RemoveListenerOf(const TDiagnosticEvent& handler) {
    if (!handler.Routine())
        return;
    for (size_t i = mListeners.size(); i-- > 0;) {
        const TDiagnosticEvent& h = mListeners[i]->Handler;
        if (h.Routine() == handler.Routine() && h.Object() == handler.Object())
            mListeners.erase(mListeners.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TDiagnostic::Notify(TDiagnosticLevel level, const std::string& message, bool force) {
    if (mListeners.empty())
        return;
    // The count is taken before the first call, so a listener added by a handler does not get the
    // message being sent. The second test in the loop stops it when handlers have removed
    // listeners.
    const size_t count = mListeners.size();
    std::string serious;
    // The stack is captured once, before a handler can push or pop names, so the listeners all get
    // the same text.
    if (level == TDiagnosticLevel::Serious)
        serious = message + "\r\n\t" + MethodStack();
    for (size_t i = 0; i < count && i < mListeners.size(); ++i) {
        const TDiagnosticListener& l = *mListeners[i];
        // force passes over the level mask, but a listener with an empty handler is still skipped.
        if (!force && !Holds(l.Levels, level))
            continue;
        if (!l.Handler)
            continue;
        l.Handler(this, level, level == TDiagnosticLevel::Serious ? serious : message);
    }
}

bool TDiagnostic::WantsPerPacket(TDiagnosticLevel level) const {
    return std::any_of(mListeners.begin(), mListeners.end(), [level](const auto& l) {
        return l->PerPacket && l->Handler && Holds(l->Levels, level);
    });
}

void TDiagnostic::NotifyPerPacket(TDiagnosticLevel level, const std::string& message) {
    const size_t count = mListeners.size();
    for (size_t i = 0; i < count && i < mListeners.size(); ++i) {
        const TDiagnosticListener& l = *mListeners[i];
        if (l.PerPacket && l.Handler && Holds(l.Levels, level))
            l.Handler(this, level, message);
    }
}

void TDiagnostic::ReportBug(const std::string& where, const std::string& message) {
    Notify(TDiagnosticLevel::Bug, where + ": " + message);
}

void TDiagnostic::PreConditionFailed(const std::string& where, int number) {
    Notify(TDiagnosticLevel::PreCondition, where + ": PreCondition " + std::to_string(number) + " failed");
}

void TDiagnostic::PostConditionFailed(const std::string& where, int number) {
    Notify(TDiagnosticLevel::PostCondition, where + ": PostCondition " + std::to_string(number) + " failed");
}

void TDiagnostic::StartUp(const std::string& title) {
    // The banner is forced so that it also reaches listeners that leave out Info.
    Notify(TDiagnosticLevel::Info, "", true);
    Notify(TDiagnosticLevel::Info, "*** Program starting up: " + title + " ***", true);
    Notify(TDiagnosticLevel::Info, OsVersionLabel() + " = " + WindowsVersion(), true);
}

void TDiagnostic::ShutDown() {
    Notify(TDiagnosticLevel::Info, "*** Program shutting down ***", true);
}

void TDiagnostic::PushMethod(const std::string& name) {
    if (mDepth >= kStackSize) {
        for (int i = 2; i <= kStackSize; ++i)
            mStack[i - 1] = std::move(mStack[i]);
        mDepth = kStackSize - 1;
        Notify(TDiagnosticLevel::Warning, "Method stack full");
    }
    ++mDepth;
    mStack[mDepth].Name = nullptr;
    mStack[mDepth].Owned = name;
}

void TDiagnostic::PushMethod(const char* name) {
    if (mDepth >= kStackSize) {
        PushMethod(std::string(name));
        return;
    }
    ++mDepth;
    mStack[mDepth].Name = name;
}

void TDiagnostic::PopMethod(const std::string&) {
    if (mDepth <= 0) {
        Notify(TDiagnosticLevel::Warning, "Method stack empty before Pop");
        return;
    }
    // The owned copy keeps its capacity for the next name given as a string.
    mStack[mDepth].Name = nullptr;
    mStack[mDepth].Owned.clear();
    --mDepth;
}

void TDiagnostic::PopMethod(const char*) {
    PopMethod(std::string());
}

std::string TDiagnostic::MethodStack() const {
    std::string out;
    for (int i = mDepth; i >= 1; --i) {
        if (i != mDepth)
            out += "<-";
        out += mStack[i].Text();
    }
    return out;
}

std::string TDiagnostic::WindowsVersionOf(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build,
                                          const std::string& servicePack) {
    std::string name;
    // The trimmed copy serves the comparisons, so " A " still selects "98SE"; the result shows the
    // text as it was passed in. A version without a branch below leaves the name empty.
    const std::string sp = Trim(servicePack);
    switch (platformId) {
    case 0:
        name = "Win32s";
        break;
    case 1:
        if (minor == 0)
            name = sp == "B" ? "95 OSR2" : "95";
        else if (minor == 10)
            name = sp == "A" ? "98SE" : "98";
        else if (minor == 90)
            name = "Me";
        break;
    case 2:
        if (major == 3)
            name = "NT3";
        else if (major == 4)
            name = "NT4";
        else if (major == 5 && minor == 0)
            name = "2000";
        else if (major == 5 && minor == 1)
            name = "XP";
        else if (major == 5 && minor == 2)
            name = "2003";
        else if (major == 6)
            name = "Vista";
        break;
    case 3:
        name = "WinCE";
        break;
    default:
        name = "Platform:" + std::to_string(platformId);
        break;
    }
    return "Windows " + name + " (v. " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(build) + " " + servicePack + ")";
}

std::string TDiagnostic::WindowsVersion() {
    return OsVersionText();
}

void TDiagnostic::ResetForTests() {
    mListeners.clear();
    for (auto& s : mStack)
        s = TFrame{};
    mDepth = 0;
}

// Remembers how many exceptions are already in flight. A trace made in a destructor during
// unwinding starts at 1 and ends at 1, so it still pops; a rise above the starting count means an
// exception is leaving this scope.
TMethodTrace::TMethodTrace(const char* name) : mName(name), mExceptions(std::uncaught_exceptions()) {
    TDiagnostic::Instance().PushMethod(name);
}

TMethodTrace::~TMethodTrace() {
    if (std::uncaught_exceptions() > mExceptions)
        return;
    TDiagnostic::Instance().PopMethod(mName);
}

// ---------------------------------------------------------------------------

TDiagnosticFileListener::TDiagnosticFileListener(std::string fileName, TDiagnosticLevels levels,
                                                 int32_t maxSizeKB)
    : FileName(std::move(fileName)), Levels(levels), MaxSizeKB(maxSizeKB) {
    TDiagnostic::Instance().AddListener(Levels, Bind<&TDiagnosticFileListener::Receive>(this));
}

TDiagnosticFileListener::~TDiagnosticFileListener() {
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TDiagnosticFileListener::Receive>());
}

void TDiagnosticFileListener::Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    // Nothing may escape from here: a lost log line is better than a failing caller.
    // A log file that cannot be written is told once (and hourly while it lasts) to
    // the other listeners, so the log does not stop without a word.
    try {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path path(FileName);
        errno = 0;
        // This mode keeps the contents but fails on a missing file, hence the second open with
        // trunc, reached once the file is known not to exist. Binary mode keeps the byte counts
        // below exact.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!f.is_open()) {
            // Saved at once, since the exists() call may change errno.
            const int openError = errno;
            if (fs::exists(path, ec)) {
                // Held by another program, or on a folder that turned read-only.
                WriteFailed(Tr("Could not open log file "), openError);
                return;
            }
            errno = 0;
            f.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
            if (!f.is_open()) {
                WriteFailed(Tr("Could not open log file "), errno);
                return;
            }
        }
        f.seekp(0, std::ios::end);
        std::streamoff size = f.tellp();
        if (size < 0)
            return;
        // Widened before multiplying, so a large limit does not overflow 32 bits. With a limit of
        // 1 KB, a file of 1024 bytes is still appended to and one of 1025 starts again.
        if (size > static_cast<std::streamoff>(MaxSizeKB) * 1024) {
            f.seekp(0, std::ios::beg);
            size = 0;
        }
        const TDateTime now = TRuntime::Clock().NowLocal();
        const std::string line = FormatDateTime(FormatSettings().ShortDateFormat, now) + " " + LogTime(now) +
                                 " " + TDiagnostic::LevelText(level) + "- " + message + "\r\n";
        errno = 0;
        f.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Flushed before the check, because a full disk may show up when the buffer is written out
        // rather than in write().
        f.flush();
        const bool written = f.good();
        const int writeError = errno;
        const std::streamoff end = size + static_cast<std::streamoff>(line.size());
        f.close();
        if (!written) {
            WriteFailed(Tr("Error writing to log file "), writeError);
            return;
        }
        // After a restart the old text still follows the new line and is cut off here; after a
        // plain append the size equals end and nothing happens. A failed file_size returns the
        // largest value, which is why ec is tested as well.
        if (fs::file_size(path, ec) > static_cast<uintmax_t>(end) && !ec)
            fs::resize_file(path, static_cast<uintmax_t>(end), ec);
        mFailures.Succeeded(FileName);
    } catch (...) {
    }
}

void TDiagnosticFileListener::WriteFailed(const std::string& what, int error) {
    // An errno of 0 means the system gave no reason, so the text stays empty instead of reporting
    // success.
    mFailures.Failed(FileName, what + FileName,
                     error != 0 ? std::generic_category().message(error) : std::string());
}

namespace {
// Not owned; set by the constructor and cleared by the destructor of the same object.
TDiagnosticQueueListener* gQueueListener = nullptr;
}

TDiagnosticQueueListener::TDiagnosticQueueListener(TDiagnosticLevels levels) : Levels(levels) {
    TDiagnostic::Instance().AddListener(Levels, Bind<&TDiagnosticQueueListener::Receive>(this));
    gQueueListener = this;
}

TDiagnosticQueueListener* TDiagnosticQueueListener::Instance() {
    return gQueueListener;
}

TDiagnosticQueueListener::~TDiagnosticQueueListener() {
    // An older queue going away must not clear the pointer to a newer one.
    if (gQueueListener == this)
        gQueueListener = nullptr;
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TDiagnosticQueueListener::Receive>());
}

void TDiagnosticQueueListener::Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    std::string entry = TDiagnostic::EntryText(level, message);
    // Drops five lines at a time: at 150 lines the oldest five go and one is added, leaving 146,
    // so the next four messages need no trimming.
    if (static_cast<int32_t>(Lines.size()) >= MaxLines) {
        for (int i = 0; i < 5 && !Lines.empty(); ++i)
            Lines.pop_front();
    }
    Lines.push_back(std::move(entry));
}
