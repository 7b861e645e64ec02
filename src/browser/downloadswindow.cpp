/*
 * Shows the download queue and the library of fetched files on two pages, and passes the buttons'
 * commands on to the queue, the library or the desktop. Queue signals keep one row per download up
 * to date; each row carries its download's id, and the item is looked up afresh whenever it is
 * needed. The library page is rebuilt as a whole from a background read, with each row carrying
 * its index into m_rows, so sorting does not disturb the link. Button states follow from the
 * chosen rows. Closing asks first when downloads are active and no other main window is left.
 */
#include "browser/downloadswindow.h"

#include "update/progresstext.h"

#include "browser/application.h"
#include "browser/desktopshell.h"
#include "catalog/catalogsession.h"
#include "db/session.h"
#include "db/store.h"
#include "grid/accessnotify.h"
#include "grid/dialogs.h"
#include "update/updateerror.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QSet>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Kept in column 0. On the queue page it is the download's id, on the library page the index into
// m_rows.
constexpr int kIdRole = Qt::UserRole;
// Set only for the size column of the library; columns without it sort by their text.
constexpr int kSortRole = Qt::UserRole + 1;   // a number to sort a column by
// Kept on the State column. It holds the plain caption of the state, not the longer text shown
// there.
constexpr int kToldRole = Qt::UserRole + 2;   // the state last said to a screen reader

// Rows that sort by a number where they have one (sizes), else by their text.
class TSortedItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // QTreeWidget calls this when it sorts. An item outside a tree has no sort column, so column 0
    // stands in.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, kSortRole), b = other.data(column, kSortRole);
        // Sizes are shown with separators, and as text "10,000" would come before "900"; the
        // numbers put 900 first.
        if (a.isValid() && b.isValid())
            return a.toLongLong() < b.toLongLong();
        // Names as the catalog orders them: letters without case first.
        if (const int c = text(column).compare(other.text(column), Qt::CaseInsensitive); c != 0)
            return c < 0;
        // Reached only by texts equal but for case, so that these too get a steady order.
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

// With an application named Abc, "Downloads" becomes "Abc - Downloads"; with no name at all it
// stays as it is.
QString windowTitleFor(const QString &what)
{
    const QString name = QApplication::applicationDisplayName().isEmpty() ? QApplication::applicationName()
                                                                           : QApplication::applicationDisplayName();
    return name.isEmpty() ? what : name + QStringLiteral(" - ") + what;
}

