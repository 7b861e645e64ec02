/*
 * Converts between the bytes of a code page and Unicode. A language driver name can first be
 * turned into a code page number, and a CodePage built from that number then does the decoding and
 * encoding. For a single-byte page the constructor fills a 128-entry table for the bytes 0x80 to
 * 0xFF, from a built-in array or by questioning Qt, and derives a UTF-8 copy from it; multi-byte
 * pages keep a Qt decoder name instead. Answers obtained through Qt are shared by all instances in
 * a mutex-guarded cache.
 */
#include "codepage.h"

#include "codepage_tables.inc"

#include <QLoggingCategory>
#include <QMutex>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcCodePage, "orv.paradox.codepage")

namespace paradox {

namespace {

// Bytes from 0x80 up can start a longer sequence in these pages, so a table with one character per
// byte cannot hold them.
bool isMultiByte(int number)
{
    // Japanese, simplified Chinese, Korean, traditional Chinese, Johab.
    return number == 932 || number == 936 || number == 949 || number == 950 || number == 1361;
}

// Tries several spellings because Qt may know a page under one and not another: 866 is asked for
// as cp866, windows-866, then ibm-866. The spelling that worked goes to nameOut so that callers
// can open further decoders; on failure nameOut stays untouched and the returned decoder is
// invalid.
QStringDecoder qtDecoderFor(int number, QByteArray *nameOut)
{
    const QByteArray candidates[] = {
        "cp" + QByteArray::number(number),
        "windows-" + QByteArray::number(number),
        "ibm-" + QByteArray::number(number),
    };
    for (const QByteArray &name : candidates) {
        QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
        if (decoder.isValid()) {
            if (nameOut)
                *nameOut = name;
            return decoder;
        }
    }
    return QStringDecoder();
}

struct LanguageDriver
{
    // An entry spelled any other way would never match, since the lookup reduces the name it is
    // given to this form first.
    const char *name;     // lower case, letters and digits only
    int codePage;
};

// Language drivers of Paradox for DOS and for Windows and the Borland Database Engine that
// Paradox tables name. "ascii" is the DOS default; HP Roman-8 is also known by its
// character set names.
constexpr LanguageDriver kLanguageDrivers[] = {
    {"ascii", 437}, {"intl", 437}, {"swedfin", 437}, {"spanish", 437}, {"sydc437", 437},
    {"intl850", 850}, {"sydc850", 850}, {"orawe850", 850},
    {"nordan", 865}, {"nordan40", 865}, {"iceland", 861}, {"turk", 857},
    {"czech", 852}, {"czechw", 852}, {"hun852dc", 852}, {"polish", 852}, {"slovene", 852},
    {"cyrr", 866}, {"grcp437", 737}, {"hebrew", 862}, {"thai", 874},
    {"japan", 932}, {"china", 936}, {"korea", 949}, {"taiwan", 950},
    {"ansiintl", 1252}, {"ansii850", 1252}, {"ansinor4", 1252}, {"ansispan", 1252}, {"ansiswfn", 1252},
    {"dbwinus0", 1252}, {"dbwinwe0", 1252}, {"dbwines0", 1252},
    {"anczech", 1250}, {"anczechw", 1250}, {"anil2czw", 1250}, {"anhundc", 1250}, {"anpolish", 1250},
    {"ansislov", 1250}, {"ancyrr", 1251}, {"bgpd1251", 1251}, {"angreek1", 1253}, {"anturk", 1254},
    {"anhebrew", 1255},
    {"blrom800", kHpRoman8}, {"hproman8", kHpRoman8}, {"roman8", kHpRoman8},
};

} // namespace

int codePageOfLanguageDriver(QByteArrayView name)
{
    // Comparing ASCII ranges by hand keeps the result independent of the locale; bytes outside
    // them are dropped, so "Intl-850" becomes "intl850".
    QByteArray key;
    key.reserve(name.size());
    for (char c : name) {
        const uchar u = uchar(c);
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z'))
            key += c;
        else if (u >= 'A' && u <= 'Z')
            key += char(u - 'A' + 'a');
    }
    // Whole keys are compared, so "intl" and "intl850" stay distinct.
    for (const LanguageDriver &d : kLanguageDrivers) {
        if (key == d.name)
            return d.codePage;
    }
    // The Borland Latin-1 drivers, one per language: BLLT1DE0, BLLT1FR0, ...
    if (key.size() == 8 && key.startsWith("bllt1"))
        return 1252;
    return 0;
}

// Zero is replaced before anything else, so number() then reports 437.
CodePage::CodePage(int number) : m_number(number == 0 ? 437 : number)
{
    const char16_t *builtin = nullptr;
    switch (m_number) {
    case 437: builtin = detail::kCp437High; break;
    case 850: builtin = detail::kCp850High; break;
    case 1252: builtin = detail::kCp1252High; break;
    case kHpRoman8: builtin = detail::kHpRoman8High; break;
    default: break;
    }
    if (builtin) {
        std::copy(builtin, builtin + 128, m_high.begin());
        fillHighUtf8();
        return;
    }

    // Asking Qt costs far more than opening a table; remember each answer.
    static QMutex mutex;
    static std::unordered_map<int, CodePage> known;
    // Held through the Qt lookup too, so two threads cannot resolve the same page at once or touch
    // the map together.
    const QMutexLocker lock(&mutex);
    // The copy carries the exactness flag as well, so a remembered fallback still reports itself
    // as inexact.
    if (const auto hit = known.find(m_number); hit != known.end()) {
        *this = hit->second;
        return;
    }
    resolveThroughQt();
    // Must come after the table is resolved and before the object is stored, or cached copies
    // would carry an unfilled UTF-8 table.
    fillHighUtf8();
    if (known.size() < 512)
        known.emplace(m_number, *this);
}

void CodePage::resolveThroughQt()
{
    QByteArray name;
    QStringDecoder decoder = qtDecoderFor(m_number, &name);
    if (decoder.isValid() && isMultiByte(m_number)) {
        m_singleByte = false;
        m_qtName = name;
        return;
    }
    if (decoder.isValid()) {
        // Decoding byte by byte once gives the table; single-byte code pages carry no state.
        bool complete = true;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            QStringDecoder one(name.constData(), QStringConverter::Flag::Stateless);
            const QString s = one.decode(QByteArrayView(&byte, 1));
            // A byte must give exactly one UTF-16 unit to fit the table. One that does not makes
            // the whole page fall back to 1252.
            if (s.size() != 1) {
                complete = false;
                m_high[b - 0x80] = char16_t(0xFFFD);
            } else {
                m_high[b - 0x80] = s.at(0).unicode();
            }
        }
        if (complete)
            return;
    }
    qCWarning(lcCodePage) << "code page" << m_number << "is not known; reading it as 1252";
    // number() keeps the number asked for; this flag is what tells a caller that the text was read
    // as 1252.
    m_exact = false;
    std::copy(detail::kCp1252High, detail::kCp1252High + 128, m_high.begin());
}

