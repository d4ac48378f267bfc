/*
 * Asks a web server for the newest version text and tells the user whether it is ahead of the
 * running program. Check sends the request; the getter's callbacks then lead to ParseReply when a
 * reply came or to ShowError when it did not, and ParseReply compares through IsNewer before it
 * offers the download page. URL, edition, getter and message boxes sit in one shared state object,
 * so SetUrl has to come before Check. With no boxes bound, the outcome goes to the log and the
 * page is not opened.
 */
#include "uCheckUpdate.h"

#include "BrevioServices.h"
#include "BrevioVersion.h"
#include "uDiagnostic.h"
#include "uHttpGet.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uWindowsUtils.h"

#include <charconv>
#include <cstdlib>
#include <vector>

namespace {
struct TState {
    std::string Url;
    std::string Edition;
    std::unique_ptr<THttpGet> Getter;
    IMessageBoxes* Boxes = nullptr;
};

// The object is built on the first call, so code that runs during static initialisation can
// already use it.
TState& State() {
    static TState state;
    return state;
}

// Up to four pieces split at the points; missing ones count as 99999.
std::vector<std::string> VersionPieces(const std::string& version) {
    std::vector<std::string> pieces = SplitStr(version, '.');
    // Pieces past the fourth are dropped: 1.2.3.4.5 compares as 1.2.3.4.
    if (pieces.size() > 4)
        pieces.resize(4);
    while (pieces.size() < 4)
        pieces.push_back("99999");
    return pieces;
}

int64_t PieceValue(const std::string& piece) {
    const char* first = piece.data();
    const char* last = piece.data() + piece.size();
    if (first != last && *first == '+')
        ++first; // from_chars takes a '-' but not a '+'
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // An empty piece, a number too large for int64_t and left-over characters, as in "3b", all end
    // in the exception.
    if (first == last || ec != std::errc() || end != last)
        throw EVersionError("'" + piece + "' is not a version number");
    return value;
}

void Warn(const std::string& caption, const std::string& text) {
    if (State().Boxes)
        State().Boxes->ShowWarning(caption, text);
    else
        LogNotify(TDiagnosticLevel::Warning, text);
}
} // namespace

std::string TCheckUpdate::UpdateBase() {
    return ServiceBase("BREVIO_UPDATE_URL", BREVIO_UPDATE_URL);
}

std::string TCheckUpdate::DefaultUrl() {
    return UpdateBase() + kVersionPath;
}

void TCheckUpdate::SetUrl(const std::string& url) {
    State().Url = url;
}

const std::string& TCheckUpdate::Url() {
    return State().Url;
}

void TCheckUpdate::SetMessageBoxes(IMessageBoxes* boxes) {
    State().Boxes = boxes;
}

void TCheckUpdate::ResetForTests() {
    State().Getter.reset();
    State().Url.clear();
    State().Edition.clear();
    State().Boxes = nullptr;
}

std::string TCheckUpdate::HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' ends the user part, so an '@' inside that part does not show up in the host.
    // This must come before the search for a colon, because "user:password@" holds one too.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') { // an IPv6 literal keeps its colons
        const size_t close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    const size_t colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

void TCheckUpdate::Check() {
    TState& s = State();
    const std::string product = TWindowsUtils::OwnProductName();
    const std::string version = TWindowsUtils::OwnProductVersion();
    // The callbacks are bound once, when the getter is made. They capture nothing and reach the
    // current URL and boxes through State(), so a later SetUrl or SetMessageBoxes needs no new
    // getter.
    if (!s.Getter)
        s.Getter = THttpGet::CreateText(
            THttpGet::TReplyEvent([](THttpGet*, const std::string& body) { ParseReply(body); }),
            THttpGet::TReplyEvent([](THttpGet* sender, const std::string&) { ShowError(sender); }),
            kMaxReplyBytes);
    if (s.Edition.empty())
        s.Edition = "freeware";
    // Agent and URL are set again on every check because the getter is reused.
    s.Getter->Agent = "quorvelUpdater/" + product + "/" + version + "/" + s.Edition;
    s.Getter->URL = s.Url;
    s.Getter->Start();
}

void TCheckUpdate::ParseReply(const std::string& body) {
    const std::vector<std::string> lines = SplitLines(body);
    if (lines.size() < 2) {
        ShowError(nullptr);
        return;
    }
    const std::string product = TWindowsUtils::OwnProductName();
    const std::string latest = TrimStr(lines[0]);
    const std::string page = TrimStr(lines[1]);
    bool newer = false;
    try {
        // Both version texts are parsed in here, so an unreadable version of our own ends in the
        // same error as a bad one from the server.
        newer = IsNewer(TWindowsUtils::OwnProductVersion(), latest);
    } catch (const EVersionError& e) {
        // The message quotes the server's version text.
        LogNotify(TDiagnosticLevel::Verbose, LoggableText(e.what(), 200));
        ShowError(nullptr);
        return;
    }
    // This comes before the page is looked at: a user who is up to date hears so even when the
    // second line is no usable address.
    if (!newer) {
        const std::string caption = Tr(" Check for Updates");
        const std::string text = Tr("You have the most recent version.");
        if (State().Boxes)
            State().Boxes->ShowInformation(caption, text);
        else
            LogNotify(TDiagnosticLevel::Info, text);
        return;
    }
    // The page is handed to the system to open: only a web address may go there, never
    // a program or file named by whoever answered for the update server.
    if (!TWindowsUtils::IsWebAddress(page)) {
        ShowError(nullptr);
        return;
    }
    const std::string caption = Tr("Check for Updates");
    const std::string text = Tr("There's a new version - ") + product + " " + latest +
                             Tr(" - avaliable at ") + HostOf(State().Url) + "\r\n" +
                             Tr("Do you want to download it now ?");
    // Nobody can answer the question without boxes, so the news is only logged.
    if (!State().Boxes) {
        LogNotify(TDiagnosticLevel::Info, text);
        return;
    }
    if (State().Boxes->AskYesNo(caption, text))
        TWindowsUtils::Run(page, {}, TShowMode::Normal);
}

// Only whether sender is null matters here; the host comes from the stored URL, not from the
// getter.
void TCheckUpdate::ShowError(THttpGet* sender) {
    const std::string host = HostOf(State().Url);
    const std::string text = sender ? Tr("Couldn't download file version information from ") + host + "."
                                    : Tr("Couldn't parse file version information from ") + host + ".";
    Warn(Tr("Check for Updates Error"), text);
}

// The first differing piece decides, compared as a number: 1.10 is newer than 1.9 because 10 > 9.
// A missing piece ranks above ordinary numbers, so latest 1.2 is newer than current 1.2.1 (99999 >
// 1), and latest 1.2.1 is not newer than current 1.2.
bool TCheckUpdate::IsNewer(const std::string& current, const std::string& latest) {
    if (latest.find('.') == std::string::npos)
        return false;
    const std::vector<std::string> l = VersionPieces(latest);
    if (current.find('.') == std::string::npos)
        return false;
    const std::vector<std::string> c = VersionPieces(current);
    for (size_t i = 0; i < 4; ++i) {
        // Pieces are converted only as far as the comparison gets: 2.0.x against 1.0 returns true
        // at the first piece and never throws.
        const int64_t lv = PieceValue(l[i]);
        const int64_t cv = PieceValue(c[i]);
        if (lv > cv)
            return true;
        if (lv < cv)
            return false;
    }
    return false;
}
