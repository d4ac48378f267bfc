#include "uSettings.h"

#include "uCredentials.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uIniFile.h"
#include "uSettingKeys.h"
#include "uSettingRanges.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uValueServer.h"
#include "uWDisplayUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

using settings_keys::TKey;

// The keys in the order Save writes them: by the sections' order, and ComFlow ahead of ComBaud
// (it is written there, so it has no place of its own). Sorted once, not at every save.
const std::vector<const TKey*>& SaveOrder() {
    static const std::vector<const TKey*> order = [] {
        std::vector<const TKey*> keys;
        for (const char* section : settings_keys::SaveOrder()) {
            for (const TKey& k : settings_keys::Keys()) {
                if (std::strcmp(k.Section, section) == 0 && std::strcmp(k.Key, "ComFlow") != 0)
                    keys.push_back(&k);
            }
        }
        return keys;
    }();
    return order;
}

// A file that exists but cannot be read (no permission, a folder) may only be out of reach
// for a moment: it is never replaced, or every setting in it would be lost. A file too large
// to be a settings file is junk and may be replaced.
bool MayReplace(const TIniFile& ini) {
    // Names the one result that forbids writing, so a result newly added to TLoadResult would
    // count as replaceable unless it is also tested here.
    return ini.LoadResult() != TIniFile::TLoadResult::Unreadable;
}

// A number with a fraction, always written with a point; what does not read as one
// (or is not finite) keeps the default and is reported.
double ReadNumber(const TIniFile& ini, const TKey& k, double def) {
    const std::string text = ini.ReadString(k.Section, k.Key, std::string());
    if (text.empty())
        return def;
    double value = 0;
    if (TSettings::ParseNumber(text, value))
        return value;
    LogNotify(TDiagnosticLevel::Warning,
              Format(Tr("The setting %s=%s is no number; %s is used"), k.Key, text.substr(0, 32).c_str(),
                     TSettings::NumberText(def).c_str()));
    return def;
}

void ReadKey(const TIniFile& ini, const TKey& k, TSettings& s, const TSettings& defaults) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                s.*member = ini.ReadBool(k.Section, k.Key, defaults.*member);
            else if constexpr (std::is_same_v<T, std::string>)
                s.*member = ini.ReadString(k.Section, k.Key, defaults.*member);
            else if constexpr (std::is_same_v<T, double>)
                s.*member = ReadNumber(ini, k, defaults.*member);
            else if constexpr (std::is_enum_v<T>)
                // An 8-bit setting keeps the low 8 bits of the stored integer.
                s.*member = static_cast<T>(static_cast<uint8_t>(
                    ini.ReadInteger(k.Section, k.Key, static_cast<int32_t>(defaults.*member))));
            else
                // Narrower settings keep the low bits of the stored integer (modular conversion).
                s.*member =
                    static_cast<T>(ini.ReadInteger(k.Section, k.Key, static_cast<int32_t>(defaults.*member)));
        },
        k.Field);
}

void WriteKey(TIniFile& ini, const TKey& k, const TSettings& s) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                ini.WriteBool(k.Section, k.Key, s.*member);
            else if constexpr (std::is_same_v<T, std::string>)
                ini.WriteString(k.Section, k.Key, s.*member);
            else if constexpr (std::is_same_v<T, double>)
                ini.WriteString(k.Section, k.Key, TSettings::NumberText(s.*member));
            else
                ini.WriteInteger(k.Section, k.Key, static_cast<int32_t>(s.*member));
        },
        k.Field);
}

const TKey* FindKey(const char* key) {
    for (const TKey& k : settings_keys::Keys()) {
        if (std::strcmp(k.Key, key) == 0)
            return &k;
    }
    return nullptr;
}

