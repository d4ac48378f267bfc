// The one diagnostic log. It stores nothing itself: each message goes to the
// listeners registered for its level (a file, an in-memory queue, windows).
#pragma once

#include "uEvent.h"
#include "uWriteFailures.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class TDiagnosticLevel : uint8_t {
    Serious = 0,
    Bug,
    InvCondition,
    PreCondition,
    PostCondition,
    Error,
    Warning,
    Info,
    Verbose,
    Debug
};

// A set of levels as a 16-bit mask, bit n standing for ordinal n.
using TDiagnosticLevels = uint16_t;

class TDiagnostic;
using TDiagnosticEvent = TEvent<TDiagnostic*, TDiagnosticLevel, const std::string&>;

struct TDiagnosticListener {
    TDiagnosticEvent Handler;
    TDiagnosticLevels Levels = 0;
    // Takes the lines that come with every packet of a healthy stream too.
    bool PerPacket = true;
};

class TDiagnostic {
public:
    static constexpr int kStackSize = 30;

    static TDiagnostic& Instance();

    static TDiagnosticLevels LevelsUpTo(uint8_t level);
    static std::string LevelText(TDiagnosticLevel level);
    static bool Holds(TDiagnosticLevels levels, TDiagnosticLevel level);
    // One entry as the log's viewers show it: the local time "hh:mm:ss:zzz" (with the
    // user's time separator), a blank, the level's label, "- " and the message.
    static std::string EntryText(TDiagnosticLevel level, const std::string& message);

    void AddListener(TDiagnosticLevels levels, TDiagnosticEvent handler, bool perPacket = true);
    // Removes every registration whose routine is the handler's routine.
    void RemoveListener(const TDiagnosticEvent& handler);
    void RemoveListenerRoutine(const void* routine);
    // Removes only the registrations of the handler's routine bound to the handler's
    // object: several objects of one class (two log windows) can each leave alone.
    void RemoveListenerOf(const TDiagnosticEvent& handler);
    size_t ListenerCount() const { return mListeners.size(); }

    void Notify(TDiagnosticLevel level, const std::string& message, bool force = false);
    // A line that comes with every packet of a healthy stream: only for the listeners that
    // take those. Wants tells beforehand whether any does, so that a packet's line is not
    // even made when nobody would read it.
    bool WantsPerPacket(TDiagnosticLevel level) const;
    void NotifyPerPacket(TDiagnosticLevel level, const std::string& message);
    void ReportBug(const std::string& where, const std::string& message);
    void PreConditionFailed(const std::string& where, int number);
    void PostConditionFailed(const std::string& where, int number);
    void StartUp(const std::string& title);
    void ShutDown();

    void PushMethod(const std::string& name);
    // Same, without a temporary string: method tracing runs on hot paths.
    void PushMethod(const char* name);
    void PopMethod(const std::string& name = std::string());
    void PopMethod(const char* name);
    std::string MethodStack() const;
    int StackDepth() const { return mDepth; }

    // The running system for the start-up banner. On Windows the classic
    // "Windows XP (v. 5.1.2600 Service Pack 3)" (the table is WindowsVersionOf);
    // elsewhere the same shape with the kernel's name, release and machine, e.g.
    // "Linux (v. 6.1.0-18-amd64 x86_64)".
    static std::string WindowsVersion();
    static std::string WindowsVersionOf(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build,
                                        const std::string& servicePack);

    // Drops every listener and the method stack (tests only).
    void ResetForTests();

private:
    TDiagnostic() = default;
    std::vector<std::unique_ptr<TDiagnosticListener>> mListeners;
    // A method traced by name is kept by its pointer (a literal: every packet passes a
    // dozen); a name given as a string is kept as a copy.
    struct TFrame {
        const char* Name = nullptr;
        std::string Owned;
        const char* Text() const { return Name ? Name : Owned.c_str(); }
    };
    std::array<TFrame, kStackSize + 1> mStack; // slots 1..30
    int mDepth = 0;
};

// Method tracing: pushes the trace name at construction and pops it at the end of
// the scope. When an exception leaves the method the pop is skipped, so the name
// stays on the stack for the Serious report that follows.
class TMethodTrace {
public:
    // name: a string literal, kept by its pointer while the method runs.
    explicit TMethodTrace(const char* name);
    ~TMethodTrace();
    TMethodTrace(const TMethodTrace&) = delete;
    TMethodTrace& operator=(const TMethodTrace&) = delete;

private:
    const char* mName;
    int mExceptions;
};

// Writes each message as one line of a text file, opening and closing it every
// time so each line is on disk when Notify returns. Past MaxSizeKB the file
// starts again from its beginning. A file that cannot be written is reported to
// the other listeners once, then at most hourly, and when it works again.
class TDiagnosticFileListener {
public:
    TDiagnosticFileListener(std::string fileName, TDiagnosticLevels levels, int32_t maxSizeKB);
    ~TDiagnosticFileListener();
    TDiagnosticFileListener(const TDiagnosticFileListener&) = delete;
    TDiagnosticFileListener& operator=(const TDiagnosticFileListener&) = delete;

    void Receive(TDiagnostic* sender, TDiagnosticLevel level, const std::string& message);

    const std::string FileName;
    const TDiagnosticLevels Levels;
    const int32_t MaxSizeKB;

private:
    void WriteFailed(const std::string& what, int error);
    TWriteFailures mFailures;
};

// Keeps the most recent messages for the activity-log window.
class TDiagnosticQueueListener {
public:
    explicit TDiagnosticQueueListener(TDiagnosticLevels levels);
    ~TDiagnosticQueueListener();
    // The program's queue, which a newly opened log window copies: the one made last
    // and still alive; null when there is none.
    static TDiagnosticQueueListener* Instance();
    TDiagnosticQueueListener(const TDiagnosticQueueListener&) = delete;
    TDiagnosticQueueListener& operator=(const TDiagnosticQueueListener&) = delete;

    void Receive(TDiagnostic* sender, TDiagnosticLevel level, const std::string& message);

    const TDiagnosticLevels Levels;
    const int32_t MaxLines = 150;
    std::deque<std::string> Lines; // oldest first
};

// Convenience for the common case.
inline void LogNotify(TDiagnosticLevel level, const std::string& message) {
    TDiagnostic::Instance().Notify(level, message);
}
