// What the window writes into the catalog it shows: "&Prepare" (every flag of the files in
// view true or false, none blank) and Ctrl+Delete in the file list. Neither goes into a
// catalog being replaced: both wait while an update runs, and a catalog another program put
// in place is opened again instead of written.
#pragma once

#include <QObject>

#include <exception>

class QAction;
class QWidget;
class TCatalogSession;
class TDBFieldList;

class TCatalogWrites : public QObject
{
    Q_OBJECT

public:
    // list: the file list whose Ctrl+Delete is guarded; window: where the reasons are said.
    TCatalogWrites(TCatalogSession &session, TDBFieldList *list, QWidget *window);

    // Stores false in every flag of the files in the current view that is not true.
    void prepare();
    // Whether Prepare may run now; the reason it may not (empty: it may).
    QString prepareBlockedBecause() const;

    // Before the delete's question: false (with the reason said) while an update runs, or
    // when another program replaced the catalog (it is opened again).
    bool mayDelete();
    // A delete that failed because the catalog was replaced meanwhile: the new one is
    // opened; true when that was the cause.
    bool deleteFailed(std::exception_ptr error);

private:
    TCatalogSession &m_session;
    QWidget *m_window;
};
