/*
 * Decides which folder the program's files belong in and builds full paths from it. A folder set
 * through SetDataFolder wins; otherwise DataFolder lets ChooseDataFolder pick between the
 * program's folder and the per-user one, and remembers the result. SetProgramFolder has to run
 * before that choice and discards an earlier one. Folders are held as text ending in a separator,
 * so the path methods can simply append a file name. All state is in the file-level variables
 * below.
 */
#include "uDataFolder.h"

#include "uDiagnostic.h"
#include "uFileAccess.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string gProgramFolder;
// Not empty means an explicit folder is set, and the choice below is then not consulted.
std::string gDataFolder;
// The folder chosen when no --data-dir was given; decided once per program folder.
bool gChosen = false;
bool gUserFolder = false;
std::string gChosenFolder;
bool (*gWritable)(const std::string&) = &FolderWritable;

// Appending an empty path adds a separator only where none is present: "/a" and "/a/" both give
// "/a/".
std::string WithSeparator(const std::string& folder) {
    if (folder.empty())
        return std::string();
    return (fs::path(folder) / "").string();
}

bool IsFile(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec);
}

// An unset variable and one set to nothing look the same to the callers.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void Log(TDiagnosticLevel level, const std::string& message) {
    TDiagnostic::Instance().Notify(level, message);
}

// The program's folder serves when it is a portable copy (its settings file is there:
// the user chose to keep everything beside the program) or when we may write there and
// it is no installed copy.
// Otherwise the per-user folder, made when missing.
void ChooseDataFolder() {
    // Set before any test, so a failed attempt also counts as decided and its error is logged
    // once, not on every path lookup.
    gChosen = true;
    gUserFolder = false;
    // The program's folder is the starting value, so each early return below leaves it in force.
    gChosenFolder = gProgramFolder;
    // An installed copy (its label file in ../share/brevio) never writes beside itself, even
    // where it could: run by root, that folder would be /usr/bin.
    const fs::path program = gProgramFolder.empty() ? fs::path(".") : fs::path(gProgramFolder);
    // For the program folder /usr/bin/ this looks for /usr/share/brevio/English.ini.
    const bool installed =
        IsFile((program / ".." / "share" / "brevio" / "English.ini").lexically_normal().string());
    // The settings file beside the program wins even over an installed copy. The write check is
    // asked only when neither that file nor the installed label file is found.
    if (IsFile(gProgramFolder + TDataFolder::kPortableMarker) || (!installed && gWritable(gProgramFolder)))
        return;
    const std::string user = TDataFolder::UserDataFolder();
    if (user.empty()) {
        Log(TDiagnosticLevel::Error, "The program's folder " + gProgramFolder +
                                         " cannot be written and neither XDG_DATA_HOME nor HOME names a "
                                         "folder for the data: use --data-dir");
        return;
    }
    std::error_code ec;
    // Permissions are narrowed only on a folder made here; one that already exists keeps the modes
    // its owner gave it.
    if (!fs::is_directory(user, ec)) {
        fs::create_directories(user, ec);
        if (ec || !fs::is_directory(user, ec)) {
            Log(TDiagnosticLevel::Error,
                "Cannot create the data folder " + user + (ec ? ": " + ec.message() : std::string()));
            return;
        }
        // The user's own data (settings, log, reports): for the user alone.
        fs::permissions(user, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // Set only now that the folder is known to exist, so UsesUserDataFolder cannot report one that
    // could not be made.
    gUserFolder = true;
    gChosenFolder = user;
    Log(TDiagnosticLevel::Info,
        "The program's folder " + gProgramFolder + " cannot be written: using the data folder " + user);
}

} // namespace

// A new program folder makes the earlier choice meaningless, so the next DataFolder call decides
// again. An explicit data folder is not touched.
void TDataFolder::SetProgramFolder(const std::string& folder) {
    gProgramFolder = WithSeparator(folder);
    gChosen = false;
    gUserFolder = false;
    gChosenFolder.clear();
}

void TDataFolder::SetDataFolder(const std::string& folder) {
    if (folder.empty()) {
        gDataFolder.clear();
        return;
    }
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    // From the working folder /home/u/w, "../x" becomes "/home/u/x/", and a later change of
    // working folder no longer affects it. If no absolute form can be had, the text is kept as
    // given. The folder is not created here.
    gDataFolder = WithSeparator(ec ? folder : p.lexically_normal().string());
}

std::string TDataFolder::ProgramFolder() {
    return gProgramFolder;
}

std::string TDataFolder::DataFolder() {
    if (!gDataFolder.empty())
        return gDataFolder;
    if (gProgramFolder.empty())
        return std::string(); // nothing set: the working folder (tests, tools without a program folder)
    if (!gChosen)
        ChooseDataFolder();
    return gChosenFolder;
}

bool TDataFolder::DataFolderMoved() {
    return !gDataFolder.empty();
}

bool TDataFolder::UsesUserDataFolder() {
    // An explicit folder is tested first because gUserFolder may still hold true from a choice
    // made before it was set.
    if (DataFolderMoved() || gProgramFolder.empty())
        return false;
    DataFolder(); // decides on first use
    return gUserFolder;
}

// Only builds the name, without looking at the disk: XDG_DATA_HOME=/d gives "/d/brevio/".
std::string TDataFolder::UserDataFolder() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    const std::string xdg = Env("XDG_DATA_HOME");
    if (!xdg.empty() && fs::path(xdg).is_absolute())
        return WithSeparator((fs::path(xdg) / "brevio").lexically_normal().string());
    const std::string home = Env("HOME");
    if (!home.empty() && fs::path(home).is_absolute())
        return WithSeparator((fs::path(home) / ".local" / "share" / "brevio").lexically_normal().string());
    return std::string();
}