// Both pages use the same kind of list: flat, chosen by whole rows, and with several rows at a
// time.
QTreeWidget *makeList(QWidget *parent, const QStringList &columns)
{
    auto *list = new QTreeWidget(parent);
    list->setColumnCount(int(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    // Lets the view take one row's height for all of them, which keeps long lists fast; it holds
    // as long as each row is a single line of text.
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->header()->setStretchLastSection(true);
    return list;
}

} // namespace

QString downloadedText(qint64 received, qint64 total)
{
    return progresstext::count(received, total, progresstext::TUnit::Bytes);
}

// tellState() compares these captions to see whether a state has changed, so two states with the
// same caption would pass for one and the change between them would go unsaid.
QString downloadStateText(TDownloadQueue::TState state)
{
    using S = TDownloadQueue::TState;
    // Has no default branch, so that a compiler can warn when a new state has no caption here.
    switch (state) {
    case S::Queued: return QStringLiteral("Waiting");
    case S::Running: return QStringLiteral("Downloading");
    case S::Paused: return QStringLiteral("Paused");
    case S::Failed: return QStringLiteral("Failed");
    case S::Done: return QStringLiteral("Done");
    case S::Pausing: return QStringLiteral("Pausing…");
    case S::Cancelling: return QStringLiteral("Cancelling…");
    }
    return QString();
}

// ---------------------------------------------------------------- building

TDownloadsWindow::TDownloadsWindow(TDownloadQueue *queue, TCatalogSession *session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_queue(queue), m_session(session), m_runner(new TWorkRunner(this))
{
    setWindowTitle(windowTitleFor(QStringLiteral("Downloads")));
    // Comes before the connections and the loop below, which already fill rows in the list it
    // creates.
    buildControls();
    connect(m_queue, &TDownloadQueue::itemAdded, this, &TDownloadsWindow::itemAdded);
    connect(m_queue, &TDownloadQueue::itemChanged, this, &TDownloadsWindow::itemChanged);
    connect(m_queue, &TDownloadQueue::itemsChanged, this, &TDownloadsWindow::itemsChanged);
    connect(m_queue, &TDownloadQueue::itemRemoved, this, &TDownloadsWindow::itemRemoved);
    connect(m_queue, &TDownloadQueue::libraryChanged, this, guarded([this] { refreshLibrary(); }));
    // Without a session the library is still listed, just not compared with a catalog.
    if (session)
        connect(session, &TCatalogSession::reopened, this, guarded([this] { refreshLibrary(); }));
    // Downloads already in the queue, such as those restored from an earlier run, sent their
    // signal before this window existed; they get their rows here.
    for (const TDownloadQueue::TItem &item : m_queue->items())
        itemAdded(item.id);
    updateQueueButtons();
    // Measured in the font's own units, about 150 characters by 26 lines, so it grows with the
    // font.
    resize(fontMetrics().averageCharWidth() * 150, fontMetrics().height() * 26);
}

// Creates the widgets page by page, then sets the names for screen readers, the tab order and the
// connections. The click handlers rely on every control being there.
void TDownloadsWindow::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    layout->addWidget(Pages);

    // The queue.
    QueuePage = new QWidget;
    auto *queueLayout = new QVBoxLayout(QueuePage);
    QueueList = makeList(QueuePage, {QStringLiteral("File"), QStringLiteral("State"), QStringLiteral("Received"),
                                     QStringLiteral("Rate"), QStringLiteral("Time Left")});
    QueueList->setColumnWidth(qcFile, fontMetrics().averageCharWidth() * 30);
    QueueList->setColumnWidth(qcState, fontMetrics().averageCharWidth() * 28);
    QueueList->setColumnWidth(qcReceived, fontMetrics().averageCharWidth() * 22);
    QueueList->setAccessibleName(QStringLiteral("Download queue"));
    QueueList->setAccessibleDescription(
        QStringLiteral("The downloads, one per row: the file, its state, the bytes received of its size, the rate and "
                       "the time left. Up and Down choose one, Shift and Ctrl more; the buttons below act on those "
                       "chosen."));
    queueLayout->addWidget(QueueList);
    auto *queueButtons = new QHBoxLayout;
    PauseBtn = new QPushButton(QStringLiteral("&Pause"), QueuePage);
    ResumeBtn = new QPushButton(QStringLiteral("&Resume"), QueuePage);
    CancelBtn = new QPushButton(QStringLiteral("&Cancel"), QueuePage);
    RetryBtn = new QPushButton(QStringLiteral("Re&try"), QueuePage);
    QueueFolderBtn = new QPushButton(QStringLiteral("Show in F&older"), QueuePage);
    ClearBtn = new QPushButton(QStringLiteral("Clear F&inished"), QueuePage);
    for (QPushButton *b : {PauseBtn, ResumeBtn, CancelBtn, RetryBtn, QueueFolderBtn, ClearBtn})
        queueButtons->addWidget(b);
    queueButtons->addStretch();
    queueLayout->addLayout(queueButtons);
    Pages->addTab(QueuePage, QStringLiteral("&Queue"));

    // The library.
    LibraryPage = new QWidget;
    auto *libraryLayout = new QVBoxLayout(LibraryPage);
    LibraryList = makeList(LibraryPage, {QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Date"),
                                         QStringLiteral("Size"), QStringLiteral("Folder"), QStringLiteral("SHA-256"),
                                         QStringLiteral("Status")});
    // Sorted by name at first; a click on a heading changes that, and later rebuilds keep the
    // user's choice.
    LibraryList->setSortingEnabled(true);
    LibraryList->sortByColumn(lcName, Qt::AscendingOrder);
    LibraryList->setColumnWidth(lcName, fontMetrics().averageCharWidth() * 24);
    LibraryList->setColumnWidth(lcFolder, fontMetrics().averageCharWidth() * 30);
    LibraryList->setColumnWidth(lcChecksum, fontMetrics().averageCharWidth() * 20);
    LibraryList->setAccessibleName(QStringLiteral("Library"));
    LibraryList->setAccessibleDescription(
        QStringLiteral("The components fetched, one per row: the catalog's name, version, date and size, the folder, "
                       "the SHA-256 checksum, and whether the catalog now has another version. A click on a heading "
                       "sorts by it. Enter shows the file in the catalog."));
    libraryLayout->addWidget(LibraryList);
    LibrarySummary = new QLabel(LibraryPage);
    // Folder names appear in this text; without this, QLabel might take one that looks like markup
    // for rich text.
    LibrarySummary->setTextFormat(Qt::PlainText);
    libraryLayout->addWidget(LibrarySummary);
    auto *libraryButtons = new QHBoxLayout;
    ShowInCatalogBtn = new QPushButton(QStringLiteral("Show in C&atalog"), LibraryPage);
    LibraryFolderBtn = new QPushButton(QStringLiteral("Show in Fol&der"), LibraryPage);
    RemoveBtn = new QPushButton(QStringLiteral("Re&move"), LibraryPage);
    FetchUpdatesBtn = new QPushButton(QStringLiteral("Fetch &Updates"), LibraryPage);
    for (QPushButton *b : {ShowInCatalogBtn, LibraryFolderBtn, RemoveBtn, FetchUpdatesBtn})
        libraryButtons->addWidget(b);
    libraryButtons->addStretch();
    libraryLayout->addLayout(libraryButtons);
    Pages->addTab(LibraryPage, QStringLiteral("&Library"));

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    CloseBtn = new QPushButton(QStringLiteral("Clo&se"), this);
    bottom->addWidget(CloseBtn);
    layout->addLayout(bottom);

    // Screen readers hear the page and the buttons by their captions (without "&").
    Pages->setAccessibleName(QStringLiteral("Downloads pages"));
    QueuePage->setAccessibleName(QStringLiteral("Queue"));
    LibraryPage->setAccessibleName(QStringLiteral("Library"));
    // Its text is its name, which a screen reader reads; what it is, its description.
    LibrarySummary->setAccessibleDescription(QStringLiteral("Library summary"));
    setAccessibleName(QStringLiteral("Downloads"));

    // One chain through both pages: the queue, its buttons, the library, its buttons, Close. Qt
    // passes over the controls of the page that is hidden, so Tab goes from the visible page's
    // last button to Close.
    QWidget::setTabOrder(QueueList, PauseBtn);
    QWidget::setTabOrder(PauseBtn, ResumeBtn);
    QWidget::setTabOrder(ResumeBtn, CancelBtn);
    QWidget::setTabOrder(CancelBtn, RetryBtn);
    QWidget::setTabOrder(RetryBtn, QueueFolderBtn);
    QWidget::setTabOrder(QueueFolderBtn, ClearBtn);
    QWidget::setTabOrder(ClearBtn, LibraryList);
    QWidget::setTabOrder(LibraryList, ShowInCatalogBtn);
    QWidget::setTabOrder(ShowInCatalogBtn, LibraryFolderBtn);
    QWidget::setTabOrder(LibraryFolderBtn, RemoveBtn);
    QWidget::setTabOrder(RemoveBtn, FetchUpdatesBtn);
    QWidget::setTabOrder(FetchUpdatesBtn, CloseBtn);

    connect(PauseBtn, &QPushButton::clicked, this, guarded([this] { PauseClick(); }));
    connect(ResumeBtn, &QPushButton::clicked, this, guarded([this] { ResumeClick(); }));
    connect(CancelBtn, &QPushButton::clicked, this, guarded([this] { CancelClick(); }));
    connect(RetryBtn, &QPushButton::clicked, this, guarded([this] { RetryClick(); }));
    connect(QueueFolderBtn, &QPushButton::clicked, this, guarded([this] { ShowQueueFolderClick(); }));
    connect(ClearBtn, &QPushButton::clicked, this, guarded([this] { ClearFinishedClick(); }));
    connect(ShowInCatalogBtn, &QPushButton::clicked, this, guarded([this] { ShowInCatalogClick(); }));
    connect(LibraryFolderBtn, &QPushButton::clicked, this, guarded([this] { ShowLibraryFolderClick(); }));
    connect(RemoveBtn, &QPushButton::clicked, this, guarded([this] { RemoveClick(); }));
    connect(FetchUpdatesBtn, &QPushButton::clicked, this, guarded([this] { FetchUpdatesClick(); }));
    // Goes through closeEvent() like the title bar's close button, so the question about active
    // downloads is asked either way.
    connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);
    connect(QueueList, &QTreeWidget::itemSelectionChanged, this, &TDownloadsWindow::updateQueueButtons);
    connect(LibraryList, &QTreeWidget::itemSelectionChanged, this, &TDownloadsWindow::updateLibraryButtons);
    // The activated row itself is not passed on; the handler works on the first chosen row, as the
    // button does.
    connect(LibraryList, &QTreeWidget::itemActivated, this, guarded([this] { ShowInCatalogClick(); }));
}

