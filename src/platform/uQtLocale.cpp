#include "uQtLocale.h"

#include "uFormatSettings.h"

#include <QLocale>

std::string QtFormatToPattern(const std::string& f) {
    std::string out;
    bool twelve = false;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < f.size() && f[i + n] == c)
            ++n;
        return n;
    };
    while (i < f.size()) {
        const char c = f[i];
        size_t n = 1;
        switch (c) {
        case '\'': {
            // Qt quotes literal text with single quotes; '' is a quote character.
            size_t end = f.find('\'', i + 1);
            if (end == std::string::npos)
                end = f.size();
            const std::string lit = f.substr(i + 1, end - i - 1);
            out += lit.empty() ? std::string("\"'\"") : "\"" + lit + "\"";
            n = end - i + 1;
            break;
        }
        case 'd':
            n = run('d');
            out += n >= 2 ? "dd" : "d"; // day names are not used in our short formats
            break;
        case 'M':
            n = run('M');
            out += n >= 2 ? "mm" : "m";
            break;
        case 'y':
            n = run('y');
            out += n >= 4 ? "yyyy" : "yy";
            break;
        case 'h':
        case 'H':
            n = run(c);
            if (c == 'h')
                twelve = true;
            out += n >= 2 ? "hh" : "h";
            break;
        case 'm':
            n = run('m');
            out += n >= 2 ? "nn" : "n";
            break;
        case 's':
            n = run('s');
            out += n >= 2 ? "ss" : "s";
            break;
        case 'z':
            n = run('z');
            out += "zzz";
            break;
        case 'A':
        case 'a':
            n = (i + 1 < f.size() && (f[i + 1] == 'P' || f[i + 1] == 'p')) ? 2 : 1;
            out += "am/pm";
            twelve = false;
            break;
        case 't':
            n = run('t'); // time-zone names are left out
            break;
        case '/':
        case ':':
            out += '"';
            out += c;
            out += '"'; // a literal here: the locale's own separators are already in the format
            break;
        default:
            out += c;
            break;
        }
        i += n;
    }
    (void)twelve;
    // Trim a trailing blank left by a dropped zone name.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void InstallLocaleFormatSettings() {
    InstallLocaleFormatSettings(QLocale::system());
}

void InstallLocaleFormatSettings(const QLocale& locale) {
    TFormatSettings& fs = FormatSettings();
    if (locale.language() == QLocale::C) {
        // No regional settings (a service, a bare shell): keep the unambiguous defaults
        // (ISO dates, 24-hour times) rather than the C locale's month-name formats.
        fs = TFormatSettings();
        return;
    }
    const QString dec = locale.decimalPoint();
    fs.DecimalSeparator =
        dec.size() == 1 && dec.at(0).unicode() < 128 ? static_cast<char>(dec.at(0).unicode()) : '.';
    const QString group = locale.groupSeparator();
    fs.ThousandSeparator =
        group.size() == 1 && group.at(0).unicode() < 128 ? static_cast<char>(group.at(0).unicode()) : ',';
    fs.ShortDateFormat = QtFormatToPattern(locale.dateFormat(QLocale::ShortFormat).toStdString());
    fs.ShortTimeFormat = QtFormatToPattern(locale.timeFormat(QLocale::ShortFormat).toStdString());
    fs.LongTimeFormat = QtFormatToPattern(locale.timeFormat(QLocale::LongFormat).toStdString());
    fs.TimeAMString = locale.amText().toStdString();
    fs.TimePMString = locale.pmText().toStdString();
}
