/*
 * Turns field values into display text by pattern, and picture bytes into images and back. For
 * numbers, the pattern is split into sections, one is picked by the sign of the value and by
 * whether it rounds to zero, and that section is parsed into a NumberPattern which formatMagnitude
 * fills with digits. Date-times are handled in a single pass that writes output as it reads the
 * pattern. The functions keep no state between calls; locale symbols come from the QLocale passed
 * in, except that the long time format comes from localeLongTimeFormat.
 */
#include "grid/valueformat.h"

#include "db/dbtypes.h"

#include <QBuffer>
#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace {

// Splits a pattern at the section separators that are not quoted.
QStringList sections(const QString &pattern)
{
    // Quote marks stay in the section text, because parseNumberPattern needs them to tell literals
    // from placeholders. The pattern 0';';0 gives the two sections 0';' and 0. There is at least
    // one section, empty for an empty pattern.
    QStringList result;
    QString current;
    QChar quote;
    for (const QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            result << current;
            current.clear();
            continue;
        }
        current += c;
    }
    result << current;
    return result;
}

// One parsed section: the literal text around the number, and the digit counts. "#,##0.0#" gives
// minInt 1, minDec 1, maxDec 2 and thousands set.
struct NumberPattern {
    QString prefix;
    QString suffix;
    int minInt = 0;
    int minDec = 0;
    int maxDec = 0;
    bool thousands = false;
    bool scientific = false;
    QChar expSign;     // '+' or '-'
    int expDigits = 0;
    bool hasDigits = false;
};

NumberPattern parseNumberPattern(const QString &section)
{
    NumberPattern p;
    bool inNumber = false;
    bool afterPoint = false;
    bool numberDone = false;
    QChar quote;
    // The scan goes through three stages: before the number (text goes to prefix), inside it, and
    // after it (text goes to suffix). A section holds one number, so placeholders after its end
    // are copied as text.
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (numberDone || inNumber ? p.suffix : p.prefix) += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            // A quoted text inside the digits ends the number, even if more placeholders follow
            // it.
            if (inNumber)
                numberDone = true, inNumber = false;
            continue;
        }
        const bool placeholder = c == u'0' || c == u'#';
        // A point or comma starts a number only when a placeholder follows directly. In "No. 0"
        // the point is therefore part of the prefix.
        if (!numberDone && (placeholder || ((c == u'.' || c == u',') && (inNumber || (i + 1 < section.size() && (section[i + 1] == u'0' || section[i + 1] == u'#')))))) {
            inNumber = true;
            p.hasDigits = p.hasDigits || placeholder;
            if (c == u'.') {
                afterPoint = true;
            } else if (c == u',') {
                if (!afterPoint)
                    p.thousands = true;
            } else if (afterPoint) {
                ++p.maxDec;
                // A '0' after the point makes every decimal up to it mandatory, so "0.#0" has
                // minDec 2.
                if (c == u'0')
                    p.minDec = p.maxDec;
            } else if (c == u'0') {
                ++p.minInt;
            }
            continue;
        }
        if (inNumber && (c == u'E' || c == u'e') && i + 1 < section.size()
            && (section[i + 1] == u'+' || section[i + 1] == u'-')) {
            p.scientific = true;
            p.expSign = section[i + 1];
            i += 2;
            while (i < section.size() && section[i] == u'0') {
                ++p.expDigits;
                ++i;
            }
            // The loop header adds one again, so step back to the last character used here.
            --i;
            inNumber = false;
            numberDone = true;
            continue;
        }
        if (inNumber) {
            inNumber = false;
            numberDone = true;
        }
        (numberDone ? p.suffix : p.prefix) += c;
    }
    return p;
}

// Expects bare digits without sign or decimals. For 1234567 a separator goes in where 6 and 3
// digits remain, giving 1,234,567 in an English locale.
QString groupDigits(const QString &digits, const QLocale &locale)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += locale.groupSeparator();
        out += digits[i];
    }
    return out;
}

