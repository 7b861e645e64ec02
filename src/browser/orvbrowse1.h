// The main window of the catalog browser: it builds and lays out its controls and menu, starts
// and stops, switches pages, routes the focus and help, and routes every command to the
// feature that does it, each a class of its own over the catalog session and the navigator:
//
//   TCatalogFilter   (catalogfilter.h)    the category list and flag rows → the filter; counts
//   TSearches        (searches.h)         the description search and the incremental search
//   TLinks           (links.h)            addresses opened through the desktop; the catalog's age
//   TCatalogWrites   (catalogwrites.h)    "&Prepare" and Ctrl+Delete, never across a swap
//   TCatalogUpdater  (catalogupdater.h)   the update and What Is New
//   TDownloadCommands(downloadcommands.h) downloads, the Downloads window and the library
//   TNavigator       (navigator.h)        going to a file; the user's choices around a reopen
//
// Handlers carry the names of the events they serve and take the sender; each one runs
// guarded when the window calls it, so an error ends the handler with a message box and
// the program goes on.
//
// Ownership: the window owns its catalog session (and with it the four catalog tables and
// their data sources), every control and every feature; the controls hold plain pointers
// into the tables, which live as long as they do.
#pragma once

#include "browser/workpresenter.h"
#include "catalog/catalogsession.h"
#include "db/dbtypes.h"
#include "update/addresses.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class TPlaceKeeper;
class TAboutBox;
class TCatalogFilter;
class TCatalogUpdater;
class TCatalogWrites;
class TDownloadCommands;
class TFilterCounts;
class TLinks;
class TSearches;
class TFindAllWindow;
class TNavigator;
struct TFacets;
class TCatalogTables;
class TDBFieldList;
class TDBMemo;
class TDownloadQueue;
class TDownloadsWindow;
class TEnterWatcher;
class TKXVGrid2;
class TSpeedButton;
class TUpdateProgressDialog;
class TWhatsNewDialog;
class TWorkRunner;
struct TComponentFile;
struct TShownFiles;
struct TUpdateResult;

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // Builds every control, opens FILES, AUTHORS, FILESAUT and FILESCAT (in this order)
    // and runs FormCreate. Throws the engine's EDatabaseError when a table cannot be opened.
    // Without a session of its own, the window makes one for the catalog in that folder.
    explicit TForm1(const QString &catalogFolder, QWidget *parent = nullptr);
    // Shown: the window is shown as soon as its size is known, before its controls are built
    // and the catalog is opened (the program's start: the window manager maps it meanwhile).
    enum class TStart { Hidden, Shown };
    explicit TForm1(std::unique_ptr<TCatalogSession> session, QWidget *parent = nullptr,
                    TStart start = TStart::Hidden);
    ~TForm1() override;

    TCatalogSession &session() const { return *m_session; }
    TCatalogTables &tables() const { return m_session->tables(); }

    // The features the window routes to.
    TCatalogFilter &catalogFilter() const { return *m_filter; }
    TNavigator &navigator() const { return *m_navigator; }
    TSearches &searches() const { return *m_searches; }
    TLinks &links() const { return *m_links; }
    TCatalogWrites &writes() const { return *m_writes; }
    TCatalogUpdater &updater() const { return *m_updater; }
    TDownloadCommands &downloads() const { return *m_downloadCommands; }
    // The screen's text size against the 96 dots per inch the sizes are given for.
    qreal scale() const { return m_scale; }

public: // controls, named as in the window's layout
    QFrame *Panel2;
    QComboBox *combo1;
    QLabel *Label1;
    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    TKXVGrid2 *KXVGrid1;
    QPushButton *DownloadBtn;      // on the Component page, below KXVGrid1
    QPushButton *DownloadAllBtn;
    QPushButton *DownloadsBtn;
    TKXVGrid2 *KXVGrid2;
    QGroupBox *GroupBox1;
    TDBMemo *DBMemo1;
    QGroupBox *GroupBox2;
    TDBMemo *DBMemo2;
    QGroupBox *GroupBox4;
    QLineEdit *Edit1;
    TSpeedButton *firstbtn;
    TSpeedButton *priorbtn;
    TSpeedButton *nextbtn;
    TSpeedButton *lastbtn;
    QGroupBox *GroupBox3;
    QFrame *Panel3;
    QLabel *Panel3Caption;
    QLineEdit *Edit2;
    TDBFieldList *DBGrid1;
    QLabel *ShownCount;            // on the Files box's caption line: how many the filter shows

public: // menu MainMenu1
    QMenu *File1;
    QAction *GetNewORVDatabase1;
    QAction *UpdateCatalogNow1;
    QAction *WhatIsNew1;
    QAction *ORVWebSite1;
    QAction *N2;
    QAction *TamberlinWebSite1;
    QAction *N1;
    QAction *booleans1;
    QAction *N3;
    QAction *Exit1;
    QMenu *View1;
    QAction *GrowingLayout1;       // the window's extra room to the file list, memos and boxes
    QMenu *Find1;
    QAction *FindAll1;             // Ctrl+Shift+F: every match of the description search
    QMenu *Help1;
    QAction *Help2;
    QAction *About1;
    QAction *Download1;           // the window's own: Ctrl+D, and the "&Download" button
    QAction *DownloadAllShown1;   // the "Download &All Shown" button
    QAction *Downloads1;          // Ctrl+J, and the "Do&wnloads" button: the Downloads window

