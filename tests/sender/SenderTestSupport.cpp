/*
 * Puts each fixture-based test into a temporary directory and starts the real program as a child
 * process whose standard output comes back through a pipe. The child inherits the current
 * directory, so files it writes by relative name land where the fixture's readers look for them.
 */
#include "SenderTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

TProcessResult RunSkerraProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argStore{SKERRA_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argStore, so it is filled first; adding to it afterwards could move
    // the strings.
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // An inherited SKERRA_TIME_SCALE is left out, so the child sees just the tests' own value.
    std::vector<std::string> envStore;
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
    // Reading to the end comes before waitpid, since a child blocked on a full pipe would not
    // exit.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.Output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, as does a failed spawn.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void TWorkDirTest::SetUp() {
    mPrevious = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "skerra-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the X's in place, so pattern now holds the real name.
    mDir = pattern;
    std::filesystem::current_path(mDir);
}

void TWorkDirTest::TearDown() {
    std::filesystem::current_path(mPrevious);
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}
