#include "SkerraRun.h"

#include "SocketUnit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* const DiagnosticFileName = "aprsDiagnostic.txt";
const char* const ResultFileName = "aprsResult.txt";
const char* const ResultTempFileName = "aprsResult.txt.tmp";
const char* const CrLf = "\r\n";

// Every wait is a number of fixed steps; the server counts as ready once it has sent
// at least this many bytes (a greeting line, an answer to the login).
constexpr size_t GreetingReadyBytes = 13;
constexpr size_t AnswerReadyBytes = 9;
constexpr int ListeningStepMs = 250;
constexpr int ListeningLimitMs = 2000;
constexpr int TelnetStepMs = 3000;
constexpr int TelnetLimitMs = 3000;
constexpr int AfterDataMs = 1000;
// What is kept of a greeting or a login answer. A server may send without end; the
// lines that matter come first, and the diagnostic shows only 10 bytes and the count.
constexpr size_t KeptAnswerBytes = 16384;

// Appends what arrived, keeping at most KeptAnswerBytes; total counts every byte.
void Keep(std::string& kept, size_t& total, const std::string& pending) {
    total += pending.size();
    if (kept.size() < KeptAnswerBytes)
        kept.append(pending, 0, KeptAnswerBytes - kept.size());
}

std::string Received(const char* after, const std::string& received, size_t total) {
    return std::string("   fail after ") + after + ", recvd(" + std::to_string(total) + ")->" +
           received.substr(0, 10) + "<-" + CrLf;
}

// An exception with an empty message must still count as a failure.
std::string MessageOf(const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? "unexpected error" : message;
}

// The user's short date, a blank and the long time (the locale's LC_TIME).
std::string LocalDateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[128];
    size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    return std::string(text, n);
}

bool FileExists(const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0;
}

// Moves the finished result to its final name, never over a file of that name: a
// result brevio has not collected yet is not overwritten.
bool RenameNoReplace(const char* from, const char* to) {
#ifdef _WIN32
    return MoveFileExA(from, to, 0) != 0;
#else
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // File systems without hard links: the check and the rename are two steps here.
    struct stat st;
    if (::lstat(to, &st) == 0)
        return false;
    return std::rename(from, to) == 0;
#endif
}

// Creates the file anew for writing: whatever has the name is removed first (a link
// planted there goes, never what it points to), then the file is created
// exclusively and without following a link, so nothing else is ever written
// through. Null when the file cannot be created.
std::FILE* CreateNewFile(const char* name) {
#ifdef _WIN32
    ::DeleteFileA(name);
    return std::fopen(name, "wb");
#else
    ::unlink(name);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr)
        ::close(fd);
    return file;
#endif
}

// Writes the whole text into a newly created file. False when the file cannot be
// created; throws when it was created but the writing failed.
bool WriteNewFile(const char* name, const std::string& text) {
    std::FILE* file = CreateNewFile(name);
    if (file == nullptr)
        return false;
    bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        throw std::runtime_error(std::string("could not write ") + name);
    return true;
}

} // namespace

double ParseTimeScale(const char* text) {
    if (text == nullptr || *text == '\0')
        return 1.0;
    const char* last = text + std::char_traits<char>::length(text);
    double value = 0;
    auto [end, error] = std::from_chars(text, last, value);
    if (error != std::errc() || end != last || !(value > 0.0) || value > 1.0)
        return 1.0;
    return std::max(value, 0.001);
}

std::string LoginLine(const std::string& callsign, const std::string& passcode) {
    return "user " + callsign + " pass " + passcode + " vers brevio 1.2.3" + CrLf;
}

std::string MaskedLoginLine(const std::string& callsign, const std::string& passcode) {
    // A fixed run of asterisks, so that not even the length of the passcode shows.
    return LoginLine(callsign, passcode.empty() ? std::string() : std::string(5, '*'));
}

std::string LogrespLine(const std::string& answer) {
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = answer.size();
        std::string line = answer.substr(start, end - start);
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 9, "# logresp") == 0 &&
            (line.size() == first + 9 || line[first + 9] == ' ' || line[first + 9] == '\t'))
            return line.substr(first);
        start = end + 1;
    }
    return {};
}

namespace {

// The words of a logresp line after "# logresp", up to "server":
// "# logresp CALL verified|unverified, server NAME".
std::vector<std::string> LogrespWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 9; // after "# logresp"
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ','))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',')
            ++i;
        std::string word = line.substr(start, i - start);
        if (word.empty() || word == "server")
            break;
        words.push_back(word);
    }
    return words;
}

