#include "uSettingsCommand.h"

#include "uCredentials.h"
#include "uDiagnostic.h"
#include "uFileCommit.h"
#include "uIniFile.h"
#include "uSettingRanges.h"
#include "uSettings.h"
#include "uStrUtils.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using TKeyInfo = TSettings::TKeyInfo;

// Splits at the first dot, so any further dots belong to the key. The entry returned is the
// table's own, so later messages and writes use the table's spelling rather than the typed one.
std::optional<TKeyInfo> FindKey(const std::string& name, std::string& error) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        error = "'" + name + "' is no setting name: write Section.Key, for example COM.TcpPort";
        return std::nullopt;
    }
    const std::string section = name.substr(0, dot);
    const std::string key = name.substr(dot + 1);
    for (const TKeyInfo& k : TSettings::KeyInfos()) {
        if (SameText(k.Section, section) && SameText(k.Key, key))
            return k;
    }
    error = "unknown setting " + name + " (brevio --list-settings shows every setting)";
    return std::nullopt;
}

std::string Name(const TKeyInfo& k) {
    return k.Section + "." + k.Key;
}

std::string Shown(const TKeyInfo& k, const std::string& value) {
    if (k.Credential)
        return value.empty() ? "(not set)" : "(set)";
    return value;
}

// What a value of the type must look like, for the reason of a refusal.
std::string TypeHint(const TKeyInfo& k) {
    const std::string accepted = SettingAcceptedText(k.Section, k.Key);
    if (!accepted.empty())
        return accepted;
    if (k.Type == "bool")
        return "1 or 0 (true/false, yes/no and on/off are taken too)";
    if (k.Type == "byte")
        return "a whole number from 0 to 255";
    if (k.Type == "word")
        return "a whole number from 0 to 65535";
    if (k.Type == "int")
        return "a whole number from -2147483648 to 2147483647";
    if (k.Type == "number")
        return "a number with a point as decimal separator, for example 0.5";
    return "text on one line, without blanks at either end";
}

// Booleans may be given in words; the file holds 1 or 0.
std::string Normalised(const TKeyInfo& k, const std::string& value) {
    // "Yes" becomes "1", while an unknown word such as "maybe" passes through unchanged and is
    // left for Kept to judge against the store.
    if (k.Type != "bool")
        return value;
    const std::string v = LowerCase(value);
    if (v == "true" || v == "yes" || v == "on")
        return "1";
    if (v == "false" || v == "no" || v == "off")
        return "0";
    return value;
}

bool HasControl(const std::string& value) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up, as in UTF-8 text, would
    // be negative and count as below 0x20.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Whether the store holds what was given. A number may be given in any form the file
// takes (hexadecimal, a leading +), so numbers compare by value.
bool Kept(const TKeyInfo& k, const std::string& given, const std::string& held) {
    if (given == held)
        return true;
    if (k.Type == "string" || k.Type == "bool")
        return false;
    if (k.Type == "number") {
        double a = 0, b = 0;
        return TSettings::ParseNumber(given, a) && TSettings::ParseNumber(held, b) && a == b;
    }
    int32_t n = 0;
    return TIniFile::TryParseInteger(given, n) && std::to_string(n) == held;
}

// The random suffix, 0 to 999999, makes it unlikely that two commands running at once pick the
// same scratch file.
std::string ScratchName(const std::string& fileName, const char* what) {
    std::random_device rd;
    return fileName + "." + what + "-" + std::to_string(rd() % 1000000);
}

void Remove(const std::string& fileName) {
    // With an error code the call does not throw, and a file that was never created is no error,
    // so failure paths may call this without checking.
    std::error_code ec;
    fs::remove(fileName, ec);
}