// The magnitude of value as the pattern's digits say.
QString formatMagnitude(const NumberPattern &p, double magnitude, const QLocale &locale)
{
    int exponent = 0;
    if (p.scientific && magnitude != 0) {
        // Scale so that as many digits stand before the point as the pattern has integer zeros, at
        // least one. For 12345, "0.00E+00" gives 1.23E+04 and "00.0E+0" gives 12.3E+3. Zero is
        // left out because it has no logarithm.
        exponent = int(std::floor(std::log10(magnitude)));
        const int intDigits = std::max(1, p.minInt);
        exponent -= intDigits - 1;
        magnitude /= std::pow(10.0, exponent);
    }
    QString fixed = QString::number(magnitude, 'f', p.maxDec);
    QString intPart = fixed.section(u'.', 0, 0);
    QString decPart = p.maxDec > 0 ? fixed.section(u'.', 1, 1) : QString();
    // Drop zeros that only '#' asked for: with "0.0#", 1.50 becomes 1.5 and 1.00 stays at 1.0.
    while (decPart.size() > p.minDec && decPart.endsWith(u'0'))
        decPart.chop(1);
    // Without a '0' before the point a zero integer part vanishes, so 0.5 through "#.##" gives
    // ".5".
    if (intPart == QLatin1String("0") && p.minInt == 0)
        intPart.clear();
    while (intPart.size() < p.minInt)
        intPart.prepend(u'0');
    if (p.thousands)
        intPart = groupDigits(intPart, locale);
    QString out = intPart;
    if (!decPart.isEmpty())
        out += locale.decimalPoint() + decPart;
    if (p.scientific) {
        out += u'E';
        // A negative exponent carries its sign in both forms; "E+" also marks the others with a
        // plus.
        if (exponent < 0)
            out += u'-';
        else if (p.expSign == u'+')
            out += u'+';
        out += QString::number(std::abs(exponent)).rightJustified(p.expDigits, u'0');
    }
    return out;
}

// The first character of a locale format that is no letter, quote or space, such as the point in
// "dd.MM.yyyy". Empty when there is none; the caller then uses the character of the pattern.
QString separatorOf(const QString &format, const QString &letters)
{
    for (const QChar c : format)
        if (!c.isLetter() && !letters.contains(c) && c != u'\'' && !c.isSpace())
            return QString(c);
    return QString();
}

} // namespace

QString formatFloat(const QString &pattern, double value, const QLocale &locale)
{
    if (pattern.isEmpty()) {
        QLocale plain = locale;
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        return plain.toString(value, 'g', 15);
    }
    const QStringList parts = sections(pattern);
    QString section = parts.value(0);
    bool showMinus = value < 0;
    // -5 through "0;(0)" gives "(5)". An empty negative section, as in "0;;", falls back to the
    // first one and keeps the minus sign.
    if (value < 0 && parts.size() >= 2 && !parts[1].isEmpty()) {
        section = parts[1];
        showMinus = false;
    }
    NumberPattern p = parseNumberPattern(section);
    // A value that rounds to zero takes the zero section.
    const double rounded = std::round(std::abs(value) * std::pow(10.0, p.maxDec)) / std::pow(10.0, p.maxDec);
    // The number of decimals in the section chosen so far decides what counts as zero: 0.004 is
    // zero for "0.00" but not for "0.000". Without a zero section the minus sign is dropped, so
    // -0.004 shows as 0.00 and not as -0.00.
    if (rounded == 0 && parts.size() >= 3 && !parts[2].isEmpty()) {
        p = parseNumberPattern(parts[2]);
        showMinus = false;
    } else if (rounded == 0 && !p.scientific) {
        showMinus = false;
    }
    // A section without placeholders is pure text, so the value itself is not shown.
    if (!p.hasDigits)
        return p.prefix + p.suffix;
    return p.prefix + (showMinus ? QString(locale.negativeSign()) : QString())
        + formatMagnitude(p, std::abs(value), locale) + p.suffix;
}

