// Settings read and changed by name from the command line (brevio --get, --set,
// --list-settings), for an owner without a display: a Raspberry Pi next to the console,
// a service. Everything goes through the settings store itself, so a value means on the
// command line what it means in the file: the store's own reading decides whether a
// value is good, new keys need no second list here, and credentials are sealed exactly
// as the dialogs seal them.
//
// A change is all or nothing: the new values are written into a scratch copy of the
// settings file, the store loads that copy, and only when the store holds every value
// as it was given does the copy replace the file. A value the store would read
// differently (out of range, not a number, cut to fit) is refused with the reason, and
// the settings file stays as it was, byte for byte.
//
// Credentials are never shown: not in a listing, not in an error, not when set.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TSettings;

class TSettingsCommand {
public:
    // What a command prints: Out for standard output, Err for standard error (errors, and
    // warnings of the store about the file).
    struct TOutput {
        std::string Out;
        std::string Err;
    };

    // The settings file to read and change (the data folder's Tolvane.ini).
    explicit TSettingsCommand(std::string fileName);

    // Each assignment is "Section.Key=Value". False when any of them is refused; nothing
    // is changed then.
    bool Set(const std::vector<std::string>& assignments, TOutput& output);
    // Prints the value of each "Section.Key", one per line; a credential as "(set)" or
    // "(not set)". False (and nothing printed) when a name is unknown.
    bool Get(const std::vector<std::string>& names, TOutput& output);
    // Prints every setting as "Section.Key=Value" in the file's order; credentials as above.
    bool List(TOutput& output);

private:
    // A store holding what the settings file holds now, loaded without writing the file.
    std::unique_ptr<TSettings> ReadStore(TOutput& output) const;

    std::string mFileName;
};
