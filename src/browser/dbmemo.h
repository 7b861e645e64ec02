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
    // Loads the text again after every change of the record or the binding.
    class Link : public TFieldDataLink
    {
    public:
        explicit Link(TDBMemo *memo) : m_memo(memo) {}

    protected:
        void dataChange() override { m_memo->scheduleLoad(); }
        void activeChange() override { m_memo->scheduleLoad(); }

    private:
        TDBMemo *m_memo;
    };

    void loadField();
    void scheduleLoad();

    Link m_link{this};
    bool m_loadPending = false;
};