void TDownloadsWindow::showQueue()
{
    Pages->setCurrentWidget(QueuePage);
}

void TDownloadsWindow::showLibrary()
{
    Pages->setCurrentWidget(LibraryPage);
}

void TDownloadsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor does not read the library, so a window never shown costs no read; each show
    // brings the list up to date.
    runGuarded([this] { refreshLibrary(); });
}

// ---------------------------------------------------------------- the queue

QTreeWidgetItem *TDownloadsWindow::rowOf(qint64 id) const
{
    // Gives nullptr for an id without a row, which callers check for.
    return m_queueRows.value(id);
}

// Writes every cell from the item, so it can be repeated at any time. It says nothing to screen
// readers; that is left to tellState().
void TDownloadsWindow::fillRow(QTreeWidgetItem *row, const TDownloadQueue::TItem &item)
{
    using S = TDownloadQueue::TState;
    row->setText(qcFile, item.file.displayName());
    // The tip is the source address until the download has a path in the library, then the full
    // path of the file.
    row->setToolTip(qcFile, item.path.isEmpty() ? item.file.address
                                                : m_queue->library().absolutePath(item.path));
    QString state = downloadStateText(item.state);
    // A running download shows its stage instead of "Downloading", unless the stage only says the
    // same in more words. A stage "Checking" with the note "slow" would read "Checking (slow)".
    if (item.state == S::Running && !item.stage.isEmpty() && !item.stage.startsWith(QLatin1String("Downloading")))
        state = item.stage;
    if (item.state == S::Running && !item.note.isEmpty())
        state += QStringLiteral(" (%1)").arg(item.note);
    // The reason follows the caption, as in "Failed: disk full", and is in the tip as well, where
    // a narrow column does not cut it off.
    if (item.state == S::Failed && !item.error.isEmpty())
        state += QStringLiteral(": ") + item.error;
    row->setText(qcState, state);
    row->setToolTip(qcState, state);
    row->setText(qcReceived, downloadedText(item.received, item.total));
    // While the server says nothing, its last figures tell nothing either.
    const QString none = QStringLiteral("—");
    // Three cases: a dash while waiting for the server, the rate while running, and nothing in any
    // other state.
    row->setText(qcRate, item.waiting() ? none : item.state == S::Running ? progresstext::rate(item.rate) : QString());
    row->setText(qcTimeLeft, item.waiting() ? none : progresstext::timeLeft(item.secondsLeft()));
}

