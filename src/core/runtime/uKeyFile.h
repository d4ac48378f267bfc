// The per-user secret key file that protects stored credentials. It lives in the
// user's configuration folder, never beside the program, and only its owner may read
// it. Only this unit touches the file system's owners and permission bits.
#pragma once

#include <cstddef>
#include <string>

enum class TKeyFileStatus {
    Ok,      // the key was read (note may say that its permissions were tightened)
    Missing, // no key file yet
    Failed   // the file exists but cannot be used; note says why
};

// The key file to use: the environment variable BREVIO_KEY_FILE when set, else
// $XDG_CONFIG_HOME/brevio/credential.key, else $HOME/.config/brevio/credential.key
// (%APPDATA%\brevio\credential.key on Windows). Empty when none can be formed.
std::string DefaultKeyFileName();

// Reads a key of exactly size bytes. A key file that others may read has its permissions
// reduced to the owner's read and write (with a note); when that is impossible it is
// refused.
TKeyFileStatus ReadKeyFile(const std::string& fileName, size_t size, std::string& key, std::string& note);

// Creates the key file with the given key, readable and writable by its owner only,
// creating its folder (owner only) when needed. The file appears whole or not at all,
// and an existing key file is never replaced: when another process made one first, that
// key is read into key instead. Returns false with the reason in note.
bool CreateKeyFile(const std::string& fileName, std::string& key, std::string& note);