// Collects what the store reports while it loads a scratch copy, naming the real file
// instead of the copy.
class TLoadReport {
public:
    TLoadReport(std::string scratch, std::string real)
        : mScratch(std::move(scratch)), mReal(std::move(real)) {
        // The registration lasts exactly as long as this object, so only messages raised within
        // its scope are collected.
        TDiagnostic::Instance().AddListener(
            TDiagnostic::LevelsUpTo(static_cast<uint8_t>(TDiagnosticLevel::Warning)),
            Bind<&TLoadReport::Receive>(this));
    }
    ~TLoadReport() { TDiagnostic::Instance().RemoveListenerOf(Bind<&TLoadReport::Receive>(this)); }
    // The listener is bound to this object's address, so a copy would be unregistered itself and
    // yet run the removal in its destructor.
    TLoadReport(const TLoadReport&) = delete;
    TLoadReport& operator=(const TLoadReport&) = delete;

    const std::string& Text() const { return mText; }

private:
    void Receive(TDiagnostic*, TDiagnosticLevel, const std::string& message) {
        std::string m = message;
        // The search resumes behind the inserted name, so replaced text is never scanned again and
        // the loop ends. With real "a.ini" and scratch "a.ini.set-42", "a.ini.set-42: bad" becomes
        // "a.ini: bad".
        for (size_t at = m.find(mScratch); at != std::string::npos; at = m.find(mScratch, at + mReal.size()))
            m.replace(at, mScratch.size(), mReal);
        mText += "warning: " + m + "\n";
    }

    std::string mScratch;
    std::string mReal;
    std::string mText;
};

// Reads the settings file as it is now. A file that exists but cannot be read is an error:
// changing it would lose every setting in it.
bool ReadCurrent(const std::string& fileName, TIniFile& ini, std::string& error) {
    ini = TIniFile(fileName);
    if (ini.LoadResult() == TIniFile::TLoadResult::Unreadable) {
        error = "cannot read " + fileName + ": " + ini.LoadError();
        return false;
    }
    return true;
}

// A store loaded from a scratch copy holding ini's text. The copy is the caller's to remove.
std::unique_ptr<TSettings> LoadCopy(const TIniFile& ini, const std::string& scratch, const std::string& real,
                                    TSettingsCommand::TOutput& output, std::string& error) {
    if (!CommitFile(scratch, ini.Text(), error, TCommitMode::Atomic)) {
        error = "cannot write " + scratch + ": " + error;
        return nullptr;
    }
    // Must exist before the store is built, because the loading, and with it the warnings, happens
    // in the store's constructor.
    TLoadReport report(scratch, real);
    auto store = std::make_unique<TSettings>(scratch);
    output.Err += report.Text();
    return store;
}

} // namespace

// Nothing is read here; each command loads the file afresh and so sees changes made between two
// commands.
TSettingsCommand::TSettingsCommand(std::string fileName) : mFileName(std::move(fileName)) {}

