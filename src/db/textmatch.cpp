#include "db/textmatch.h"

#include <QByteArrayMatcher>
#include <cstring>
#include <string>

QString TTextMatcher::foldAsciiCase(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

TTextMatcher::TTextMatcher(const QString &needle)
    : m_needle(foldAsciiCase(needle)), m_needleUtf8(m_needle.toUtf8())
{
}

bool TTextMatcher::matches(const QString &text) const
{
    if (m_needle.isEmpty() || text.size() < m_needle.size())
        return false;
    return foldAsciiCase(text).contains(m_needle);
}

bool TTextMatcher::matchesUtf8(const char *text, qsizetype size) const
{
    const qsizetype n = m_needleUtf8.size();
    if (n == 0 || size < n)
        return false;
    // Fold a copy, then let the C library's substring search run over it. Only ASCII
    // letters fold, so folding bytes is folding characters: UTF-8 lead and continuation
    // bytes are never in 'A'..'Z'. The loop is simple enough for the compiler to vectorise.
    thread_local std::string folded;
    folded.resize(size_t(size));
    char *out = folded.data();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = char(c | (unsigned(c - 'A') < 26u ? 0x20 : 0));
    }
    return memmem(out, size_t(size), m_needleUtf8.constData(), size_t(n)) != nullptr;
}
