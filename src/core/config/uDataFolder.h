// Where the program's files are. The settings file, log.txt, data.csv, barometer.csv,
// the APRS text file, skerra's server lists and result files all live in the data
// folder, and helper programs run there, so that nothing lands in whatever folder the
// user happened to start from. The data folder is:
//   - the folder given by the command-line option "--data-dir DIR" (the same on every
//     program that uses the settings store);
//   - else the program's own folder when it holds a settings file (a portable copy
//     keeps everything beside it) or when it can be written;
//   - else the per-user data folder, $XDG_DATA_HOME/brevio (by default
//     ~/.local/share/brevio), created when missing: an installed copy cannot write
//     beside itself.
// The label file ships with the program, so it is read from the data folder only when
// a copy is there, and otherwise from where the program's data files are installed.
//
// Folders are kept with their trailing separator. An empty folder (nothing set yet)
// means the current working folder.
#pragma once

#include <string>
#include <vector>

class TDataFolder {
public:
    // main() passes the folder of the program's executable.
    static void SetProgramFolder(const std::string& folder);
    // From --data-dir; an empty folder returns to the program's folder. A relative
    // folder is made absolute here, against the working folder at the time of the call.
    static void SetDataFolder(const std::string& folder);

    static std::string ProgramFolder();
    // The --data-dir folder, else the program's folder or the per-user one (decided once,
    // at the first call after the program's folder was set, and logged when it is the
    // per-user one).
    static std::string DataFolder();
    static bool DataFolderMoved(); // true when --data-dir gave a folder
    // True when the per-user folder was chosen because the program's folder cannot be written.
    static bool UsesUserDataFolder();
    // $XDG_DATA_HOME/brevio/ when that variable holds an absolute folder, else
    // $HOME/.local/share/brevio/; empty when neither variable helps.
    static std::string UserDataFolder();
    // The settings file's name in the program's folder; its presence there means a portable copy.
    static constexpr const char* kPortableMarker = "Tolvane.ini";

    // The file in the data folder that the running brevio holds locked (see TFolderLock).
    static constexpr const char* kLockFileName = "brevio.lock";

    // A file of the data folder, e.g. FilePath("data.csv").
    static std::string FilePath(const std::string& name);
    // A name from a setting or a protocol: an absolute one stays as it is, a relative one
    // is taken against the data folder.
    static std::string ResolvePath(const std::string& name);

    // The first of these that exists: the data folder's copy, the program folder's copy,
    // <program folder>/../share/brevio/<name> (an installed program: <prefix>/bin and
    // <prefix>/share/brevio). With none there, the program folder's name, so that the
    // reader finds no file and falls back on its empty texts.
    static std::string LabelFilePath(const std::string& name = "English.ini");

    // Takes "--data-dir DIR" or "--data-dir=DIR" out of args (the arguments without the
    // program name), creates the folder when it is missing and sets it. Returns false
    // with a message for the user when the option has no folder or the folder cannot be
    // made. Later occurrences override earlier ones.
    static bool TakeDataDirOption(std::vector<std::string>& args, std::string& error);

    // Forgets both folders and the choice (tests only).
    static void ResetForTests();
    // Replaces the question "may we write in this folder?" (tests only: a test that runs
    // as root may write anywhere); null restores the operating system's answer.
    static void SetWritableCheckForTests(bool (*check)(const std::string& folder));
};
