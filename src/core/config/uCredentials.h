// Credentials at rest. Passwords and passcodes are never stored in plain text: the
// settings file holds them sealed (authenticated encryption) with a random key that
// belongs to the current user and lives in the user's configuration folder. The
// stored form is versioned, "enc1:" + base64(nonce + sealed text), so that a later
// scheme can be told apart and an old plain value (from a file written before
// credentials were protected) is recognised by the missing prefix.
#pragma once

#include <string>
#include <string_view>

class TCredentials {
public:
    static constexpr std::string_view kPrefix = "enc1:";

    static TCredentials& Instance();

    // The key file; empty means the user's default (see DefaultKeyFileName). Tests point
    // it into a temporary folder. Changing it forgets the key read so far.
    void SetKeyFileName(const std::string& fileName);
    std::string KeyFileName() const;

    static bool IsProtected(std::string_view stored);

    // Seals a plain value, creating the user's key on first use. An empty value stays
    // empty (there is nothing to hide). Returns false with the reason in error when no key
    // can be had; stored is then empty, never the plain value.
    bool Protect(const std::string& plain, std::string& stored, std::string& error);

    // Opens a stored value. A value without the prefix is an old plain value and comes back
    // as it is. Returns false with the reason in error when the value cannot be opened (no
    // key, another user's or a lost key, damaged text); plain is then empty, never the
    // stored text.
    bool Unprotect(const std::string& stored, std::string& plain, std::string& error);

private:
    TCredentials() = default;
    bool HaveKey(bool create, std::string& error);

    std::string mKeyFileName;
    std::string mKey; // empty until read or created
};
