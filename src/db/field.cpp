/*
 * Reads and writes one column's value in the current record and converts it between types. The
 * setters end in setValue, which runs convert and hands the result to the dataset's buffer; the
 * getters start from value, which reads that buffer or, for a lookup field, fetches the value from
 * another dataset. Blank is a null QVariant: convert makes it from empty input, and the typed
 * getters answer it with empty text or bytes, zero or false. Numbers and dates given as text are
 * accepted in the default locale's form as well as in C or ISO form.
 */
#include "db/field.h"

#include "db/dataset.h"

#include <QDateTime>
#include <QLocale>
#include <limits>

namespace {

QString trueWord(const QString &values)
{
    const int semi = values.indexOf(u';');
    return semi < 0 ? values : values.left(semi);
}

// Without a semicolon there is no false word: display values of "Yes" alone show False as empty
// text.
QString falseWord(const QString &values)
{
    const int semi = values.indexOf(u';');
    return semi < 0 ? QString() : values.mid(semi + 1);
}

// The locale comes first because one text can mean two numbers: 1.500 is 1500 in a German locale
// but 1.5 in C, which is tried only when the locale's reading fails. On failure *out is left as it
// was.
bool parseDouble(const QString &text, double *out)
{
    bool ok = false;
    const QString t = text.trimmed();
    double v = QLocale().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

TField::TField(QString fieldName, TFieldType type, int size)
    : m_fieldName(std::move(fieldName)), m_dataType(type), m_size(size)
{
    if (type == TFieldType::ftBoolean)
        m_displayValues = QStringLiteral("True;False");
}

TField::~TField() = default;

void TField::setDisplayValues(const QString &values)
{
    m_displayValues = values;
}

int TField::displayWidth() const
{
    if (m_displayWidth >= 0)
        return m_displayWidth;
    switch (m_dataType) {
    case TFieldType::ftString:
        return m_size;
    case TFieldType::ftBoolean:
        return qMax(trueWord(m_displayValues).size(), falseWord(m_displayValues).size());
    case TFieldType::ftSmallint:
        // Room for the longest value: -32768 has 6 characters, and -2147483648 below has 11.
        return 6;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftWord:
        return 11;
    default:
        return 10;
    }
}

// Only the names are kept; value() resolves them on each read, so the field reads as blank until
// the lookup dataset is active. The field does not own that dataset.
void TField::setLookup(TDataSet *lookupDataSet, const QString &keyFields, const QString &lookupKeyFields,
                       const QString &lookupResultField)
{
    m_kind = TFieldKind::fkLookup;
    m_lookupDataSet = lookupDataSet;
    m_keyFields = keyFields;
    m_lookupKeyFields = lookupKeyFields;
    m_lookupResultField = lookupResultField;
}

int TField::index() const
{
    if (!m_dataSet)
        return -1;
    for (int i = 0; i < m_dataSet->fieldCount(); ++i)
        if (m_dataSet->field(i) == this)
            return i;
    return -1;
}

void TField::setIndex(int newIndex)
{
    if (m_dataSet)
        m_dataSet->moveField(index(), newIndex);
}

QVariant TField::value() const
{
    if (!m_dataSet)
        return QVariant();
    if (isLookup()) {
        // In dsSetKey the buffer holds key values being entered, not a record, so nothing is
        // looked up.
        if (m_dataSet->state() == TDataSetState::dsSetKey || !m_lookupDataSet || !m_lookupDataSet->active())
            return QVariant();
        TField *key = m_dataSet->findField(m_keyFields);
        if (!key)
            return QVariant();
        // A blank key ends the search here, so it is never matched against blank keys in the
        // lookup dataset.
        const QVariant k = key->value();
        if (k.isNull())
            return QVariant();
        TField *lk = m_lookupDataSet->findField(m_lookupKeyFields);
        TField *res = m_lookupDataSet->findField(m_lookupResultField);
        if (!lk || !res)
            return QVariant();
        const QVariant v = m_lookupDataSet->lookupValue(lk, k, res);
        // The result takes this field's type and size, so a string field of size 3 shows "abcdef"
        // as "abc". convert can throw, and therefore reading a lookup field can too.
        return v.isNull() ? v : convert(v);
    }
    return m_dataSet->bufferValue(this);
}

bool TField::isNull() const
{
    return value().isNull();
}

void TField::setValue(const QVariant &v)
{
    if (!m_dataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(m_fieldName));
    // convert runs first, so a value it refuses throws before the buffer is touched.
    m_dataSet->setBufferValue(this, convert(v));
}

void TField::clear()
{
    setValue(QVariant());
}

QString TField::asString() const
{
    const QVariant v = value();
    if (v.isNull())
        return QString();
    switch (m_dataType) {
    case TFieldType::ftBoolean:
        return v.toBool() ? trueWord(m_displayValues) : falseWord(m_displayValues);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3, with the
        // locale's decimal mark.
        return QLocale().toString(v.toDouble(), 'g', 15);
    case TFieldType::ftDate:
        return QLocale().toString(v.toDate(), QLocale::ShortFormat);
    case TFieldType::ftTime:
        return QLocale().toString(v.toTime(), localeLongTimeFormat());
    case TFieldType::ftDateTime:
        return formatDateTimeC(v.toDateTime());
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
        return QString::fromLatin1(v.toByteArray());
    default:
        return v.toString();
    }
}

void TField::setAsString(const QString &text)
{
    setValue(text);
}

qint64 TField::asInteger() const
{
    const QVariant v = value();
    if (v.isNull())
        return 0;
    // Text must be a whole number, so "2.5" throws. Other types go through asFloat and are cut
    // toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (m_dataType == TFieldType::ftString || isTextType(m_dataType)) {
        bool ok = false;
        const qint64 i = v.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return i;
    }
    return qint64(asFloat());
}

void TField::setAsInteger(qint64 v)
{
    setValue(QVariant(v));
}

double TField::asFloat() const
{
    const QVariant v = value();
    if (v.isNull())
        return 0.0;
    // Goes by the type of the stored value, not by m_dataType. Dates become day counts, so noon on
    // 31 Dec 1899 gives 1.5; text is parsed and can throw.
    switch (v.typeId()) {
    case QMetaType::QDate:
        return toDateTimeValue(v.toDate());
    case QMetaType::QTime:
        return toDateTimeValue(v.toTime());
    case QMetaType::QDateTime:
        return toDateTimeValue(v.toDateTime());
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::QString: {
        double d = 0;
        if (!parseDouble(v.toString(), &d))
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        return d;
    }
    default:
        return v.toDouble();
    }
}

void TField::setAsFloat(double v)
{
    // A date-time field takes the number as a TDateTime. convert then keeps the part the field
    // stores, so 1.5 leaves 12:00 in an ftTime field.
    if (isDateTimeType(m_dataType))
        setValue(fromDateTimeValue(v));
    else
        setValue(QVariant(v));
}

bool TField::asBoolean() const
{
    const QVariant v = value();
    return !v.isNull() && v.toBool();
}

void TField::setAsBoolean(bool v)
{
    setValue(QVariant(v));
}

TDateTime TField::asDateTime() const
{
    return isDateTimeType(m_dataType) ? asFloat() : 0.0;
}

QByteArray TField::asBytes() const
{
    const QVariant v = value();
    if (v.isNull())
        return QByteArray();
    if (v.typeId() == QMetaType::QString)
        return v.toString().toUtf8();
    return v.toByteArray();
}

// Called by setValue before storing and by value() on lookup results. The stored form depends on
// the field type: qint64 for the four integer types, double for floats, QByteArray for binary
// ones. Empty text or bytes become null, so blank has a single stored form.
QVariant TField::convert(const QVariant &v) const
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const bool isText = v.typeId() == QMetaType::QString;
    const QString text = isText ? v.toString() : QString();
    auto invalid = [&](const char *what) {
        return EDatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                                  .arg(isText ? text : v.toString(), QLatin1String(what), m_fieldName));
    };
    // Empty text in a number, boolean, date or binary field means blank, not a failed conversion.
    // Text types pass this test and turn empty into null in their own cases.
    if (isText && text.isEmpty() && m_dataType != TFieldType::ftString && !isTextType(m_dataType))
        return QVariant();

    switch (m_dataType) {
    case TFieldType::ftString: {
        QString s = v.toString();
        if (m_size > 0 && s.size() > m_size)
            s.truncate(m_size);
        return s.isEmpty() ? QVariant() : QVariant(s);
    }
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: {
        const QString s = v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
        return s.isEmpty() ? QVariant() : QVariant(s);
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc: {
        qint64 i = 0;
        bool ok = true;
        // Plain digits are tried first, then the locale's form with group separators: 1,234 fails
        // the first and gives 1234 in an English locale.
        if (isText) {
            i = text.trimmed().toLongLong(&ok);
            if (!ok) {
                bool lok = false;
                i = QLocale().toLongLong(text.trimmed(), &lok);
                ok = lok;
            }
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            ok = d >= double(std::numeric_limits<qint64>::min()) && d <= double(std::numeric_limits<qint64>::max());
            i = qint64(d);
        } else {
            i = v.toLongLong(&ok);
        }
        if (!ok)
            throw invalid("integer");
        // ftInteger and ftAutoInc keep these 32-bit limits. i is a qint64 so that a larger input
        // is refused here and not wrapped. 40000 fits ftWord but not ftSmallint.
        qint64 lo = std::numeric_limits<qint32>::min(), hi = std::numeric_limits<qint32>::max();
        if (m_dataType == TFieldType::ftSmallint) {
            lo = -32768;
            hi = 32767;
        } else if (m_dataType == TFieldType::ftWord) {
            lo = 0;
            hi = 65535;
        }
        if (i < lo || i > hi)
            throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                     .arg(QString::number(i), m_fieldName, QString::number(lo), QString::number(hi)));
        return QVariant(i);
    }
    case TFieldType::ftBoolean: {
        if (!isText)
            return QVariant(v.toBool());
        const QString t = text.trimmed();
        auto matches = [&](const QString &word) {
            // An empty word must not match: with display values of "Yes" the false word is empty,
            // and text of blanks only, trimmed to nothing, would count as False instead of
            // throwing.
            return !word.isEmpty() && word.compare(t, Qt::CaseInsensitive) == 0;
        };
        if (matches(trueWord(m_displayValues)) || matches(QStringLiteral("True")) || matches(QStringLiteral("T"))
            || matches(QStringLiteral("Yes")) || matches(QStringLiteral("Y")) || t == u"1")
            return QVariant(true);
        if (matches(falseWord(m_displayValues)) || matches(QStringLiteral("False")) || matches(QStringLiteral("F"))
            || matches(QStringLiteral("No")) || matches(QStringLiteral("N")) || t == u"0")
            return QVariant(false);
        throw invalid("boolean");
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: {
        if (isText) {
            double d = 0;
            if (!parseDouble(text, &d))
                throw invalid("floating point");
            return QVariant(d);
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw invalid("floating point");
        return QVariant(d);
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
        QDateTime dt;
        if (isText) {
            const QString t = text.trimmed();
            const QLocale loc;
            if (m_dataType == TFieldType::ftTime) {
                // The first format that fits wins: the locale's long time, its short time, then
                // ISO.
                QTime tm = loc.toTime(t, localeLongTimeFormat());
                if (!tm.isValid())
                    tm = loc.toTime(t, QLocale::ShortFormat);
                if (!tm.isValid())
                    tm = QTime::fromString(t, Qt::ISODateWithMs);
                if (!tm.isValid())
                    throw invalid("time");
                return QVariant(tm);
            }
            QDate d = loc.toDate(t, QLocale::ShortFormat);
            if (d.isValid()) {
                dt = QDateTime(d, QTime(0, 0));
            } else {
                // Takes the form formatDateTimeC writes, cut at the first blank into a short date
                // and a long time. Both halves must parse, or dt stays invalid and the ISO forms
                // get their turn.
                const int blank = t.indexOf(u' ');
                if (blank > 0) {
                    d = loc.toDate(t.left(blank), QLocale::ShortFormat);
                    const QTime tm = loc.toTime(t.mid(blank + 1), localeLongTimeFormat());
                    if (d.isValid() && tm.isValid())
                        dt = QDateTime(d, tm);
                }
                if (!dt.isValid())
                    dt = QDateTime::fromString(t, Qt::ISODateWithMs);
                if (!dt.isValid()) {
                    const QDate iso = QDate::fromString(t, Qt::ISODate);
                    if (iso.isValid())
                        dt = QDateTime(iso, QTime(0, 0));
                }
            }
            if (!dt.isValid())
                throw invalid(m_dataType == TFieldType::ftDate ? "date" : "date and time");
        } else if (v.typeId() == QMetaType::QDate) {
            dt = QDateTime(v.toDate(), QTime(0, 0));
        } else if (v.typeId() == QMetaType::QTime) {
            // A time without a date cannot fill a date field, so only ftTime takes it, unchanged.
            return m_dataType == TFieldType::ftTime ? v : throw invalid("date");
        } else if (v.typeId() == QMetaType::QDateTime) {
            dt = v.toDateTime();
        } else {
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (!ok)
                throw invalid("date");
            // A number is a TDateTime: 1.75 becomes 31 Dec 1899 18:00, of which ftDate keeps the
            // day and ftTime the 18:00.
            dt = fromDateTimeValue(d);
        }
        if (m_dataType == TFieldType::ftDate)
            return QVariant(dt.date());
        if (m_dataType == TFieldType::ftTime)
            return QVariant(dt.time());
        return QVariant(dt);
    }
    default: {
        // Covers the binary types and ftUnknown. Text is stored as its UTF-8 bytes.
        const QByteArray b = v.typeId() == QMetaType::QString ? v.toString().toUtf8() : v.toByteArray();
        return b.isEmpty() ? QVariant() : QVariant(b);
    }
    }
}