QString CodePage::decode(const char *data, qsizetype size) const
{
    if (size <= 0)
        return QString();
    if (!m_singleByte) {
        QStringDecoder decoder(m_qtName.constData(), QStringConverter::Flag::Stateless);
        return decoder.decode(QByteArrayView(data, size));
    }
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    qsizetype firstHigh = 0;
    // Bytes below 0x80 are taken as ASCII in every single-byte page, so text without high bytes
    // skips the table.
    while (firstHigh < size && bytes[firstHigh] < 0x80)
        ++firstHigh;
    if (firstHigh == size)
        return QString::fromLatin1(data, size);
    // One byte gives one UTF-16 unit, so the size is exact and the loop overwrites all the
    // uninitialized units.
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < size; ++i) {
        const uchar b = bytes[i];
        dst[i] = b < 0x80 ? char16_t(b) : m_high[b - 0x80];
    }
    return out;
}

void CodePage::fillHighUtf8()
{
    for (int b = 0; b < 128; ++b) {
        const char16_t c = m_high[size_t(b)];
        auto &out = m_highUtf8[size_t(b)];
        if (c < 0x800) {
            out = {2, char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)), 0};
        } else if (c >= 0xD800 && c < 0xE000) {
            out = {3, char(0xEF), char(0xBF), char(0xBD)};   // no lone surrogate: U+FFFD
        } else {
            // For example U+20AC becomes E2 82 AC.
            out = {3, char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        }
    }
}

void CodePage::appendUtf8(const char *data, qsizetype size, QByteArray &out) const
{
    if (size <= 0)
        return;
    if (!m_singleByte) {
        out += decode(data, size).toUtf8();
        return;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    const qsizetype start = out.size();
    out.resize(start + 3 * size);   // the most a byte can become
    // Taken after the resize, which may move the buffer.
    char *dst = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar b = bytes[i];
        if (b < 0x80) {
            *dst++ = char(b);
            continue;
        }
        const auto &seq = m_highUtf8[b - 0x80];
        for (int k = 1; k <= seq[0]; ++k)
            *dst++ = seq[size_t(k)];
    }
    // Cuts off the unused reserve: "Aé" in 1252 reserves six bytes and keeps three, 41 C3 A9.
    out.resize(dst - out.constData());
}

QByteArray CodePage::encode(QStringView text) const
{
    QByteArray out(text.size(), Qt::Uninitialized);
    encodeInto(text, out.data(), out.size());
    return out;
}

qsizetype CodePage::encodeInto(QStringView text, char *dst, qsizetype capacity) const
{
    // Longer text is cut at the capacity; nothing is padded or terminated, so the caller must use
    // the returned count.
    const qsizetype n = qMin(text.size(), capacity);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            dst[i] = char(c);
            continue;
        }
        // The position in the table gives the byte: é in 1252 is found at 0x69 and becomes 0xE9. A
        // character outside the basic plane is two surrogates, looked up separately.
        const auto hit = std::find(m_high.begin(), m_high.end(), c);
        dst[i] = hit == m_high.end() ? '?' : char(0x80 + (hit - m_high.begin()));
    }
    return n;
}

} // namespace paradox
