// Where the program's files are. The settings file, log.txt, data.csv and
// barometer.csv live in the data folder: the program's own folder unless the
// command-line option "--data-dir DIR" (the same on every program that uses the
// settings store) moves them. The label file ships with the program, so it is read
// from the data folder only when a copy is there, and otherwise from where the
// program's data files are installed.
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
    static std::string DataFolder(); // the --data-dir folder, else ProgramFolder()
    static bool DataFolderMoved();   // true when --data-dir gave a folder

    // A file of the data folder, e.g. FilePath("data.csv").
    static std::string FilePath(const std::string& name);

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

    // Forgets both folders (tests only).
    static void ResetForTests();
};
