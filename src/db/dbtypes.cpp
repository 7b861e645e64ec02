/*
 * Sorts field types into kinds, converts Qt dates and times to and from a day count held in a
 * double, formats them for the user's locale, and builds the engine's exceptions. The type tests
 * can overlap: a memo is both text and a blob. In the day count the whole part is the day and the
 * fraction the time, read back to the nearest millisecond.
 */
#include "db/dbtypes.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <iterator>

// what() hands out a pointer into m_utf8, so the bytes live as long as the exception. They are
// built from m_message because message has already been moved from.
EDatabaseError::EDatabaseError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

bool isCancellation(std::exception_ptr error)
{
    return errorIs<EOperationCancelled>(error);
}

QString fieldTypeName(TFieldType t)
{
    static const char *const names[] = {
        "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
        "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo",
        "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary"};
    // Catches a missing name but not two names in the wrong order: the index is the enum position.
    static_assert(std::size(names) == kFieldTypeCount, "one name per field type");
    const int i = int(t);
    return i >= 0 && i < kFieldTypeCount ? QLatin1String(names[i]) : QStringLiteral("ftUnknown");
}

bool isBlobType(TFieldType t)
{
    switch (t) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
        return true;
    default:
        return false;
    }
}

bool isIntegerType(TFieldType t)
{
    return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord
        || t == TFieldType::ftAutoInc;
}

bool isFloatType(TFieldType t)
{
    return t == TFieldType::ftFloat || t == TFieldType::ftCurrency || t == TFieldType::ftBCD;
}

bool isDateTimeType(TFieldType t)
{
    return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

bool isTextType(TFieldType t)
{
    return t == TFieldType::ftString || t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo;
}

namespace {
const QDate kEpoch(1899, 12, 30);
}

TDateTime toDateTimeValue(const QDate &d)
{
    // An invalid date gives 0.0, the same number as 30 December 1899.
    return d.isValid() ? double(kEpoch.daysTo(d)) : 0.0;
}

TDateTime toDateTimeValue(const QTime &t)
{
    return t.isValid() ? t.msecsSinceStartOfDay() / 86400000.0 : 0.0;
}

TDateTime toDateTimeValue(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    const double days = toDateTimeValue(dt.date());
    const double frac = toDateTimeValue(dt.time());
    // Before the epoch the fraction still counts forward from midnight: -1.25 is 29 Dec 1899 06:00.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime fromDateTimeValue(TDateTime v)
{
    // Truncating towards zero keeps the day apart from the fraction below zero: -1.25 gives day -1
    // and 0.25, or 21600000 ms, so 29 December 1899 06:00. Flooring would give day -2.
    const double whole = std::trunc(v);
    const double frac = std::fabs(v - whole);
    qint64 ms = qint64(std::llround(frac * 86400000.0));
    QDate d = kEpoch.addDays(qint64(whole));
    // Rounding can reach a full day, which QTime cannot hold: 1.999999999999 gives 86400000 ms and
    // becomes midnight of day 2.
    if (ms >= 86400000) {
        ms -= 86400000;
        d = d.addDays(v >= 0 ? 1 : -1);
    }
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString localeLongTimeFormat()
{
    // A format such as "h:mm:ss AP t" ends up as "h:mm:ss AP".
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    // Drop the time-zone designator and the blank before it: the program's times are local.
    f.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return f.trimmed();
}

QString formatDateTimeC(const QDateTime &dt)
{
    const QLocale loc;
    QString s = loc.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0))
        s += u' ' + loc.toString(dt.time(), localeLongTimeFormat());
    return s;
}

bool isStoreReplaced(std::exception_ptr error)
{
    return errorIs<EStoreReplaced>(error);
}
