// A small JSON text writer for the messages Brevio sends to other programs (the MQTT
// broker, later the web page). It writes as it goes, no document tree: commas come
// from the nesting, strings are escaped, numbers always use a point as decimal
// separator whatever the user's regional settings, and a number that is not finite
// becomes null, so the text is valid JSON for any input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the open object.
    void Key(std::string_view name);

    void String(std::string_view value);
    // value with exactly `decimals` digits after the point (none for 0); null when not finite.
    void Number(double value, int decimals);
    void Integer(int64_t value);
    void Bool(bool value);
    void Null();

    // Shorthands for a member of the open object.
    void Member(std::string_view name, std::string_view value) {
        Key(name);
        String(value);
    }
    void Member(std::string_view name, const char* value) { Member(name, std::string_view(value)); }

    const std::string& Text() const { return mText; }
    std::string Take() { return std::move(mText); }
    void Reserve(size_t bytes) { mText.reserve(bytes); }

    // value as a JSON string literal, quotes included, appended to out. Bytes that are not
    // UTF-8 (a label file in a legacy code page, say) become U+FFFD, so a broken text
    // can never make the whole message unreadable.
    static void AppendString(std::string& out, std::string_view value);

private:
    void BeforeValue();

    std::string mText;
    // For each open object or array: whether it has a member yet.
    std::vector<bool> mHasMember;
    bool mAfterKey = false;
};