// Whether the field holds a value its key accepts (any value for a key without a range).
bool HoldsAccepted(const TKey& k, const TSettings& s) {
    const TSettingRange* range = FindSettingRange(k.Section, k.Key);
    if (range == nullptr)
        return true;
    return std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                return true;
            else if constexpr (std::is_same_v<T, std::string>)
                return range->Accepts(s.*member);
            else
                return range->Accepts(static_cast<int64_t>(s.*member));
        },
        k.Field);
}

// Every password and passcode key is a credential, whatever section it is in: a new
// one must never be listed in the clear just because this list was not updated.
bool IsCredential(const TKey& k) {
    const std::string key = LowerCase(k.Key);
    // A network's API key or authentication key ("...Key") is as secret as a password.
    return key.find("password") != std::string::npos || key.find("passcode") != std::string::npos ||
           (key.size() > 3 && key.ends_with("key"));
}

bool IsStringKey(const TKey& k) {
    return std::holds_alternative<std::string TSettings::*>(k.Field);
}

} // namespace

std::unique_ptr<TSettings> TSettings::sInstance;

// The pointer is set only after the constructor, and with it the whole of Load, has returned.
// Nothing that Load calls may call Instance during the first load, since it would still find no
// store and begin another one.
TSettings& TSettings::Instance() {
    if (!sInstance)
        sInstance.reset(new TSettings(TDataFolder::FilePath(kFileName)));
    return *sInstance;
}

void TSettings::ResetForTests() {
    // References obtained earlier from Instance dangle after this. Nothing is saved on the way
    // out, so changes to the fields since the last Save are lost.
    sInstance.reset();
}

const TSettings& TSettings::Defaults() {
    // Built with the constructor that reads no file, so Load can ask for the defaults without
    // starting another load. The values are the member initialisers in the class, which makes
    // those the single place to change a default.
    static const TSettings defaults{TNoLoad{}};
    return defaults;
}

// Creating a store is not a read-only act: Load ends by writing the file back unless it was
// unreadable. The member initialisers have already run at this point.
TSettings::TSettings(std::string fileName) : mFileName(std::move(fileName)) {
    Load();
}

// Tells an index from a speed by size: the smallest real speed in the table is 110, so 100 and
// above is taken as a speed. A stored 7 gives 9600 and 15 gives 256000, while 16 to 99 and
// negative numbers give the default. Applying it to its own result changes nothing (0 stays 0), so
// Load and SaveInto can both use it.
int32_t TSettings::ComBaudFromStored(int32_t stored) {
    static const int32_t kSpeeds[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                      14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    if (stored >= 100)
        return stored;
    if (stored >= 0 && stored < static_cast<int32_t>(std::size(kSpeeds)))
        return kSpeeds[stored];
    return Defaults().ComBaud;
}

void TSettings::Load() {
    TIniFile ini(mFileName);
    if (ini.LoadResult() == TIniFile::TLoadResult::Unreadable ||
        ini.LoadResult() == TIniFile::TLoadResult::TooLarge)
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("The settings file %s cannot be read (%s); the default settings are used"),
                         mFileName.c_str(), ini.LoadError().c_str()));
    else if (ini.IgnoredLines() > 0)
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("The settings file %s has %d damaged lines; they are ignored"), mFileName.c_str(),
                         static_cast<int>(ini.IgnoredLines())));

    const TSettings& defaults = Defaults();
    for (const TKey& k : settings_keys::Keys()) {
        if (std::strcmp(k.Key, "AprsPasscode") == 0)
            LoadCredential(ini, k.Section, k.Key, defaults.AprsPasscode, AprsPasscode, mAprsPasscodeStored);
        else if (std::strcmp(k.Key, "WunderPassword") == 0)
            LoadCredential(ini, k.Section, k.Key, defaults.WunderPassword, WunderPassword,
                           mWunderPasswordStored);
        else if (std::strcmp(k.Key, "MqttPassword") == 0)
            LoadCredential(ini, k.Section, k.Key, defaults.MqttPassword, MqttPassword, mMqttPasswordStored);
        else if (IsCredential(k) && IsStringKey(k)) {
            const auto member = std::get<std::string TSettings::*>(k.Field);
            LoadCredential(ini, k.Section, k.Key, defaults.*member, this->*member, mOtherStored[k.Key]);
        } else
            ReadKey(ini, k, *this, defaults);
    }

    // The log file always receives at least the levels up to Warning.
    if (static_cast<int8_t>(LogFileLevel) < static_cast<int8_t>(TDiagnosticLevel::Warning))
        LogFileLevel = static_cast<uint8_t>(TDiagnosticLevel::Warning);
    ComBaud = ComBaudFromStored(ComBaud);
