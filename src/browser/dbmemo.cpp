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
    m_link.onDataChange = [this] { loadField(); };
    m_link.onActiveChange = [this] { loadField(); };
}

void TDBMemo::setDataField(const QString &fieldName)
{
    m_link.setFieldName(fieldName);
    loadField();
}

void TDBMemo::loadField()
{
    QString text;
    TField *f = m_link.field();
    // An empty view has no current record: nothing to read.
    if (f && m_link.active() && !f->dataSet()->isEmpty())
        text = f->asString();
    if (text != toPlainText())
        setPlainText(text);
}