QString formatDateTimePattern(const QString &pattern, const QDateTime &value, const QLocale &locale)
{
    if (pattern.isEmpty())
        return formatDateTimeC(value);
    const QDate date = value.date();
    const QTime time = value.time();
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString dateSep = separatorOf(shortDate, QString());
    const QString timeSep = separatorOf(localeLongTimeFormat(), QString());
    // Looked up before the loop because the hour usually stands ahead of the am/pm mark that
    // changes how it is written.
    const bool twelveHour = pattern.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
        || pattern.contains(QLatin1String("a/p"), Qt::CaseInsensitive)
        || pattern.contains(QLatin1String("ampm"), Qt::CaseInsensitive);

    QString out;
    bool lastWasHour = false;
    qsizetype i = 0;
    const qsizetype n = pattern.size();
    // Length of the run of one letter from position i, in either case; it selects the form to
    // write.
    auto run = [&](QChar letter) {
        qsizetype count = 0;
        while (i + count < n && pattern[i + count].toLower() == letter)
            ++count;
        return int(count);
    };
    auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };
    while (i < n) {
        const QChar c = pattern[i];
        const QChar lower = c.toLower();
        if (c == u'\'' || c == u'"') {
            // An unclosed quote takes the rest of the pattern as text.
            const qsizetype end = pattern.indexOf(c, i + 1);
            out += pattern.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? n : end + 1;
            continue;
        }
        // The three am/pm marks are tested before the switch, which would otherwise copy the 'a'
        // and read the 'm' as a month. The first two write fixed text, "ampm" the locale's.
        if (pattern.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            i += 5;
            continue;
        }
        if (pattern.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("a") : QStringLiteral("p");
            i += 3;
            continue;
        }
        if (pattern.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? locale.amText() : locale.pmText();
            i += 4;
            continue;
        }
        int count = 0;
        bool hour = false;
        switch (lower.unicode()) {
        case 'c':
            out += formatDateTimeC(value);
            count = 1;
            break;
        case 'd':
            count = run(u'd');
            // Longer runs of 'd' count as six, and the whole run is still consumed.
            switch (std::min(count, 6)) {
            case 1: out += QString::number(date.day()); break;
            case 2: out += two(date.day()); break;
            case 3: out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat); break;
            case 4: out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat); break;
            case 5: out += locale.toString(date, QLocale::ShortFormat); break;
            default: out += locale.toString(date, QLocale::LongFormat); break;
            }
            break;
        case 'm':
            count = run(u'm');
            // In "hh:mm" the colon is no letter and leaves lastWasHour set, so mm gives minutes.
            // In "dd/mm" it gives the month, and three or more letters give a month name even
            // after an hour.
            if (lastWasHour && count <= 2)
                out += count == 1 ? QString::number(time.minute()) : two(time.minute());
            else if (count == 1)
                out += QString::number(date.month());
            else if (count == 2)
                out += two(date.month());
            else if (count == 3)
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            else
                out += locale.monthName(date.month(), QLocale::LongFormat);
            break;
        case 'y':
            count = run(u'y');
            out += count <= 2 ? two(date.year() % 100) : QString::number(date.year()).rightJustified(4, u'0');
            break;
        case 'h': {
            count = run(u'h');
            int h = time.hour();
            if (twelveHour) {
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += count == 1 ? QString::number(h) : two(h);
            hour = true;
            break;
        }
        case 'n':
            count = run(u'n');
            out += count == 1 ? QString::number(time.minute()) : two(time.minute());
            break;
        case 's':
            count = run(u's');
            out += count == 1 ? QString::number(time.second()) : two(time.second());
            break;
        case 'z':
            count = run(u'z');
            // 7 ms shows as "7" for z or zz and as "007" from zzz on.
            out += count < 3 ? QString::number(time.msec()) : QString::number(time.msec()).rightJustified(3, u'0');
            break;
        case 't':
            count = run(u't');
            out += count == 1 ? locale.toString(time, QLocale::ShortFormat) : locale.toString(time, localeLongTimeFormat());
            break;
        case '/':
            out += dateSep.isEmpty() ? QStringLiteral("/") : dateSep;
            count = 1;
            break;
        case ':':
            out += timeSep.isEmpty() ? QStringLiteral(":") : timeSep;
            count = 1;
            break;
        default:
            out += c;
            count = 1;
            break;
        }
        // A month right after an hour (with only separators between) means minutes.
        if (hour)
            lastWasHour = true;
        else if (lower.isLetter())
            lastWasHour = false;
        // Every branch of the switch sets count to at least 1, so the loop always moves on.
        i += count;
    }
    return out;
}

TPictureState decodePicture(const QByteArray &bytes, QImage *image)
{
    *image = QImage();
    // The image has been reset by now, so a caller never keeps an earlier picture whatever the
    // result.
    if (bytes.isEmpty())
        return TPictureState::Empty;
    QByteArray data = bytes;
    static const char kGraphicHeader[4] = {1, 0, 0, 1};
    if (data.size() >= 8 && std::equal(kGraphicHeader, kGraphicHeader + 4, data.constData()))
        data = data.mid(8);
    // A header with nothing after it counts as an empty field, not as a broken picture.
    if (data.isEmpty())
        return TPictureState::Empty;
    // No format is named, so Qt detects it from the data itself.
    if (!image->loadFromData(data) || image->isNull())
        return TPictureState::Invalid;
    return image->width() > 0 && image->height() > 0 ? TPictureState::Valid : TPictureState::Empty;
}

QByteArray encodePicture(const QImage &image)
{
    // PNG is lossless, so the pixels survive being stored and read back by decodePicture. A null
    // image cannot be saved and gives an empty array, which decodePicture reports as Empty.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
