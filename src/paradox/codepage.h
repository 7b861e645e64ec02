// Conversion between a table's code page (header offset 0x6A) and Unicode.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>

namespace paradox {

// HP Roman-8 has no code page number of its own in a table header; this is IBM's number.
constexpr int kHpRoman8 = 1051;

// The code page that a language driver (the sort order a table header names after its field
// names) stands for, such as 865 for "nordan" or 1252 for "ANSIINTL"; letter case, blanks
// and punctuation do not count. 0 when the name is not known.
int codePageOfLanguageDriver(QByteArrayView name);

class CodePage
{
public:
    // Code page 0 (tables without one, Paradox 3) reads as 437, the DOS default.
    // kHpRoman8 reads as HP Roman-8.
    // A code page that neither our tables nor Qt know falls back to 1252; isExact() says so.
    explicit CodePage(int number = 1252);

    int number() const { return m_number; }
    bool isExact() const { return m_exact; }
    bool isSingleByte() const { return m_singleByte; }

    QString decode(const char *data, qsizetype size) const;
    QString decode(QByteArrayView bytes) const { return decode(bytes.data(), bytes.size()); }
    // The same text as UTF-8, appended to out: straight from the bytes for a single-byte
    // code page, without a QString on the way.
    void appendUtf8(const char *data, qsizetype size, QByteArray &out) const;

    // Single-byte code pages only (what the writer needs); characters the code page
    // lacks become '?'.
    QByteArray encode(QStringView text) const;
    // Encodes at most capacity characters of text into dst; returns the bytes written.
    qsizetype encodeInto(QStringView text, char *dst, qsizetype capacity) const;

private:
    void resolveThroughQt();

    int m_number = 1252;
    bool m_exact = true;
    bool m_singleByte = true;
    QByteArray m_qtName;                     // for multi-byte code pages, decoded by Qt
    std::array<char16_t, 128> m_high{};      // bytes 0x80..0xFF of a single-byte code page
    void fillHighUtf8();
    std::array<std::array<char, 4>, 128> m_highUtf8{};   // the same as UTF-8, the length first
};

} // namespace paradox