void TDownloadsWindow::tellState(QTreeWidgetItem *row, const TDownloadQueue::TItem &item)
{
    // What a sighted user sees change in the State column, said: downloading, done, failed
    // and why.
    const QString said = row->data(qcState, kToldRole).toString();
    const QString now = downloadStateText(item.state);
    // Progress, stage and note change often while the state stays "Downloading"; they end here, so
    // each change of state is said once.
    if (said == now)
        return;
    // Noted before anything is said, so the same state is not announced again by the next change.
    row->setData(qcState, kToldRole, now);
    if (said.isEmpty())
        return;   // just queued: the command that queued it says so
    announce(QueueList, item.state == TDownloadQueue::TState::Failed && !item.error.isEmpty()
                            ? QStringLiteral("%1 failed: %2").arg(item.file.displayName(), item.error)
                            : QStringLiteral("%1: %2").arg(item.file.displayName(), now));
}

void TDownloadsWindow::itemAdded(qint64 id)
{
    const TDownloadQueue::TItem *item = m_queue->item(id);
    // The item may have left the queue before this call, and an id that has a row already must not
    // get a second one, since the map holds only one row per id.
    if (!item || rowOf(id))
        return;
    // Appended at the end: the queue list is not sorted, so rows stand in the order they were
    // added.
    auto *row = new QTreeWidgetItem(QueueList);
    row->setData(0, kIdRole, id);
    m_queueRows.insert(id, row);
    fillRow(row, *item);
    // The starting state counts as told, so the first announcement is for the first change after
    // it: a row added as "Waiting" is heard when it turns to "Downloading".
    row->setData(qcState, kToldRole, downloadStateText(item->state));
    // A row to act on from the keyboard at once: the buttons work on the chosen ones (and
    // follow the choice). A row not chosen changes none of them: a new download is never
    // done.
    if (!QueueList->currentItem())
        QueueList->setCurrentItem(row);
}

// Handles one change in full: the cells, the announcement and, where they may be affected, the
// buttons.
void TDownloadsWindow::itemChanged(qint64 id)
{
    const TDownloadQueue::TItem *item = m_queue->item(id);
    QTreeWidgetItem *row = rowOf(id);
    if (!item || !row)
        return;
    fillRow(row, *item);
    tellState(row, *item);
    // What the buttons do depends on the chosen rows, and Clear Finished on the done ones.
    if (row->isSelected() || item->state == TDownloadQueue::TState::Done)
        queueButtonsDue();
}