#if !defined(_WIN32)
    // A settings file brought over from Windows names a port this system does not have;
    // said once, at loading, with what to write instead.
    if (ComMode == 1 && ComPortDevicePath().empty())
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("ComPort=%s names no serial device on this system; set ComPort in %s to the "
                            "device path of the data logger, for example /dev/ttyUSB0 (a USB logger) or "
                            "/dev/ttyS0 (a serial cable)"),
                         ComPort.substr(0, 64).c_str(), mFileName.c_str()));
#endif
    // Only ever meant for one run: it never survives a restart.
    ZeroElevation = false;
    // A value that cannot work (a port of 70000, a speed no console runs at) would only fail
    // later, again and again, far from its cause: the default is used, and said once here.
    for (const TKey& k : settings_keys::Keys()) {
        if (IsCredential(k) || HoldsAccepted(k, *this))
            continue;
        std::visit([&](auto member) { this->*member = defaults.*member; }, k.Field);
        std::string defaultText;
        ValueText(k.Section, k.Key, defaultText);
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("The setting %s.%s=%s in %s cannot work: it must be %s; the default %s is used"),
                         k.Section, k.Key, ini.ReadString(k.Section, k.Key, "").substr(0, 64).c_str(),
                         mFileName.c_str(), SettingAcceptedText(k.Section, k.Key).c_str(),
                         defaultText.c_str()));
    }

    // The label tables follow the language; they read their file where the data-folder rules
    // find it (a --data-dir user need not copy the shipped file).
    TValueServer& labels = TValueServer::Instance();
    labels.Language = Language;
    labels.Load(TDataFolder::LabelFilePath());
    // Every display text shows this in place of a missing reading.
    TWDisplayUtils::SetEmptyValueString(EmptyValueString);

    // The file read above is the file as it is now: saved into, it keeps what other
    // parts keep there without being read and parsed a second time.
    if (MayReplace(ini))
        SaveInto(ini);
}

// Fills the field with plain text and records in state the pair that StoreCredential later
// compares against. The two must be set together, or the next save would misjudge whether the user
// changed the value.
void TSettings::LoadCredential(const TIniFile& ini, const char* section, const char* key,
                               const std::string& def, std::string& field, TStoredCredential& state) {
    // With no key in the file there is no sealed text to carry over, so the state is cleared and a
    // record left by an earlier Load cannot be written back.
    if (!ini.ValueExists(section, key)) {
        field = def;
        state = {};
        return;
    }
    const std::string stored = ini.ReadString(section, key, def);
    std::string plain, error;
    // A failure is reported but does not end the function. The field and the state below then
    // receive the same text, so the value counts as unchanged and the next save keeps the sealed
    // text from the file.
    if (!TCredentials::Instance().Unprotect(stored, plain, error))
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("The stored %s cannot be used: %s. Enter it again in its settings dialog."), key,
                         error.c_str()));
    field = plain;
    state = {plain, stored};
}

