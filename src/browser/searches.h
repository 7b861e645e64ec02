// The two searches of the window: the description search (its box and four buttons: the
// first file, the previous and next match, the last file) and the incremental search of the
// file names.
#pragma once

#include <QObject>

class QLineEdit;
class QWidget;
class TCatalogSession;
class TSpeedButton;
class TWork;

class TSearches : public QObject
{
    Q_OBJECT

public:
    struct TControls {
        QLineEdit *text = nullptr;          // the description search's box
        TSpeedButton *first = nullptr, *prior = nullptr, *next = nullptr, *last = nullptr;
        QLineEdit *name = nullptr;          // the incremental search's box
    };
    // window: where "End of Table" and errors are said.
    TSearches(TCatalogSession &session, const TControls &controls, QWidget *window);

    // A new search text starts at the first file.
    void textChanged();
    void updateButtons();
    // The next (forward) or previous match of the search text in the descriptions, found on
    // the session's worker; the views follow once, at the end.
    void find(bool forward);
    void first();
    void last();
    // The file whose name is nearest the incremental search's text becomes current.
    void nameChanged();

private:
    void found(bool forward, const TWork *work);

    TCatalogSession &m_session;
    TControls m_controls;
    QWidget *m_window;
};