void TDownloadsWindow::itemsChanged(const QList<qint64> &ids)
{
    // The list finds a changed row by walking from the one it found last: rows filled far
    // apart (the items of a command are in the queue's order, the rows may not be) make each
    // fill a walk of the list. Many are filled in the rows' order instead, one walk in all.
    constexpr qsizetype kFewChanges = 64;
    // Up to 64 changes go one by one and are each announced. From 65 on, the rows are filled in a
    // single pass without announcements.
    if (ids.size() <= kFewChanges) {
        for (qint64 id : ids)
            itemChanged(id);
        return;
    }
    // A set, because every row of the list is checked against it; searching the plain list each
    // time would multiply the two lengths.
    const QSet<qint64> changed(ids.begin(), ids.end());
    for (int i = 0; i < QueueList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = QueueList->topLevelItem(i);
        const qint64 id = row->data(0, kIdRole).toLongLong();
        if (!changed.contains(id))
            continue;
        if (const TDownloadQueue::TItem *item = m_queue->item(id)) {
            fillRow(row, *item);
            // Marked as told though nothing was said; otherwise the next progress signal of each
            // row would announce this old change late.
            row->setData(qcState, kToldRole, downloadStateText(item->state));
        }
    }
    // Asked for without checking which rows are chosen, since the request costs one update at
    // most.
    queueButtonsDue();
}

// Makes the rows of the given downloads the whole selection and brings the first into view. Ids
// without a row are skipped; if none has one, the selection ends up empty.
void TDownloadsWindow::choose(const QList<qint64> &ids)
{
    showQueue();
    QueueList->clearSelection();
    QTreeWidgetItem *first = nullptr;
    for (qint64 id : ids)
        if (QTreeWidgetItem *row = rowOf(id)) {
            row->setSelected(true);
            if (!first)
                first = row;
        }
    // Making a row current normally chooses it alone, which would undo the selection just made;
    // NoUpdate moves only the current row.
    if (first) {
        // The row read out is the first of those the buttons act on.
        QueueList->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        QueueList->scrollToItem(first);
    }
    // Done at once rather than queued, so the buttons fit the new selection when this returns.
    updateQueueButtons();
}

void TDownloadsWindow::itemRemoved(qint64 id)
{
    // Deleting the item also takes its row out of the list. An unknown id gives nullptr, and
    // deleting that does nothing.
    delete m_queueRows.take(id);
    queueButtonsDue();
}

// The flag's old value decides: if 100 rows change at once, the first call finds false and queues
// an update, and the other 99 find true and leave it at that. The update runs once control is back
// in the event loop.
void TDownloadsWindow::queueButtonsDue()
{
    // Once for many rows that change or go at once (Pause or Clear Finished of a long list).
    if (!std::exchange(m_queueButtonsDue, true))
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before the update, so that a change arriving during it can queue another
            // one.
            m_queueButtonsDue = false;
            updateQueueButtons();
        }, Qt::QueuedConnection);
}

// Walks the list from top to bottom, so the ids come in the order of the rows, whatever order they
// were chosen in.
QList<qint64> TDownloadsWindow::chosenDownloads() const
{
    QList<qint64> ids;
    for (int i = 0; i < QueueList->topLevelItemCount(); ++i)
        if (QueueList->topLevelItem(i)->isSelected())
            ids << QueueList->topLevelItem(i)->data(0, kIdRole).toLongLong();
    return ids;
}

void TDownloadsWindow::updateQueueButtons()
{
    using S = TDownloadQueue::TState;
    // A button is enabled when at least one chosen download can use it: with one running and one
    // failed, Pause, Retry and Cancel are all on.
    bool pause = false, resume = false, cancel = false, retry = false, folder = false;
    for (qint64 id : chosenDownloads()) {
        const TDownloadQueue::TItem *item = m_queue->item(id);
        if (!item)
            continue;
        pause |= item->state == S::Running || item->state == S::Queued;
        // A download still on its way to a pause can be resumed too; resumeChosen() makes the same
        // exception.
        resume |= item->state == S::Paused || item->state == S::Pausing;
        retry |= item->state == S::Failed;
        // Paused and failed downloads can be cancelled as well; only finished ones and those
        // already being cancelled cannot.
        cancel |= item->state != S::Done && item->state != S::Cancelling;
        folder |= !item->path.isEmpty();
    }
    PauseBtn->setEnabled(pause);
    ResumeBtn->setEnabled(resume);
    RetryBtn->setEnabled(retry);
    CancelBtn->setEnabled(cancel);
    QueueFolderBtn->setEnabled(folder);
    // Depends on the whole queue, not on the chosen rows, which is why itemChanged() also asks for
    // an update when any download is done.
    ClearBtn->setEnabled(m_queue->count(S::Done) > 0);
}

