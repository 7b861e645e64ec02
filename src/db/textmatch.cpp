#include "db/textmatch.h"

#include <QByteArrayMatcher>
#include <cstring>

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
    // Only ASCII letters fold, so folding bytes is folding characters: UTF-8 continuation
    // and lead bytes are never in 'A'..'Z'.
    const char first = m_needleUtf8.at(0);
    const char firstUpper = (first >= 'a' && first <= 'z') ? char(first - 32) : first;
    const char *needle = m_needleUtf8.constData();
    for (qsizetype i = 0; i + n <= size; ++i) {
        const char c = text[i];
        if (c != first && c != firstUpper)
            continue;
        qsizetype j = 1;
        for (; j < n; ++j) {
            char t = text[i + j];
            if (t >= 'A' && t <= 'Z')
                t = char(t + 32);
            if (t != needle[j])
                break;
        }
        if (j == n)
            return true;
    }
    return false;
}
