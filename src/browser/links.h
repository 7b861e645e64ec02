// The addresses the window opens, each through one question ("Open: <address> ?") and then
// the desktop: the file-name row's download address, the author grid's home pages and mail
// addresses, the catalog's and the maker's sites, a fresh copy of the catalog; and the
// catalog's freshness check, which offers that copy when the catalog is more than a week old.
#pragma once

#include "db/dbtypes.h"

#include <QObject>

#include <functional>

class QWidget;
class TCatalogSession;
class TKXVGrid2;

class TLinks : public QObject
{
    Q_OBJECT

public:
    // window: the parent of the questions; files: the grid whose file-name row shows its
    // button checked while its address is asked about; authors: the author grid.
    TLinks(TCatalogSession &session, TKXVGrid2 *files, TKXVGrid2 *authors, QWidget *window);

    // Asks "Open: <address> ?" (OK/Cancel) and hands the address to the desktop shell as
    // its one argument; an address holding "@" gets the prefix "MAILTO:" first. A refusal
    // by the shell shows "Cannot open <address>!" when the shell gives its verdict: this
    // returns without waiting for it.
    void open(const QString &address);
    // A name without "://" lies in the current file's ORVDir below the download root.
    void openFile(const QString &fileName);
    // The author grid's chosen field, when it holds text.
    void openAuthorField();
    void openFreshCatalog();
    void openCatalogSite();
    void openMakerSite();

    // The last change of FILES.DB in the catalog's folder (name matched without regard to
    // case), local time; 0 when there is no such file.
    TDateTime databaseDate() const;
    // A catalog more than 7 days old brings the offer of a fresh copy.
    void checkAge();
    // The current local date-time; a clock of its own in its place (tests set a fixed one;
    // an error it raises ends the check).
    TDateTime now() const;
    void setClock(std::function<TDateTime()> clock) { m_clock = std::move(clock); }

private:
    TCatalogSession &m_session;
    TKXVGrid2 *m_files;
    TKXVGrid2 *m_authors;
    QWidget *m_window;
    std::function<TDateTime()> m_clock;
};