void TDownloadsWindow::PauseClick()
{
    // Hands over all chosen ids whatever their state, while Resume and Retry pick theirs in
    // resumeChosen().
    m_queue->pause(chosenDownloads());
}

void TDownloadsWindow::ResumeClick()
{
    resumeChosen(TDownloadQueue::TState::Paused);
}

void TDownloadsWindow::RetryClick()
{
    resumeChosen(TDownloadQueue::TState::Failed);
}

// Resume and Retry both end in the queue's resume() but take different rows. With a paused, a
// pausing and a failed download chosen, Resume takes the first two and Retry the third.
void TDownloadsWindow::resumeChosen(TDownloadQueue::TState state)
{
    QList<qint64> ids;
    for (qint64 id : chosenDownloads())
        if (const auto *item = m_queue->item(id);
            item && (item->state == state || (state == TDownloadQueue::TState::Paused && item->state == TDownloadQueue::TState::Pausing)))
            ids << id;
    m_queue->resume(ids);
}

void TDownloadsWindow::CancelClick()
{
    // Taken before the question, so what is cancelled is what was chosen then, even if downloads
    // move on while the box is open.
    const QList<qint64> ids = chosenDownloads();
    if (ids.isEmpty())
        return;
    const QString question = ids.size() == 1
                                 ? QStringLiteral("Cancel the download of %1? What it fetched so far is deleted.")
                                       .arg(m_queue->item(ids.first())->file.displayName())
                                 : QStringLiteral("Cancel the %1 downloads chosen? What they fetched so far is deleted.")
                                       .arg(ids.size());
    if (!dialogs::confirm(this, question))
        return;
    m_queue->cancel(ids);
}

void TDownloadsWindow::ClearFinishedClick()
{
    m_queue->clearFinished();
}

void TDownloadsWindow::ShowQueueFolderClick()
{
    // Opens one folder only, that of the first chosen download with a path; one not yet given a
    // path is passed over.
    for (qint64 id : chosenDownloads())
        if (const auto *item = m_queue->item(id); item && !item->path.isEmpty()) {
            openFolder(QFileInfo(m_queue->library().absolutePath(item->path)).path());
            return;
        }
}

void TDownloadsWindow::openFolder(const QString &folder)
{
    // The folder may have been deleted or never made; creating it gives the desktop something to
    // open.
    QDir().mkpath(folder);
    desktopShell().open(QUrl::fromLocalFile(folder).toString(), [window = QPointer<TDownloadsWindow>(this), folder](int code) {
        if (code <= 32 && window)
            dialogs::showMessage(window, QStringLiteral("Cannot open ") + folder + QStringLiteral("!"));
    });
}

// ---------------------------------------------------------------- the library

void TDownloadsWindow::refreshLibrary()
{
    // Every fetched file, against the catalog the window has open (while it is being opened
    // again, nothing is said): read beside the window on connections of the work's own. A
    // refresh asked for meanwhile follows the one under way.
    if (m_reading) {
        // However many requests come during a read, they lead to one more read after it.
        m_readAgain = true;
        return;
    }
    // Folder and catalog are settled here as plain strings, so the worker does not touch the queue
    // or the session.
    const QString folder = m_queue->library().folder();
    // Empty without a session or with its tables closed; the read then lists the files without
    // comparing them.
    const QString catalog = m_session && m_session->tables().isOpen() ? m_session->tables().database()->store()->path()
                                                                       : QString();
    // The worker fills this and the finished handler shows it; the shared pointer keeps it alive
    // between the two.
    auto read = std::make_shared<TLibraryRead>();
    m_reading = m_runner->start(QStringLiteral("library"), [folder, catalog, read](TWorkControl &) {
        TLibrary library(folder);
        read->entries = library.entries();
        if (!catalog.isEmpty()) {
            read->compared = true;
            // Gives one status per entry in the same order, which showLibraryRead() relies on when
            // it pairs them by index. The store opened here lasts until the comparison has
            // returned.
            read->states = TLibrary::compare(read->entries, TStore::openForReading(catalog).get());
        }
    });
    // Keeps its own pointer to the work, because the member is cleared first and the outcome is
    // still needed after that.
    connect(m_reading, &TWork::finished, this, [this, read, work = m_reading.data()] {
        // Has to come before the repeated refresh below, which would otherwise find a read under
        // way and only set the flag again.
        m_reading = nullptr;
        if (work->outcome() == TWork::TOutcome::Done)
            showLibraryRead(*read);
        else {
            // After a failed read the rows from the last good one stay, and the summary shows the
            // error instead of the count.
            LibrarySummary->setText(work->errorLine());
            updateLibraryButtons();
        }
        // The flag is reset before the new read starts, so requests made during that one are noted
        // afresh.
        if (std::exchange(m_readAgain, false))
            refreshLibrary();
    });
    // A small library is there before the window shows anything else.
    m_reading->settle(std::chrono::milliseconds(30));
}