std::string TSettings::StoreCredential(const char* key, const std::string& field, TStoredCredential& state) {
    // The passcode's default, -1, is the published "no passcode" of CWOP stations, no secret:
    // it is written as it is, so that a data folder moved to another user (another key)
    // still reads it instead of asking for a passcode that was never set.
    if (std::strcmp(key, "AprsPasscode") == 0 && field == Defaults().AprsPasscode) {
        state = {field, field};
        return field;
    }
    if (field == state.Plain && TCredentials::IsProtected(state.Stored))
        return state.Stored;
    std::string stored, error;
    if (!TCredentials::Instance().Protect(field, stored, error)) {
        // Never written in plain text. The value in memory stays usable for this run, and the
        // file keeps what it held (a sealed value the key may open again once it is back).
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("%s cannot be stored protected (%s); it is not saved"), key, error.c_str()));
        return TCredentials::IsProtected(state.Stored) ? state.Stored : std::string();
    }
    state = {field, stored};
    return stored;
}

bool TSettings::Save() {
    // Start from the file as it is now, so that what other parts keep there (window
    // placements) and keys of other versions survive.
    TIniFile ini(mFileName);
    // Tested before anything is changed: the parsed content of an unreadable file lacks what the
    // file really holds, and writing it would wipe that out.
    if (!MayReplace(ini)) {
        LogNotify(TDiagnosticLevel::Error, Format(Tr("The settings cannot be saved to %s: %s"),
                                                  mFileName.c_str(), ini.LoadError().c_str()));
        return false;
    }
    return SaveInto(ini);
}

bool TSettings::SaveInto(TIniFile& ini) {
    for (const TKey* key : SaveOrder()) {
        const TKey& k = *key;
        if (std::strcmp(k.Key, "ComBaud") == 0) {
            WriteKey(ini, *FindKey("ComFlow"), *this);
            ini.WriteInteger(k.Section, k.Key, ComBaudFromStored(ComBaud));
        } else if (std::strcmp(k.Key, "AprsPasscode") == 0) {
            ini.WriteString(k.Section, k.Key, StoreCredential(k.Key, AprsPasscode, mAprsPasscodeStored));
        } else if (std::strcmp(k.Key, "WunderPassword") == 0) {
            ini.WriteString(k.Section, k.Key, StoreCredential(k.Key, WunderPassword, mWunderPasswordStored));
        } else if (std::strcmp(k.Key, "MqttPassword") == 0) {
            ini.WriteString(k.Section, k.Key, StoreCredential(k.Key, MqttPassword, mMqttPasswordStored));
        } else if (IsCredential(k) && IsStringKey(k)) {
            const auto member = std::get<std::string TSettings::*>(k.Field);
            ini.WriteString(k.Section, k.Key, StoreCredential(k.Key, this->*member, mOtherStored[k.Key]));
        } else {
            WriteKey(ini, k, *this);
        }
    }
    std::string error;
    if (!ini.UpdateFile(error)) {
        LogNotify(TDiagnosticLevel::Error,
                  Format(Tr("The settings cannot be saved to %s: %s"), mFileName.c_str(), error.c_str()));
        return false;
    }
    return true;
}

