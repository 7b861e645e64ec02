// A field object: the declared properties of one column and access to its value in the
// current record of its dataset.
#pragma once

#include "db/dbtypes.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class TDataSet;

enum class TFieldKind { fkData, fkLookup };

class TField
{
public:
    // The dataset takes ownership through TDataSet::addField.
    TField(QString fieldName, TFieldType type, int size = 0);
    ~TField();
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

public: // declaration
    const QString &fieldName() const { return m_fieldName; }
    TFieldType dataType() const { return m_dataType; }
    int size() const { return m_size; }

    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    bool visible() const { return m_visible; }
    void setVisible(bool v) { m_visible = v; }
    int tag() const { return m_tag; }
    void setTag(int t) { m_tag = t; }
    // "TrueText;FalseText" for boolean fields.
    const QString &displayValues() const { return m_displayValues; }
    void setDisplayValues(const QString &values);
    int displayWidth() const;
    void setDisplayWidth(int w) { m_displayWidth = w; }
    bool required() const { return m_required; }
    void setRequired(bool r) { m_required = r; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool r) { m_readOnly = r; }
    bool currency() const { return m_currency; }
    void setCurrency(bool c) { m_currency = c; }
    // Display format: a number pattern (#,##0.00) for floats, a date-time pattern for dates.
    const QString &displayFormat() const { return m_displayFormat; }
    void setDisplayFormat(const QString &f) { m_displayFormat = f; }

    // A looked-up field takes its value from another dataset: the record of lookupDataSet
    // whose lookupKeyFields equal this dataset's keyFields gives lookupResultField.
    TFieldKind fieldKind() const { return m_kind; }
    bool isLookup() const { return m_kind == TFieldKind::fkLookup; }
    void setLookup(TDataSet *lookupDataSet, const QString &keyFields,
                   const QString &lookupKeyFields, const QString &lookupResultField);
    TDataSet *lookupDataSet() const { return m_lookupDataSet; }
    const QString &keyFields() const { return m_keyFields; }
    const QString &lookupKeyFields() const { return m_lookupKeyFields; }
    const QString &lookupResultField() const { return m_lookupResultField; }

public: // place in the dataset
    TDataSet *dataSet() const { return m_dataSet; }
    int index() const;
    // Moves the field to another index of the field list; the fields between shift by one.
    void setIndex(int newIndex);

public: // value in the current record (or the key buffer in dsSetKey)
    bool isNull() const;
    QVariant value() const;   // null QVariant for a blank value
    void setValue(const QVariant &v);
    void clear();

    // Text of the value: booleans give their display words, a blank value gives "".
    QString asString() const;
    void setAsString(const QString &text);
    qint64 asInteger() const;
    void setAsInteger(qint64 v);
    double asFloat() const;       // blank gives 0; date-times give TDateTime
    void setAsFloat(double v);
    bool asBoolean() const;
    void setAsBoolean(bool v);
    TDateTime asDateTime() const; // blank gives 0
    QByteArray asBytes() const;

    // Converts a value to this field's storage form; throws EDatabaseError naming the field
    // when it cannot be converted. Strings are cut to the field's size.
    QVariant convert(const QVariant &v) const;

private:
    friend class TDataSet;
    friend class TTable;
    QString m_fieldName;
    TFieldType m_dataType;
    int m_size;
    QString m_displayLabel;
    bool m_visible = true;
    int m_tag = 0;
    QString m_displayValues;
    int m_displayWidth = -1;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_currency = false;
    QString m_displayFormat;
    TFieldKind m_kind = TFieldKind::fkData;
    TDataSet *m_lookupDataSet = nullptr;
    QString m_keyFields, m_lookupKeyFields, m_lookupResultField;

    TDataSet *m_dataSet = nullptr;
    int m_column = -1;    // position in the dataset's record buffer; -1 for lookups
};