// Rebuilds the page from a finished read: remembers the selection, empties and refills the rows,
// then restores the selection, the current row, the summary and the buttons.
void TDownloadsWindow::showLibraryRead(const TLibraryRead &read)
{
    // Must come before m_rows is cleared, since the chosen entries are looked up there.
    const QList<TLibraryEntry> chosenBefore = chosenEntries();
    m_rows.clear();
    // Off while filling: with sorting on, a row could move each time its text in the sorted column
    // is set.
    LibraryList->setSortingEnabled(false);
    LibraryList->clear();
    const QList<TLibraryEntry> &entries = read.entries;
    const QList<TLibraryStatus> &states = read.states;
    const bool compared = read.compared;
    int updates = 0;
    const QLocale english(QLocale::English);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TLibraryEntry &e = entries[i];
        // Without a comparison there are no states to index, so each row gets an empty status.
        const TLibraryStatus status = compared ? states[i] : TLibraryStatus{};
        m_rows.append({e, status});
        auto *row = new TSortedItem(LibraryList);
        // The position in m_rows, valid until the next rebuild. It stays right when sorting moves
        // the row.
        row->setData(0, kIdRole, int(i));
        row->setText(lcName, e.file.displayName());
        row->setText(lcVersion, e.file.version.trimmed());
        // Year, month, day in this form sort by time even as text, so the column needs no number
        // of its own.
        row->setText(lcDate, e.file.date.toString(Qt::ISODate));
        row->setText(lcSize, english.toString(e.bytes));
        // The plain number behind the formatted text, used by TSortedItem: 10000 for the "10,000"
        // shown.
        row->setData(lcSize, kSortRole, e.bytes);
        row->setTextAlignment(lcSize, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(lcFolder, QDir::toNativeSeparators(QFileInfo(m_queue->library().absolutePath(e.path)).path()));
        row->setText(lcChecksum, QString::fromLatin1(e.sha256));
        row->setToolTip(lcChecksum, QString::fromLatin1(e.sha256));
        QString text = status.text();
        if (status.state == TLibraryStatus::TState::UpdateAvailable) {
            ++updates;
            // Names what differs after the status, for example "(version, size)".
            text += QStringLiteral(" (%1)").arg(status.differences.join(QStringLiteral(", ")));
        }
        // Looks at the disk itself, since an entry can outlast its file. The remark is added to a
        // status already there, or stands alone.
        if (!QFileInfo::exists(m_queue->library().absolutePath(e.path)))
            text = text.isEmpty() ? QStringLiteral("File missing") : text + QStringLiteral("; file missing");
        row->setText(lcStatus, text);
        row->setToolTip(lcStatus, text);
        // Chosen rows are found again by path, because the index of an entry can change from one
        // read to the next.
        for (const TLibraryEntry &c : chosenBefore)
            if (c.path == e.path)
                row->setSelected(true);
    }
    // Sorts the finished rows once, by the column and direction the heading shows.
    LibraryList->setSortingEnabled(true);
    // The row a screen reader reads out (the current one) is the row the buttons act on (a
    // chosen one): rebuilt, the list has them together again.
    if (const QList<QTreeWidgetItem *> chosen = LibraryList->selectedItems(); !chosen.isEmpty())
        LibraryList->setCurrentItem(chosen.first(), 0, QItemSelectionModel::NoUpdate);
    else if (LibraryList->topLevelItemCount() > 0)
        LibraryList->setCurrentItem(LibraryList->topLevelItem(0));   // for the keyboard, as on the queue
    const QString folder = QDir::toNativeSeparators(m_queue->library().folder());
    const QString held = entries.size() == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(entries.size());
    // Three forms: nothing fetched yet, only the count, or the count with updates, as in "12 files
    // in /lib; 3 with an update available."
    LibrarySummary->setText(entries.isEmpty() ? QStringLiteral("Nothing has been fetched into %1 yet.").arg(folder)
                            : updates == 0    ? QStringLiteral("%1 in %2.").arg(held, folder)
                                              : QStringLiteral("%1 in %2; %3 with an update available.")
                                                    .arg(held, folder)
                                                    .arg(updates));
    // Set here and not in updateLibraryButtons(), because the button fetches every update,
    // whichever rows are chosen.
    FetchUpdatesBtn->setEnabled(updates > 0);
    updateLibraryButtons();
}

