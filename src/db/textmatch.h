// The description search's match rule: the search text occurs anywhere in the text, both
// compared after folding the letters A to Z (and no others) to lower case. An empty search
// text matches nothing.
#pragma once

#include <QByteArray>
#include <QString>

class TTextMatcher
{
public:
    explicit TTextMatcher(const QString &needle);
    bool isEmpty() const { return m_needle.isEmpty(); }
    const QString &needle() const { return m_needle; }   // with A to Z folded
    bool matches(const QString &text) const;
    // The same test on UTF-8 bytes, as the store keeps text.
    bool matchesUtf8(const char *text, qsizetype size) const;

    static QString foldAsciiCase(const QString &s);

private:
    QString m_needle;
    QByteArray m_needleUtf8;
};
