#include "browser/dbmemo.h"

#include "db/dataset.h"
#include "db/field.h"

TDBMemo::TDBMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    document()->setDocumentMargin(1);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TDBMemo::scheduleLoad()
{
    // Laying out a long text is the dearest part of a record change: when records change
    // in a burst (typing into the incremental search), only the last one is laid out.
    if (m_loadPending)
        return;
    m_loadPending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_loadPending)
            loadField();
    }, Qt::QueuedConnection);
}

QString TDBMemo::shownText()
{
    if (m_loadPending)
        loadField();
    return toPlainText();
}

void TDBMemo::setDataField(const QString &fieldName)
{
    m_link.setFieldName(fieldName);
    loadField();
}

void TDBMemo::loadField()
{
    m_loadPending = false;
    QString text;
    TField *f = m_link.field();
    // An empty view has no current record: nothing to read.
    if (f && m_link.active() && !f->dataSet()->isEmpty())
        text = f->asString();
    if (text != toPlainText())
        setPlainText(text);
}
