// The process seam: starting other programs and knowing our own program file.
// The core declares what it needs; the platform (Qt) implements it and binds it at
// start-up, tests bind fakes.
//
// Programs are always started with a list of arguments, never with a command line
// that a shell would parse: an argument (a callsign, a report line, a device name)
// can then never change which program runs or add arguments of its own. Callers
// build the list themselves (for example skerra gets four separate arguments).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How the started program's window should be shown. Values follow the classic
// window-show codes; where the platform has no say over another program's window
// the mode is a hint. Hidden also detaches the program from our console output.
enum class TShowMode : uint8_t { Hidden = 0, Normal = 1, Minimized = 2, Maximized = 3 };

// How a watched program ended.
struct TProcessEnd {
    bool Finished = false; // true: the program ended; false: the time-out passed first (it keeps running)
};
using TProcessEndEvent = std::function<void(const TProcessEnd&)>;

class IProcessRunner {
public:
    virtual ~IProcessRunner() = default;

    // Starts file with args in workingDir (empty: our current directory is inherited)
    // and does not wait. A file without a folder part is looked for along the absolute
    // folders of the search path, never in the current directory. True when the
    // program started.
    virtual bool Start(const std::string& file, const std::vector<std::string>& args,
                       const std::string& workingDir, TShowMode show) = 0;

    // As Start, then blocks the calling thread until the program ends or timeoutMs
    // pass, whichever comes first. The program is never stopped at the time-out.
    // True when the program started (whether or not it ended in time).
    virtual bool StartAndWait(const std::string& file, const std::vector<std::string>& args,
                              const std::string& workingDir, TShowMode show, uint32_t timeoutMs) = 0;

    // As Start, without blocking: onEnd is called once on the main thread when the
    // program ends or timeoutMs pass, whichever comes first (never from inside this
    // call, and the program is never stopped). Returns a watch id, or 0 when the
    // program could not be started (then onEnd is never called).
    virtual uint32_t StartWatched(const std::string& file, const std::vector<std::string>& args,
                                  const std::string& workingDir, TShowMode show, uint32_t timeoutMs,
                                  TProcessEndEvent onEnd) = 0;
    // Forgets a watch so its onEnd is not called (for an owner about to be freed).
    // The program itself is left alone. Unknown or finished ids are ignored.
    virtual void CancelWatch(uint32_t watchId) = 0;

    // Hands a web address to the user's browser. True when that could be started.
    virtual bool OpenUrl(const std::string& url) = 0;
};

// The process-wide binding, like TRuntime for the clock. Until the platform binds a
// runner, nothing can be started (every start reports false).
class TProcesses {
public:
    static IProcessRunner& Runner();
    static void
    SetRunner(IProcessRunner* runner); // null restores the inert runner; the caller keeps ownership

    // The full path of the running program file, as the platform reported it at start.
    static const std::string& ProgramFileName();
    static void SetProgramFileName(std::string fileName);
};
