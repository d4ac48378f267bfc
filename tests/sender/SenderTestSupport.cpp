/*
 * Runs skerra as a child process, moves small files in and out, and gives each test a directory of
 * its own. The fixture changes the current directory, and the child inherits it, so relative names
 * mean the same files to the test and to skerra. Both versions of the process runner send the
 * child's standard output into a pipe, read it to the end and only then wait for the exit code.
 */
#include "SenderTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <random>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence too. Binary mode keeps CR LF as written.
std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

#ifdef _WIN32
namespace {
// One argument as the C runtime's command-line parser reads it back: in quotes when it
// holds a blank or a quote, with quotes and the backslashes before them escaped.
std::string QuotedArgument(const std::string& arg) {
    // An empty argument goes on to be quoted as "", since unquoted it would vanish from the
    // command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: a\"b has one there, so 1 * 2 + 1 = 3 are
        // written before the quote, while the one in a\b stays single.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// skerra.exe lies beside the test program.
std::string SkerraPath() {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, MAX_PATH);
    return (std::filesystem::path(own).parent_path() / "skerra.exe").string();
}
} // namespace

TProcessResult RunSkerraProcess(const std::vector<std::string>& args) {
    const std::string program = SkerraPath();
    std::string commandLine = QuotedArgument(program);
    for (const auto& a : args)
        commandLine += " " + QuotedArgument(a);
    // The child takes the environment as it is: the time factor is set in ours.
    _putenv_s("SKERRA_TIME_SCALE", TestTimeScaleText);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return {};
    // Both ends were created inheritable; the child needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // While our own copy of the write end is open, the read loop below would never see the end of
    // the output.
    CloseHandle(writeEnd);

    TProcessResult result;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        result.Output.append(buffer, n);
    CloseHandle(readEnd);
    if (!started)
        return result;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
        result.ExitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The C runtime writes "\n" to a pipe as "\r\n"; the tests compare the POSIX text.
    std::string text;
    // Only a CR directly before LF is dropped: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < result.Output.size(); ++i)
        if (!(result.Output[i] == '\r' && i + 1 < result.Output.size() && result.Output[i + 1] == '\n'))
            text += result.Output[i];
    result.Output = text;
    return result;
}
#else
TProcessResult RunSkerraProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argStore{SKERRA_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argStore's strings, so argStore must not change from here until the
    // spawn.
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    // An inherited time factor is left out, so the child finds just the one added below.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("SKERRA_TIME_SCALE=", 0) != 0)
            envStore.emplace_back(*e);
    envStore.push_back(std::string("SKERRA_TIME_SCALE=") + TestTimeScaleText);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, SKERRA_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    TProcessResult result;
    char buffer[256];
    ssize_t n;
    // Reading comes before waitpid because a child that fills the pipe blocks until someone reads.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.Output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as one that never started.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
#endif

void TWorkDirTest::SetUp() {
    mPrevious = std::filesystem::current_path();
#ifdef _WIN32
    // No mkdtemp: a random name, made only if it is not there yet.
    std::random_device random;
    do
        mDir = std::filesystem::temp_directory_path() / ("skerra-test-" + std::to_string(random()));
    while (!std::filesystem::create_directory(mDir));
#else
    // mkdtemp replaces the X's in place, so pattern afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "skerra-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mDir = pattern;
#endif
    std::filesystem::current_path(mDir);
}

void TWorkDirTest::TearDown() {
    // The directory is left before it is deleted, as Windows refuses to remove a current
    // directory.
    std::filesystem::current_path(mPrevious);
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}