QList<TLibraryEntry> TDownloadsWindow::chosenEntries() const
{
    QList<TLibraryEntry> out;
    for (int i = 0; i < LibraryList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = LibraryList->topLevelItem(i);
        // After sorting, the row's place in the list says nothing about its entry; the stored
        // index does.
        const int index = row->data(0, kIdRole).toInt();
        // An index without an entry is skipped. This matters while the page is rebuilt, when
        // m_rows is emptied before the list is.
        if (row->isSelected() && index >= 0 && index < m_rows.size())
            out << m_rows[index].first;
    }
    return out;
}

void TDownloadsWindow::updateLibraryButtons()
{
    const bool chosen = !chosenEntries().isEmpty();
    ShowInCatalogBtn->setEnabled(chosen);
    LibraryFolderBtn->setEnabled(chosen);
    RemoveBtn->setEnabled(chosen);
}

void TDownloadsWindow::ShowInCatalogClick()
{
    const QList<TLibraryEntry> chosen = chosenEntries();
    // With several chosen, the topmost in the current sorting is the one shown.
    if (!chosen.isEmpty())
        emit showInCatalog(chosen.first());
}

void TDownloadsWindow::ShowLibraryFolderClick()
{
    const QList<TLibraryEntry> chosen = chosenEntries();
    if (!chosen.isEmpty())
        openFolder(QFileInfo(m_queue->library().absolutePath(chosen.first().path)).path());
}

void TDownloadsWindow::RemoveClick()
{
    // Copies of the entries, so the refresh that follows can rebuild m_rows without affecting the
    // loop below.
    const QList<TLibraryEntry> chosen = chosenEntries();
    if (chosen.isEmpty())
        return;
    const QString question = chosen.size() == 1
                                 ? QStringLiteral("Remove %1 from the library? Its file is deleted.")
                                       .arg(chosen.first().file.displayName())
                                 : QStringLiteral("Remove the %1 files chosen from the library? Their files are deleted.")
                                       .arg(chosen.size());
    if (!dialogs::confirm(this, question))
        return;
    // Refreshed whatever happens: some may be gone when one fails.
    const auto refresh = qScopeGuard([this] { refreshLibrary(); });
    // Stops at the first file that cannot be removed; the ones before it are gone by then, and the
    // refresh shows that.
    for (const TLibraryEntry &e : chosen)
        m_queue->library().remove(e.path);
}

// Works on all rows with an update, not on the chosen ones.
void TDownloadsWindow::FetchUpdatesClick()
{
    QList<TComponentFile> files;
    for (const auto &[entry, status] : std::as_const(m_rows))
        if (status.state == TLibraryStatus::TState::UpdateAvailable)
            files << status.now;
    if (files.isEmpty()) {
        dialogs::showMessage(this, QStringLiteral("No fetched file has an update in the catalog."));
        return;
    }
    m_queue->enqueue(files);
    // Turns to the queue page, where the new downloads appear.
    showQueue();
}

// ---------------------------------------------------------------- closing

bool TDownloadsWindow::isLastWindow() const
{
    // Counts only visible, parentless windows of the plain window type; dialogs, menus and hidden
    // windows do not keep the program's downloads company. A minimized window still counts as
    // visible.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isWindow() && w->windowType() == Qt::Window && !w->parentWidget())
            return false;
    return true;
}

// The question is asked only when the queue is active and this is the last window. A yes pauses
// the downloads and closes; a no keeps the window open and the downloads running.
void TDownloadsWindow::closeEvent(QCloseEvent *event)
{
    // With the main window open the downloads go on while this window is away.
    if (!m_queue->isActive() || !isLastWindow()) {
        QWidget::closeEvent(event);
        return;
    }
    const int under = m_queue->runningCount() + m_queue->count(TDownloadQueue::TState::Queued);
    const QString question =
        under == 1 ? QStringLiteral("Stop the download under way? What it fetched so far is kept, and it can be resumed later.")
                   : QStringLiteral("Stop the %1 downloads under way? What they fetched so far is kept, and they can be "
                                    "resumed later.")
                         .arg(under);
    if (!dialogs::confirm(this, question)) {
        // Refusing the event is what keeps the window open.
        event->ignore();
        return;
    }
    // Paused rather than cancelled, so what was fetched is kept, as the question promises.
    m_queue->pauseAll();
    QWidget::closeEvent(event);
}
