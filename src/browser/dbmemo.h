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

    // The text shown now, bringing a pending record change in first.
    QString shownText();

private:
    void loadField();
    void scheduleLoad();

    TFieldDataLink m_link;
    bool m_loadPending = false;
};