bool TSettingsCommand::Set(const std::vector<std::string>& assignments, TOutput& output) {
    TIniFile ini;
    std::string error;
    if (!ReadCurrent(mFileName, ini, error)) {
        output.Err += "error: " + error + "\n";
        return false;
    }

    struct TChange {
        TKeyInfo Key;
        std::string Value;
    };
    std::vector<TChange> changes;
    std::string errors;
    for (const std::string& a : assignments) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos) {
            errors += "error: '" + a + "' is no assignment: write Section.Key=Value\n";
            continue;
        }
        const std::optional<TKeyInfo> k = FindKey(a.substr(0, eq), error);
        if (!k) {
            errors += "error: " + error + "\n";
            continue;
        }
        bool twice = false;
        for (const TChange& c : changes)
            twice = twice || Name(c.Key) == Name(*k);
        if (twice) {
            errors += "error: " + Name(*k) + " is given twice\n";
            continue;
        }
        const std::string value = Normalised(*k, a.substr(eq + 1));
        if (HasControl(value)) {
            errors +=
                "error: " + Name(*k) + ": a value cannot hold a line break or another control character\n";
            continue;
        }
        changes.push_back({*k, value});
    }
    if (!errors.empty()) {
        output.Err += errors;
        return false;
    }

    for (const TChange& c : changes) {
        if (!c.Key.Credential) {
            ini.WriteString(c.Key.Section, c.Key.Key, c.Value);
            continue;
        }
        // Sealed before it goes near a file: the plain text is never written anywhere.
        std::string sealed;
        if (!TCredentials::Instance().Protect(c.Value, sealed, error)) {
            output.Err += "error: " + Name(c.Key) + " cannot be stored sealed: " + error + "\n";
            return false;
        }
        ini.WriteString(c.Key.Section, c.Key.Key, sealed);
    }

    const std::string scratch = ScratchName(mFileName, "set");
    // What the store says while loading the copy is said only when the copy becomes the
    // file: a refused value is not in the file, and warning about it would say it was.
    TOutput loading;
    const std::unique_ptr<TSettings> store = LoadCopy(ini, scratch, mFileName, loading, error);
    if (!store) {
        output.Err += loading.Err + "error: " + error + "\n";
        Remove(scratch);
        return false;
    }
    for (const TChange& c : changes) {
        std::string held;
        store->ValueText(c.Key.Section, c.Key.Key, held);
        if (Kept(c.Key, c.Value, held))
            continue;
        if (c.Key.Credential)
            errors += "error: " + Name(c.Key) + ": the value cannot be kept as given; it must be " +
                      TypeHint(c.Key) + "\n";
        else
            errors += "error: " + Name(c.Key) + ": '" + c.Value +
                      "' is not a good value, the settings store reads it as '" + held + "'; it must be " +
                      TypeHint(c.Key) + "\n";
    }
    // The store has written the copy as it would write the file; that copy becomes the file.
    const std::string text = TIniFile(scratch).Text();
    Remove(scratch);
    if (!errors.empty()) {
        output.Err += errors + "nothing was changed\n";
        return false;
    }
    output.Err += loading.Err;
    if (!CommitFile(mFileName, text, error)) {
        output.Err += "error: cannot write " + mFileName + ": " + error + "\n";
        return false;
    }
    for (const TChange& c : changes) {
        std::string held;
        store->ValueText(c.Key.Section, c.Key.Key, held);
        output.Out += Name(c.Key) + "=" + Shown(c.Key, held) + "\n";
    }
    return true;
}

// All names are resolved before the store is loaded, so one unknown name costs no file work and
// leaves no partial output. Values follow the order of the names, and a name given twice is
// printed twice.
bool TSettingsCommand::Get(const std::vector<std::string>& names, TOutput& output) {
    std::vector<TKeyInfo> keys;
    std::string error, errors;
    for (const std::string& n : names) {
        const std::optional<TKeyInfo> k = FindKey(n, error);
        if (k)
            keys.push_back(*k);
        else
            errors += "error: " + error + "\n";
    }
    if (!errors.empty()) {
        output.Err += errors;
        return false;
    }
    const std::unique_ptr<TSettings> store = ReadStore(output);
    if (!store)
        return false;
    for (const TKeyInfo& k : keys) {
        std::string held;
        store->ValueText(k.Section, k.Key, held);
        output.Out += Shown(k, held) + "\n";
    }
    return true;
}

bool TSettingsCommand::List(TOutput& output) {
    const std::unique_ptr<TSettings> store = ReadStore(output);
    if (!store)
        return false;
    for (const TKeyInfo& k : TSettings::KeyInfos()) {
        std::string held;
        store->ValueText(k.Section, k.Key, held);
        output.Out += Name(k) + "=" + Shown(k, held) + "\n";
    }
    return true;
}

std::unique_ptr<TSettings> TSettingsCommand::ReadStore(TOutput& output) const {
    TIniFile ini;
    std::string error;
    if (!ReadCurrent(mFileName, ini, error)) {
        output.Err += "error: " + error + "\n";
        return nullptr;
    }
    // Loading writes the file it loads (every key at its value); reading must leave the
    // real file alone, so the store loads a copy in the temporary folder.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        output.Err += "error: no temporary folder: " + ec.message() + "\n";
        return nullptr;
    }
    const std::string scratch = ScratchName((temp / "brevio-settings").string(), "get");
    // The real name is passed along so that warnings about the copy speak of the settings file.
    std::unique_ptr<TSettings> store = LoadCopy(ini, scratch, mFileName, output, error);
    if (!store)
        output.Err += "error: " + error + "\n";
    // Runs on success and failure alike. Callers query the returned store only after this, so they
    // rely on the values it loaded, not on the file.
    Remove(scratch);
    return store;
}