bool SameCallsign(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

bool LoginUnverified(const std::string& answer) {
    // The status is compared as a word of its own, since "unverified" contains "verified".
    std::string line = LogrespLine(answer);
    if (line.empty())
        return false;
    for (const std::string& word : LogrespWords(line))
        if (word == "unverified")
            return true;
    return false;
}

bool LoginVerified(const std::string& answer, const std::string& callsign) {
    std::string line = LogrespLine(answer);
    if (line.empty())
        return false;
    std::vector<std::string> words = LogrespWords(line);
    return words.size() >= 2 && SameCallsign(words[0], callsign) && words[1] == "verified";
}

TSkerra::TSkerra(TSkerraOptions options) : mOptions(std::move(options)) {}

void TSkerra::Sleep(int ms) {
    if (mOptions.Sleep) {
        mOptions.Sleep(ms);
        return;
    }
    auto scaled = std::chrono::microseconds(std::llround(ms * 1000.0 * mOptions.TimeScale));
    std::this_thread::sleep_for(scaled);
}

bool SkerraInfoRequest(const std::vector<std::string>& args, std::string& out) {
    if (args.size() != 1)
        return false;
    if (args[0] == "-h" || args[0] == "--help")
        out = SkerraHelp;
    else if (args[0] == "--version")
        out = std::string("skerra ") + SkerraVersion + "\n";
    else
        return false;
    return true;
}

int TSkerra::Run(const std::vector<std::string>& args, std::ostream& out) {
    mErrorText.clear();
    mDiagnostic.clear();
    mLastServerFailure.clear();
    mDone = false;
    mBadArguments = false;
    std::vector<std::string> servers;
    try {
        if (args.empty())
            mErrorText = "no callsign, passcode, or data";
        else if (args.size() == 1)
            mErrorText = "no passcode, or data";
        else if (args.size() == 2)
            mErrorText = "no data";
        else if (args.size() >= 4)
            servers = ReadServerList(args[3]);

        mBadArguments = !mErrorText.empty();
        if (servers.empty())
            servers = mOptions.BuiltInServers;

        if (mErrorText.empty()) {
            mCallsign = args[0];
            mPasscode = args[1];
            mLoginLine = LoginLine(mCallsign, mPasscode);
            mDataLine = args[2] + CrLf;
            TryServers(servers);
        }
        WriteDiagnosticFile();
    } catch (const std::exception& e) {
        mErrorText = MessageOf(e);
    } catch (...) {
        mErrorText = "unexpected error";
    }

    try {
        return WriteResultFile(out);
    } catch (...) {
        return 2;
    }
}

void TSkerra::TryServers(const std::vector<std::string>& servers) {
    TClientSocket socket;
    socket.SetCloseLimitMs(
        std::max(1, static_cast<int>(std::lround(TClientSocket::DefaultCloseLimitMs * mOptions.TimeScale))));
    for (size_t i = 0; i < servers.size() && !mDone && mErrorText.empty(); ++i) {
        try {
            TryServer(servers[i], socket);
        } catch (const std::exception& e) {
            socket.Close();
            mErrorText = MessageOf(e);
        } catch (...) {
            socket.Close();
            mErrorText = "unexpected error";
        }
    }
    // A server that was reached tells more than one that was not: the owner learns
    // what went wrong after the connection rather than a refusal that never was.
    if (!mDone && mErrorText.empty())
        mErrorText =
            mLastServerFailure.empty() ? "could not connect to any APRS servers" : mLastServerFailure;
}

void TSkerra::ServerFailed(const std::string& what) {
    mLastServerFailure = "connected to " + mServerName + ", but " + what;
}

void TSkerra::TryServer(const std::string& line, TClientSocket& socket) {
    TServerAddress server = SplitServerLine(line);
    if (server.Host.empty() || server.Port < 0) {
        mErrorText = "bad server/port in server list";
        return;
    }
    // The telnet port is not listened to: the login and the report go out after
    // fixed waits. Elsewhere the server is read after every step.
    bool telnet = server.Port == mOptions.TelnetPort;
    int step = telnet ? TelnetStepMs : ListeningStepMs;
    int limit = telnet ? TelnetLimitMs : ListeningLimitMs;
    bool reading = !telnet;

    mServerName = server.Host + ":" + std::to_string(server.Port);
    Append("trying " + mServerName);
    socket.Connect(server.Host, server.Port);
    if (!socket.Connected) {
        Append(std::string("...failed to connect") + CrLf);
        socket.Close();
        return;
    }
    Append(std::string("...connected") + CrLf);

    bool loginAttempted = false;
    std::string greeting;
    size_t greetingBytes = 0;
    int waited = 0;
    while (waited < limit && !mDone) {
        Sleep(step);
        waited += step;
        if (reading) {
            std::string pending;
            socket.ReceiveText(pending);
            Keep(greeting, greetingBytes, pending);
            if (greetingBytes < GreetingReadyBytes)
                continue;
        }
        Append("   (" + std::to_string(waited) + " msecs) sending callsign->");
        if (greeting.find("full") != std::string::npos) {
            Append(std::string("   server's port is full") + CrLf);
            ServerFailed("its port is full");
            break;
        }
        loginAttempted = true;
        Append(MaskedLoginLine(mCallsign, mPasscode));
        if (socket.SendText(mLoginLine) < 1) {
            ServerFailed("the login could not be sent");
            break;
        }
        AnswerWait(socket, step, limit, reading);
        break;
    }
    if (!mDone && !loginAttempted) {
        Append(Received("connect", greeting, greetingBytes));
        if (greetingBytes < GreetingReadyBytes)
            ServerFailed(greetingBytes == 0 ? "it sent no greeting" : "its greeting was cut short");
    }
    socket.Close();
}

void TSkerra::AnswerWait(TClientSocket& socket, int step, int limit, bool reading) {
    std::string answer;
    size_t answerBytes = 0;
    bool sendFailed = false;
    int waited = 0;
    while (waited < limit && !mDone) {
        Sleep(step);
        waited += step;
        if (reading) {
            std::string pending;
            socket.ReceiveText(pending);
            Keep(answer, answerBytes, pending);
            if (answerBytes < AnswerReadyBytes)
                continue;
            // A login answer that has only half arrived is given the rest of the
            // wait to complete, so that its status word is read whole.
            size_t logresp = answer.find("# logresp");
            if (logresp != std::string::npos && answer.find_first_of("\r\n", logresp) == std::string::npos &&
                waited < limit)
                continue;
            // The network silently drops reports of a login it did not verify; a
            // passcode of -1 asks for exactly that (CWOP), any other one did not.
            if (mPasscode != "-1" && LoginUnverified(answer)) {
                Append("   login not verified by server: " + LogrespLine(answer) + CrLf);
                mErrorText = "login not verified by server";
                return;
            }
            // Any other passcode counts only once the server has said that it
            // verified this login; bytes of any other kind are no such answer, and
            // the wait ends at its limit like any unanswered login.
            if (mPasscode != "-1" && !LoginVerified(answer, mCallsign))
                continue;
        }
        Append("   (" + std::to_string(waited) + " msecs) sending data->" + mDataLine);
        if (socket.SendText(mDataLine) < 1) {
            sendFailed = true;
            break;
        }
        Sleep(AfterDataMs);
        Append(std::string("   successful data send") + CrLf);
        mDone = true;
    }
    if (mDone)
        return;
    Append(Received("callsign", answer, answerBytes));
    if (sendFailed)
        ServerFailed("the report could not be sent");
    else if (answerBytes == 0)
        ServerFailed("it did not answer the login");
    else if (!LogrespLine(answer).empty())
        ServerFailed("it did not verify the login");
    else
        ServerFailed("its answer to the login was unreadable");
}

void TSkerra::WriteDiagnosticFile() {
    WriteNewFile(DiagnosticFileName, mDiagnostic);
}

int TSkerra::WriteResultFile(std::ostream& out) {
    int exitCode = 0;
    std::string content;
    if (mErrorText.empty()) {
        mErrorText = "success";
        content = mErrorText;
    } else {
        // The usage helps only when the arguments were wrong.
        out << "Error: " << mErrorText << "\n";
        if (mBadArguments)
            out << SkerraUsage << "\n";
        out.flush();
        content = "(" + LocalDateTime() + ") " + mErrorText;
        exitCode = 1;
    }
    // Only a result written by this run is moved into place; a temporary file left
    // by an earlier run must not pass for this one's.
    if (WriteNewFile(ResultTempFileName, content) && FileExists(ResultTempFileName))
        RenameNoReplace(ResultTempFileName, ResultFileName);
    return exitCode;
}
