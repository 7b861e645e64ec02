// Basic types of the table engine: field kinds, dataset states, data events, errors.
#pragma once

#include <QString>
#include <exception>

// The field type enumeration. The order of the members is part of the contract:
// code elsewhere maps them by position.
enum class TFieldType : quint8 {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,   // the last member: kFieldTypeCount counts up to it
};
inline constexpr int kFieldTypeCount = int(TFieldType::ftTypedBinary) + 1;

QString fieldTypeName(TFieldType t);
bool isBlobType(TFieldType t);     // memo and binary kinds: loaded only when asked for
bool isIntegerType(TFieldType t);
bool isFloatType(TFieldType t);
bool isDateTimeType(TFieldType t);
bool isTextType(TFieldType t);     // string, memo, formatted memo

// A record's identity for views and links: the store's id of the record; 0 is no record.
using TBookmark = qint64;

// dsInactive: closed. dsBrowse: positioned, nothing pending. dsEdit: the current record
// has a pending change. dsInsert: a new record is pending. dsSetKey: key values are
// being entered for a lookup on the current index.
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

// The states in which the record buffer holds a pending change.
constexpr bool isEditMode(TDataSetState state)
{
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

// Events a dataset sends to its data sources, which hand them to their links.
enum class TDataEvent {
    FieldChange,      // one field's value changed in the record buffer (payload: the field)
    RecordChange,     // the current record changed as a whole without a move
    DataSetChange,    // the records or their order changed (filter, post, delete, refresh)
    DataSetScroll,    // the cursor moved
    LayoutChange,     // the field list changed (a field moved)
    UpdateRecord,     // about to post: controls write their pending values into the fields
    UpdateState,      // the state changed (also open/close)
    CheckBrowseMode,  // about to leave the record: controls flush pending input
};

// Every engine failure travels as this exception; its text is meant for the user.
class EDatabaseError : public std::exception
{
public:
    explicit EDatabaseError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Whether error is an E (or of a class derived from it).
template <typename E>
bool errorIs(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A write refused because another program put a new store in place of the one it was to go
// into (TStore::replacedMessage()): the data must be opened again, nothing was written.
class EStoreReplaced : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};
// Whether error is an EStoreReplaced.
bool isStoreReplaced(std::exception_ptr error);

// Work stopped because the user cancelled it; whatever it had begun to write was undone.
// Not an error: handlers that report EDatabaseError let it pass, and the runner of work
// makes it the Cancelled outcome.
class EOperationCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The operation was cancelled"; }
};
// Whether error is an EOperationCancelled.
bool isCancellation(std::exception_ptr error);

// Days since 30 December 1899 with the time of day as the fraction, the scale the
// program's date-time values use.
using TDateTime = double;
class QDate;
class QTime;
class QDateTime;
TDateTime toDateTimeValue(const QDateTime &dt);
TDateTime toDateTimeValue(const QDate &d);
TDateTime toDateTimeValue(const QTime &t);
QDateTime fromDateTimeValue(TDateTime v);

// The "c" date-time format of the user's locale: the short date, then a blank and the
// long time unless the time is exactly midnight.
QString formatDateTimeC(const QDateTime &dt);
// The locale's long time format without a time-zone part.
QString localeLongTimeFormat();