bool TSettings::ParseNumber(const std::string& text, double& value) {
    const std::string t = TrimStr(text);
    if (t.empty())
        return false;
    const char* first = t.data();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

std::string TSettings::NumberText(double value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

int32_t TSettings::ComPortNumber() const {
    // Covers a bare "COM", and also shorter names, for which substr(3) would throw.
    if (ComPort.size() <= 3)
        return 0;
    // Plain decimal only: no blanks and no hexadecimal form.
    const std::string digits = ComPort.substr(3);
    // A sign is accepted only in first place. For "/dev/ttyUSB0" the text after the third
    // character begins with "v", so the result is 0.
    for (size_t i = 0; i < digits.size(); ++i) {
        const bool sign = i == 0 && (digits[i] == '-' || digits[i] == '+');
        if (!sign && (digits[i] < '0' || digits[i] > '9'))
            return 0;
    }
    int32_t value = 0;
    // Text that passes the character check can still be refused by the parser, and then gives 0 as
    // well.
    return TIniFile::TryParseInteger(digits, value) ? value : 0;
}

std::string TSettings::ComPortDevicePath() const {
    // A slash anywhere is what marks a path. "COM3" has none and gives an empty string, which is
    // what triggers the warning in Load outside Windows when ComMode is 1.
    return ComPort.find('/') != std::string::npos ? ComPort : std::string();
}

// Key names are the prefix and the part joined without a separator, so a prefix "Main" reads
// "MainLeft". A missing number reads as -1, which is how the test below notices an incomplete
// placement: Left 100 and Top 50 without a Width give Left -1, while Top stays 50.
TFormGeometry TSettings::ReadFormGeometry(const std::string& prefix) const {
    const TIniFile ini(mFileName);
    TFormGeometry g;
    g.Maximized = ini.ReadBool("Forms", prefix + "Maximized", false);
    g.Left = ini.ReadInteger("Forms", prefix + "Left", -1);
    g.Top = ini.ReadInteger("Forms", prefix + "Top", -1);
    g.Width = ini.ReadInteger("Forms", prefix + "Width", -1);
    g.Height = ini.ReadInteger("Forms", prefix + "Height", -1);
    // A placement missing any part is not used at all.
    if (g.Top < 0 || g.Width < 0 || g.Height < 0)
        g.Left = -1;
    return g;
}

// Can be const because no field takes part: the values go from the argument to the file, and
// changed settings still waiting for Save are not written along. The rest of the file is parsed
// first and written back with the placement.
bool TSettings::WriteFormGeometry(const std::string& prefix, const TFormGeometry& geometry) const {
    TIniFile ini(mFileName);
    if (!MayReplace(ini)) {
        LogNotify(TDiagnosticLevel::Error, Format(Tr("The settings cannot be saved to %s: %s"),
                                                  mFileName.c_str(), ini.LoadError().c_str()));
        return false;
    }
    ini.WriteBool("Forms", prefix + "Maximized", geometry.Maximized);
    ini.WriteInteger("Forms", prefix + "Left", geometry.Left);
    ini.WriteInteger("Forms", prefix + "Top", geometry.Top);
    ini.WriteInteger("Forms", prefix + "Width", geometry.Width);
    ini.WriteInteger("Forms", prefix + "Height", geometry.Height);
    std::string error;
    if (!ini.UpdateFile(error)) {
        LogNotify(TDiagnosticLevel::Error,
                  Format(Tr("The settings cannot be saved to %s: %s"), mFileName.c_str(), error.c_str()));
        return false;
    }
    return true;
}

std::vector<TSettings::TKeyInfo> TSettings::KeyInfos() {
    std::vector<TKeyInfo> out;
    for (const TKey& k : settings_keys::Keys()) {
        const char* type = std::visit(
            [](auto member) {
                using T = std::remove_cvref_t<decltype(std::declval<TSettings&>().*member)>;
                if constexpr (std::is_same_v<T, bool>)
                    return "bool";
                else if constexpr (std::is_same_v<T, std::string>)
                    return "string";
                else if constexpr (std::is_same_v<T, uint16_t>)
                    return "word";
                else if constexpr (std::is_same_v<T, int32_t>)
                    return "int";
                else if constexpr (std::is_same_v<T, double>)
                    return "number";
                else
                    return "byte";
            },
            k.Field);
        out.push_back({k.Section, k.Key, type, IsCredential(k)});
    }
    return out;
}

bool TSettings::ValueText(const std::string& section, const std::string& key, std::string& text) const {
    for (const TKey& k : settings_keys::Keys()) {
        if (!SameText(k.Section, section) || !SameText(k.Key, key))
            continue;
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(this->*member)>;
                if constexpr (std::is_same_v<T, bool>)
                    text.assign(1, this->*member ? '1' : '0');
                else if constexpr (std::is_same_v<T, std::string>)
                    text = this->*member;
                else if constexpr (std::is_same_v<T, double>)
                    text = NumberText(this->*member);
                else
                    text = std::to_string(static_cast<int32_t>(this->*member));
            },
            k.Field);
        return true;
    }
    return false;
}