public: // start and stop
    void FormCreate(QObject *sender);
    // The first activation: fills the category list, says the start-up notice, checks the
    // catalog's age, gives the author grid's memo rows twelve lines. Later activations do
    // nothing.
    void FormActivate(QObject *sender);
    // What the start did with the catalog (the first start's copy of the sample, say), said
    // in a message box by the first activation before the catalog's age is checked: what
    // was set up comes before the question whether to replace it. Empty: nothing said.
    void setStartupNotice(const QString &text) { m_startupNotice = text; }
    bool activated() const { return m_activated; }
    void Exit1Click(QObject *sender);

public: // pages and focus routing
    void PageControl1Change(QObject *sender);
    void GroupBox3Enter(QObject *sender);
    void GroupBox4Enter(QObject *sender);
    void Panel3Enter(QObject *sender);

public: // catalog filter
    // Sets the filter and shows it as the window's caption; an empty filter leaves the
    // caption empty (windowTitle() is "", and the title bar shows no text).
    void ApplyFilter();
    void combo1Change(QObject *sender);
    void KXVgrid1ButtonDown(QObject *sender);

public: // searches
    void Edit1Change(QObject *sender);
    void UpdateSearchButtons();
    // The next (forward) or previous match of the search text in the descriptions.
    void FindDescription(bool forward);
    void firstbtnClick(QObject *sender);
    void priorbtnClick(QObject *sender);
    void nextbtnClick(QObject *sender);
    void lastbtnClick(QObject *sender);
    void Edit2Change(QObject *sender);

public: // links and web commands
    // Asks "Open: <address> ?" (OK/Cancel) and hands the address to the desktop shell as
    // its one argument; an address holding "@" gets the prefix "MAILTO:" first. A refusal
    // by the shell shows "Cannot open <address>!", when the shell gives its verdict: the
    // routine returns without waiting for it.
    void OpenLink(const QString &address);
    // The file-name row's button of KXVGrid1 with the file name as text: a name without
    // "://" lies in the file's ORVDir below DownloadRoot(). The row is checked while asked.
    void OpenFileLink(const QString &fileName);
    void KXVgrid2ButtonDown(QObject *sender);
    void GetNewORVDatabase1Click(QObject *sender);
    void ORVWebSite1Click(QObject *sender);
    void TamberlinWebSite1Click(QObject *sender);

public: // catalog freshness
    // The last change of FILES.DB in the alias's folder (name matched without regard to
    // case), local time; 0 when there is no such file. Throws the engine's error when the
    // alias cannot be described.
    TDateTime GetDatabaseDate();
    // Runs as step 5 of the first activation; an error it raises ends the activation.
    // A catalog more than 7 days old brings the offer of a fresh copy.
    void CheckCatalogAge();
    // The current local date-time (tests put a fixed clock in its place).
    TDateTime Now() const;

public: // the catalog update
    // Updates the catalog of the alias in place (updateCatalog, as the session's update) with
    // a progress box beside the window, which stays usable meanwhile: the user browses,
    // filters and searches the catalog in place until the new one is put there. On success
    // the tables are opened again on the new catalog (once the window's own work has ended)
    // and what is new is shown, else one line says why (or that it is up to date). The
    // address is read from the settings now. While an update runs, the command is disabled
    // (its tip says why), and Ctrl+Delete and Prepare wait for its end.
    void UpdateCatalogNow1Click(QObject *sender);
    // File › "What Is New…": the changes the last update recorded in the catalog's store,
    // in a box beside the window (one at a time); says so when none were recorded.
    void WhatIsNew1Click(QObject *sender);
    // Makes the file of that name the current file (letter case ignored), showing every file
    // first when the filter hides it. Empty when done, else why not (a file the catalog does
    // not hold, a window busy with work of its own).
    QString GoToFile(const QString &fileName);
    // When another program (or window) has put a new catalog in place of the one the tables
    // read: opens it (once the work under way has ended, when there is some), says so, and
    // returns true; the caller then does not write. Runs on each activation and before each
    // change of the catalog.
    bool ReopenIfReplaced();
    // The update under way, if any, and its box; what is new shown last: for tests.
    TWork *catalogUpdate() const;
    TUpdateProgressDialog *updateProgressDialog() const;
    TWhatsNewDialog *whatsNewDialog() const;

