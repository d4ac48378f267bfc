/*
 * Seals and opens short secrets with libsodium's secretbox, using one key per key file. Protect
 * and Unprotect both get the key through HaveKey, which reads it once and keeps it in mKey until
 * SetKeyFileName names another file. Only Protect lets HaveKey create a missing key; Unprotect
 * needs the one that sealed the value. Failures come back as false with a reason in error, and the
 * output string is left empty.
 */
#include "uCredentials.h"

#include "uDiagnostic.h"
#include "uKeyFile.h"

#include <sodium.h>

#include <vector>

namespace {

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the >=
// 0. The result is kept, so a failed start is not tried again.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

TCredentials& TCredentials::Instance() {
    static TCredentials instance;
    return instance;
}

void TCredentials::SetKeyFileName(const std::string& fileName) {
    // Naming the same file again keeps the key in memory and saves another read.
    if (fileName == mKeyFileName)
        return;
    mKeyFileName = fileName;
    // clear() alone would leave the key bytes in the string's buffer, so they are overwritten
    // first.
    if (!mKey.empty())
        sodium_memzero(mKey.data(), mKey.size());
    mKey.clear();
}

std::string TCredentials::KeyFileName() const {
    return mKeyFileName.empty() ? DefaultKeyFileName() : mKeyFileName;
}

bool TCredentials::IsProtected(std::string_view stored) {
    return stored.substr(0, kPrefix.size()) == kPrefix;
}

// Makes sure mKey is filled, trying memory, then the file, then, if create is true, a new random
// key. On false mKey stays empty, so the next call starts over.
bool TCredentials::HaveKey(bool create, std::string& error) {
    if (!mKey.empty())
        return true;
    if (!SodiumReady()) {
        error = "the cryptography library cannot start";
        return false;
    }
    const std::string fileName = KeyFileName();
    if (fileName.empty()) {
        error = "there is no configuration folder for the credential key";
        return false;
    }
    std::string key, note;
    const TKeyFileStatus status = ReadKeyFile(fileName, crypto_secretbox_KEYBYTES, key, note);
    if (status == TKeyFileStatus::Ok) {
        if (!note.empty())
            LogNotify(TDiagnosticLevel::Warning, "Credentials: " + note);
        mKey = std::move(key);
        return true;
    }
    if (status == TKeyFileStatus::Failed) {
        // A damaged key is not replaced: the values sealed with it would be lost for good.
        error = note;
        return false;
    }
    // A fresh key could not open a value that is already sealed, so Unprotect asks with create
    // false and gets this error instead.
    if (!create) {
        error = "the credential key " + fileName + " does not exist";
        return false;
    }
    key.assign(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    // The key must be on disk before it goes into mKey: a value sealed with an unsaved key could
    // not be opened after a restart.
    if (!CreateKeyFile(fileName, key, note)) {
        sodium_memzero(key.data(), key.size());
        error = note;
        return false;
    }
    mKey = std::move(key);
    return true;
}

// Seals whatever it gets, even text that already carries the prefix, so pass plain values only.
// The two strings must be different objects, because stored is cleared before plain is read.
bool TCredentials::Protect(const std::string& plain, std::string& stored, std::string& error) {
    stored.clear();
    if (plain.empty())
        return true;
    if (!HaveKey(true, error))
        return false;
    // The layout is nonce (24 bytes), authentication tag (16), then the encrypted text. A plain
    // value of 6 bytes gives 24 + 16 + 6 = 46 bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    // Each sealing needs a new nonce, since reusing one with the same key breaks the encryption.
    // It is not secret and travels in front of the sealed text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          reinterpret_cast<const unsigned char*>(mKey.data()));
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length includes the terminating zero, which the resize below removes: 46 bytes
    // need 65 characters here and leave 64.
    std::string text(sodium_base64_encoded_len(box.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), variant);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    stored = std::string(kPrefix) + text;
    return true;
}

bool TCredentials::Unprotect(const std::string& stored, std::string& plain, std::string& error) {
    plain.clear();
    if (!IsProtected(stored)) {
        plain = stored;
        return true;
    }
    if (!SodiumReady()) {
        error = "the cryptography library cannot start";
        return false;
    }
    const std::string_view text = std::string_view(stored).substr(kPrefix.size());
    // Base64 never decodes to more bytes than it has characters (+1: never an empty buffer).
    std::vector<unsigned char> box(text.size() + 1);
    size_t length = 0;
    const char* end = nullptr;
    // Because end is passed, the decoder reports success even when it stops at a foreign
    // character; comparing end with the text's end catches that. The length check keeps the
    // subtractions below from wrapping around.
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        error = "the stored value is damaged";
        return false;
    }
    if (!HaveKey(false, error))
        return false;
    const unsigned char* nonce = box.data();
    // For the 46-byte example, sealed is 22 and the plain text 6 bytes.
    const size_t sealed = length - crypto_secretbox_NONCEBYTES;
    std::string out(sealed - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified before anything is decrypted, so a wrong key or a changed byte fails
    // here and plain stays empty.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, sealed, nonce,
                                   reinterpret_cast<const unsigned char*>(mKey.data())) != 0) {
        error = "it was stored with another key (another user, or a lost key file " + KeyFileName() + ")";
        return false;
    }
    plain = std::move(out);
    return true;
}
