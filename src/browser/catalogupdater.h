// The catalog update from the window: File › "&Update Catalog Now" runs it beside the window
// with a progress box, opens the new catalog in place of the old one and tells what is new;
// File › "&What Is New…" tells it again later.
#pragma once

#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class TCatalogSession;
class TWork;
struct TUpdateResult;

class TCatalogUpdater : public QObject
{
    Q_OBJECT

public:
    // Makes the file of that name current in the main window; empty when done, else why not.
    using TGoToFile = std::function<QString(const QString &fileName)>;
    // window: the main window, beside which the boxes open.
    TCatalogUpdater(TCatalogSession &session, TGoToFile goToFile, QWidget *window);
    ~TCatalogUpdater() override;

    // Updates the catalog in place (updateCatalog, as the session's update) with a progress
    // box beside the window, which stays usable meanwhile. On success the tables are opened
    // again on the new catalog (once the window's own work has ended) and what is new is
    // shown, else one line says why (or that it is up to date). The address is read from the
    // settings now. A second command while one runs brings its box forward.
    void update();
    // The changes the last update recorded in the catalog's store, in a box beside the window
    // (one at a time); says so when none were recorded.
    void showWhatsNew(const QString &movedNotice = QString());
    // The window goes: an update that ends now opens nothing and says nothing.
    void windowClosing() { m_closing = true; }
    // The main window closed: What Is New, a window of its own, closes with it.
    void windowClosed()
    {
        if (m_whatsNew)
            m_whatsNew->close();
    }
    // Why Update Catalog Now cannot run now (empty: it can).
    QString blockedBecause() const;

    TWork *work() const { return m_work; }
    TUpdateProgressDialog *progressBox() const { return m_box; }
    TWhatsNewDialog *whatsNewBox() const { return m_whatsNew; }

signals:
    // A What Is New box opened; others may add what they know of the changes.
    void whatsNewShown(TWhatsNewDialog *box);

private:
    void finished(TWork &work, const TUpdateResult &result);

    TCatalogSession &m_session;
    TGoToFile m_goToFile;
    QWidget *m_window;
    bool m_closing = false;
    QPointer<TWork> m_work;
    QPointer<TUpdateProgressDialog> m_box;
    QPointer<TWhatsNewDialog> m_whatsNew;
};
