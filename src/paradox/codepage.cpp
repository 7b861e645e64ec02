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

bool isMultiByte(int number)
{
    // Japanese, simplified Chinese, Korean, traditional Chinese, Johab.
    return number == 932 || number == 936 || number == 949 || number == 950 || number == 1361;
}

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

} // namespace

CodePage::CodePage(int number) : m_number(number == 0 ? 437 : number)
{
    const char16_t *builtin = nullptr;
    switch (m_number) {
    case 437: builtin = detail::kCp437High; break;
    case 850: builtin = detail::kCp850High; break;
    case 1252: builtin = detail::kCp1252High; break;
    default: break;
    }
    if (builtin) {
        std::copy(builtin, builtin + 128, m_high.begin());
        return;
    }

    // Asking Qt costs far more than opening a table; remember each answer.
    static QMutex mutex;
    static std::unordered_map<int, CodePage> known;
    const QMutexLocker lock(&mutex);
    if (const auto hit = known.find(m_number); hit != known.end()) {
        *this = hit->second;
        return;
    }
    resolveThroughQt();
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
    while (firstHigh < size && bytes[firstHigh] < 0x80)
        ++firstHigh;
    if (firstHigh == size)
        return QString::fromLatin1(data, size);
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < size; ++i) {
        const uchar b = bytes[i];
        dst[i] = b < 0x80 ? char16_t(b) : m_high[b - 0x80];
    }
    return out;
}

QByteArray CodePage::encode(QStringView text) const
{
    QByteArray out(text.size(), Qt::Uninitialized);
    encodeInto(text, out.data(), out.size());
    return out;
}

qsizetype CodePage::encodeInto(QStringView text, char *dst, qsizetype capacity) const
{
    const qsizetype n = qMin(text.size(), capacity);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            dst[i] = char(c);
            continue;
        }
        const auto hit = std::find(m_high.begin(), m_high.end(), c);
        dst[i] = hit == m_high.end() ? '?' : char(0x80 + (hit - m_high.begin()));
    }
    return n;
}

} // namespace paradox