// Plain joining works because the folder ends in a separator. With an empty folder the bare name
// is left, which means the working folder.
std::string TDataFolder::FilePath(const std::string& name) {
    return DataFolder() + name;
}

std::string TDataFolder::ResolvePath(const std::string& name) {
    // An empty name stays empty; otherwise an unset setting would turn into the path of the data
    // folder itself.
    if (name.empty() || fs::path(name).is_absolute())
        return name;
    return FilePath(name);
}

std::string TDataFolder::LabelFilePath(const std::string& name) {
    const std::string data = DataFolder();
    // When both folders are the same, the next test covers this one, so the disk is not asked
    // twice.
    if (data != gProgramFolder && IsFile(data + name))
        return data + name;
    const std::string beside = gProgramFolder + name;
    if (IsFile(beside))
        return beside;
    const fs::path program = gProgramFolder.empty() ? fs::path(".") : fs::path(gProgramFolder);
    const std::string shared = (program / ".." / "share" / "brevio" / name).lexically_normal().string();
    if (IsFile(shared))
        return shared;
    return beside;
}

// The arguments ["-v", "--data-dir", "/d", "x"] become ["-v", "x"], with /d/ as the data folder.
// On an error no folder is set, but options handled before it are already gone from args.
bool TDataFolder::TakeDataDirOption(std::vector<std::string>& args, std::string& error) {
    static const std::string kOption = "--data-dir";
    std::string folder;
    bool found = false;
    // The index moves on only past arguments that stay; after an erase the next one has slid into
    // position i.
    for (size_t i = 0; i < args.size();) {
        if (args[i] == kOption) {
            // Whatever follows the option is taken as the folder, even a text that begins with a
            // dash.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--data-dir needs a folder";
                return false;
            }
            folder = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            found = true;
        } else if (args[i].rfind(kOption + "=", 0) == 0) {
            folder = args[i].substr(kOption.size() + 1);
            if (folder.empty()) {
                error = "--data-dir needs a folder";
                return false;
            }
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        } else {
            ++i;
        }
    }
    if (!found)
        return true;
    // Only the last folder named gets this far, so overridden ones are never created.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            error = "cannot use the data folder " + folder + (ec ? ": " + ec.message() : std::string());
            return false;
        }
    }
    SetDataFolder(folder);
    return true;
}

// The write check is left as it is; SetWritableCheckForTests with null puts the real one back.
void TDataFolder::ResetForTests() {
    gProgramFolder.clear();
    gDataFolder.clear();
    gChosen = false;
    gUserFolder = false;
    gChosenFolder.clear();
}

void TDataFolder::SetWritableCheckForTests(bool (*check)(const std::string& folder)) {
    gWritable = check ? check : &FolderWritable;
    // The old choice rested on the previous check, so the next DataFolder call has to ask again.
    gChosen = false;
}