public: // components fetched into the library
    // The downloads the window's commands queue: the queue given (not owned; it outlives the
    // window), else one of the window's own on the library the settings name, made (and its
    // kept queue restored) on first use.
    void setDownloadQueue(TDownloadQueue *queue);
    TDownloadQueue &downloadQueue();
    // The Downloads window, made on first use: a window of its own, not a child of this one.
    TDownloadsWindow *downloadsWindow();
    bool hasDownloadsWindow() const;
    // Shows the Downloads window; activate: it takes the keyboard too.
    void ShowDownloads(bool activate);
    // The current file of Table1 as a download sees it (address as OpenFileLink builds it);
    // none when the view is empty or the file has no name.
    std::optional<TComponentFile> CurrentComponentFile() const;
    // "&Download" (Ctrl+D): queues the current file; a file the library holds as the catalog
    // describes it is fetched again only when the user says so.
    void Download1Click(QObject *sender);
    // "Download &All Shown": lists the files the filter passes (as the session's work), asks
    // with their count and total size, and queues those the library does not hold as the
    // catalog describes them.
    void DownloadAllShown1Click(QObject *sender);
    void Downloads1Click(QObject *sender);
    // Goes to the file on the Component page: among the files shown when the filter passes
    // it, else among all files (category and flag rows cleared); says so when the catalog no
    // longer has it. Shows the window when it was closed.
    void ShowFileInCatalog(const TComponentFile &file);

public: // the layout
    // The client area's size the boxes are placed for (at 96 dots per inch).
    static constexpr int kClientWidth = 622, kClientHeight = 415;
    // The growing layout (View › "Grow with the Window") or the fixed one; kept for the next
    // start, with the window's size for the growing one.
    void setGrowingLayout(bool growing);
    bool growingLayout() const { return m_growing; }

public: // Find All
    // Lists every file shown whose description holds Edit1's text, in a window beside this
    // one that follows the text and the filter.
    void FindAll1Click(QObject *sender);
    TFindAllWindow *findAllWindow() const;

public: // "&Prepare" and help
    void booleans1Click(QObject *sender);
    // Stores false in every flag of the files in the current view that is not true.
    void PrepareBooleans();
    void Help2Click(QObject *sender);
    // Opens the About box (window-modal, without waiting for it); it stays reachable through
    // aboutBox() while it is open.
    void About1Click(QObject *sender);
    TAboutBox *aboutBox() const;
    // The window's own keys (not those of its controls): F1 with any modifiers shows the
    // main help topic and sets key to 0. (Shift+F1 alone never gets here: anywhere in the
    // window it enters the "?" mode.)
    void FormKeyDown(QObject *sender, int &key, Qt::KeyboardModifiers shift);

public: // context help
    // The help context of a control: its own, or that of the nearest enclosing control
    // with one (the window's is 1). Contexts are kept in the property "helpContext".
    static int helpContextOf(const QWidget *control);
    static void setHelpContext(QWidget *control, int context);
    // A menu item's context, or that of the nearest enclosing item with one; 0 for none.
    static int helpContextOf(const QAction *item);
    // The pop-up topic of a control (F1 on it, or a click on it in the "?" mode, entered by
    // the title bar's "?" button where the window manager shows one, or by Shift+F1).
    void ShowControlHelp(const QWidget *control, const QPoint &globalPos);

protected: // QWidget
    bool event(QEvent *event) override;
    // Closing while work runs cancels it; the window closes once the work has ended.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int S(int pixels) const { return qRound(pixels * m_scale); }
    void buildControls();
    void buildMenu();
    void layoutClient();
    void connectHandlers();
    void installContextHelp();
    void showEmptyCaptionEmpty();
    void FillCategoryList();
    // Shows the session's work for this window (TWorkPresenter): its input is held back while
    // it runs, with a progress box after a moment. The update has a box of its own.
    void SessionWorkStarted(TWork *work);
    // The commands that change or replace the catalog are enabled only while the session is
    // idle.
    void SessionActivityChanged();
    // Around a reopen of the catalog (after an update, this window's or another program's):
    // what the user chose, and choosing it again where the new catalog still has it: the
    // category (by its number, else "All File Categories"), the checked flag rows (by field
    // name) and the current file (by name); the category list is filled again and the filter
    // applied.
    void RememberChoices();
    void RestoreChoices(const QString &error);

    // The counts beside the filter's choices: counted again when the filter or the files
    // change; nullptr: what was shown no longer holds.
    void RecountFilter();
    void ShowFilterCounts(const TFacets *facets);

    // The features the window routes to (children of the window).
    TCatalogFilter *m_filter = nullptr;
    TNavigator *m_navigator = nullptr;
    TFilterCounts *m_counts = nullptr;
    TSearches *m_searches = nullptr;
    TLinks *m_links = nullptr;
    TCatalogWrites *m_writes = nullptr;
    TCatalogUpdater *m_updater = nullptr;
    TDownloadCommands *m_downloadCommands = nullptr;
    QString m_lastShownCount;
    bool m_growing = false;
    TPlaceKeeper *m_placeKeeper = nullptr;   // the growing layout's size and place
    TCatalogSession::TActivity m_lastActivity = TCatalogSession::TActivity::Idle;

    qreal m_scale = 1.0;
    std::unique_ptr<TCatalogSession> m_session;
    QWidget *m_client = nullptr;
    TEnterWatcher *m_enterWatcher = nullptr;
    QObject *m_contextHelp = nullptr;   // the context-help event filter, a child of the window
    bool m_activated = false;
    QString m_startupNotice;
    QPointer<TAboutBox> m_about;
    bool m_closeAfterWork = false;
    std::unique_ptr<TFindAllWindow> m_findAll;
};
