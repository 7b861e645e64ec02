// A read-only, data-aware memo: shows one field of the current record as text.
#pragma once

#include "db/datasource.h"

#include <QPlainTextEdit>

class TDBMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TDBMemo(QWidget *parent = nullptr);

    // The memo does not own the source; the source detaches the memo when it goes.
    void setDataSource(TDataSource *source) { m_link.setDataSource(source); }
    TDataSource *dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_link.fieldName(); }
    TField *field() const { return m_link.field(); }

private:
    void loadField();

    TFieldDataLink m_link;
};
