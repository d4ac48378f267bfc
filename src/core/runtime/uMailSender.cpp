#include "uMailSender.h"

#include "uClock.h"
#include "uFormatSettings.h"

#include <cstdio>

namespace {

class TInertMailSender : public IMailSender {
public:
    bool Send(const TMailServer&, const TMailMessage&, TMailDoneEvent) override { return false; }
};

TInertMailSender sInert;
IMailSender* sSender = &sInert;

// One header line's value: control characters (a CR or LF would start a header line of
// its own) become blanks.
std::string HeaderValue(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return out;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// RFC 2047's "B" encoding of a header word (the credential store's base64 is libsodium's,
// which the runtime does not link).
std::string Base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        const size_t n = in.size() - i;
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (n > 1)
            v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (n > 2)
            v |= uint8_t(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

} // namespace

IMailSender& TMail::Sender() {
    return *sSender;
}

void TMail::SetSender(IMailSender* sender) {
    sSender = sender ? sender : &sInert;
}

std::string MailPayload(const TMailMessage& m, int64_t unixSeconds, const std::string& messageId) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TDateTimeFields d = DecodeDateTime(DateTimeOfUnix(unixSeconds));
    const int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
    const int64_t weekday = ((days % 7) + 11) % 7; // 1970-01-01 was a Thursday
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[weekday], d.Day,
                  kMonths[(d.Month + 11) % 12], d.Year, d.Hour, d.Minute, d.Second);

    std::string to;
    for (const std::string& a : m.To)
        to += (to.empty() ? "" : ", ") + HeaderValue(a);
    const std::string subject = HeaderValue(m.Subject);
    std::string out;
    out += "Date: " + std::string(date) + "\r\n";
    out += "From: " + HeaderValue(m.From) + "\r\n";
    out += "To: " + to + "\r\n";
    out += "Subject: " + (IsAscii(subject) ? subject : "=?UTF-8?B?" + Base64(subject) + "?=") + "\r\n";
    out += "Message-ID: <" + HeaderValue(messageId) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    // Body lines end in CRLF; a line that is a lone "." is doubled by the sender library.
    for (size_t i = 0; i < m.Body.size(); ++i) {
        if (m.Body[i] == '\n' && (i == 0 || m.Body[i - 1] != '\r'))
            out += '\r';
        out += m.Body[i];
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}
