/*
 * Shows the differences between two catalogs as three sortable, searchable lists, with the details
 * of the current row beneath them. A list's model holds just row ids in display order and reads a
 * row's text from the change store when it is first wanted. Queries that yield ids run as work on
 * the dialog's runner, and each opens the store anew by its path. Orders and searches carry rising
 * numbers, so a late answer to an old question is dropped. Rows are first asked for when the box
 * is shown. Resets remember the current change's id, so that the list can return to it.
 */
#include "browser/whatsnewdialog.h"

#include "db/work.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>

namespace {

// With the application name ORVBrow2 and no display name of its own, "What Is New" becomes
// "ORVBrow2 - What Is New".
QString dialogTitle(const QString &what)
{
    const QString name = QApplication::applicationDisplayName().isEmpty() ? QApplication::applicationName()
                                                                           : QApplication::applicationDisplayName();
    return name.isEmpty() ? what : name + QStringLiteral(" - ") + what;
}

// Both arrays are indexed by the number that is cast to TList in the constructor, so their order
// has to follow that enumeration.
const char *const kPageTitles[] = {"Added", "Removed", "Changed"};
const char *const kListNames[] = {"Files added", "Files removed", "Files changed"};

// Whatever is neither Added nor Removed counts as Changed.
TChangeKind kindOf(TWhatsNewDialog::TList which)
{
    return which == TWhatsNewDialog::TList::Added     ? TChangeKind::Added
           : which == TWhatsNewDialog::TList::Removed ? TChangeKind::Removed
                                                      : TChangeKind::Changed;
}

// Stands in for an empty field value, so that a change from nothing to "New" reads "(blank) → New"
// and not as an arrow with nothing before it.
QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(blank)") : value;
}

} // namespace

// ---------------------------------------------------------------- the model

TWhatsNewModel::TWhatsNewModel(std::shared_ptr<const TWhatsNew> source, TChangeKind kind, QObject *parent)
    : QAbstractTableModel(parent), m_source(std::move(source)), m_kind(kind)
{
}

// Uses a reset, not a reorder, as there are no rows worth keeping in place. The work is handed
// back so that showEvent can give it a moment to end; it is null when the rows were read at once.
TWork *TWhatsNewModel::fill()
{
    return find(false);
}

// Asks for the ids that fit the present text, order and direction. With keepRows the same rows are
// expected in another order and the view's current row moves along; without it the whole content
// is replaced.
TWork *TWhatsNewModel::find(bool keepRows)
{
    // Two quick clicks on headings take, say, the numbers 4 and 5. When the ids for 4 arrive,
    // m_sortAsked is already 5 and they are dropped, whichever of the two queries ends first.
    const quint64 asked = ++m_sortAsked;
    const auto apply = [keepRows](TWhatsNewModel *model, QList<qint64> ids) {
        if (keepRows)
            model->reorder(std::move(ids));
        else
            model->reset(std::move(ids));
    };
    // With no finder set, the query runs here on the calling thread and the rows are in place on
    // return.
    if (!m_finder) {
        m_sortDone = asked;
        apply(this, m_source->find(m_kind, m_text, m_order, m_direction));
        return nullptr;
    }
    // The answer may come after the model is gone, hence the guarded pointer in place of a bare
    // this.
    return m_finder(m_kind, m_text, m_order, m_direction,
                    [self = QPointer<TWhatsNewModel>(this), asked, apply](QList<qint64> ids) {
                        // A later order or search asked meanwhile wins over this one.
                        if (!self || asked != self->m_sortAsked)
                            return;
                        self->m_sortDone = asked;
                        apply(self, std::move(ids));
                    });
}

// A reset makes the view forget its current row and selection. The dialog listens to
// modelAboutToBeReset to note the current id while m_ids still holds the old rows.
void TWhatsNewModel::reset(QList<qint64> ids)
{
    beginResetModel();
    m_ids = std::move(ids);
    endResetModel();
}

// Takes the ids a search found, together with the order and direction that search was started
// with.
void TWhatsNewModel::setFound(const QString &text, TWhatsNew::TColumn order, Qt::SortOrder direction,
                              QList<qint64> ids)
{
    m_text = text;
    // The ids are sorted as asked when the search began. If a heading was clicked since, they are
    // in the wrong order, so the query is made again with the new text, which is why m_text is set
    // first.
    if (order != m_order || direction != m_direction) {
        find(false);   // sorted otherwise meanwhile
        return;
    }
    // An order asked meanwhile is void now: it was for the old text.
    m_sortDone = ++m_sortAsked;
    reset(std::move(ids));
}

// A column other than Category or Changes, -1 included, sorts by file name. Asking for the order
// already in force starts no query.
void TWhatsNewModel::sort(int column, Qt::SortOrder order)
{
    const TWhatsNew::TColumn by = column == CategoryColumn  ? TWhatsNew::TColumn::Category
                                  : column == ChangesColumn ? TWhatsNew::TColumn::Changes
                                                            : TWhatsNew::TColumn::File;
    if (by == m_order && order == m_direction)
        return;
    m_order = by;
    m_direction = order;
    find(true);
}

// Moves the persistent indexes, among them the view's current row and selection, to the new places
// of their ids. If the current row is 0 with id 7 and the new order is 3, 7, its index becomes row
// 1. An id that is no longer there gets an invalid index.
void TWhatsNewModel::reorder(QList<qint64> ids)
{
    // Views and selection models may create persistent indexes in answer to this signal, so the
    // list of them is taken after it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // A table from id to new row spares a scan of the whole list for each persistent index.
    QHash<qint64, int> rowOf;
    rowOf.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        rowOf.insert(ids[i], int(i));
    QModelIndexList after;
    for (const QModelIndex &i : before) {
        const int row = rowOf.value(m_ids.value(i.row()), -1);
        after << (row < 0 ? QModelIndex() : index(row, i.column()));
    }
    // The old ids were needed above to tell which change each index stood for, so they are
    // replaced only now.
    m_ids = std::move(ids);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Gives the row by value, from m_rows when it is there, else from the store. A row outside the
// list gives an empty one.
TWhatsNew::TRow TWhatsNewModel::change(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return {};
    const qint64 id = m_ids[row];
    if (const TWhatsNew::TRow *r = m_rows.object(id))
        return *r;
    auto *r = new TWhatsNew::TRow(m_source->row(id));
    // The copy is made before the insert because the cache takes the pointer over and may delete
    // the object at once to stay within its limit.
    const TWhatsNew::TRow copy = *r;
    m_rows.insert(id, r);
    return copy;
}

int TWhatsNewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

// Only the list of changed files has the "What changed" column. A valid parent has no columns, as
// the table is flat.
int TWhatsNewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_kind == TChangeKind::Changed ? 3 : 2;
}

QVariant TWhatsNewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    // The columns of a row go through the same cache, so painting a row does not read the store
    // again for each cell while the row is still cached.
    const TWhatsNew::TRow r = change(index.row());
    switch (index.column()) {
    case FileColumn:
        return r.fileName;
    case CategoryColumn:
        return r.category;
    case ChangesColumn:
        return r.changes;
    default:
        return QVariant();
    }
}

QVariant TWhatsNewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case FileColumn:
        return QStringLiteral("File");
    case CategoryColumn:
        return QStringLiteral("Category");
    case ChangesColumn:
        return QStringLiteral("What changed");
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------- the box

TWhatsNewDialog::TWhatsNewDialog(std::unique_ptr<TWhatsNew> changes, const QString &movedNotice, TGoTo goTo,
                                 QWidget *parent)
    : QDialog(parent), m_changes(std::move(changes)), m_runner(new TWorkRunner(this)), m_goToFile(std::move(goTo))
{
    setWindowTitle(dialogTitle(QStringLiteral("What Is New")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::NonModal);
    setSizeGripEnabled(true);
    const TCatalogChanges &c = m_changes->summary();
    const QLocale locale;

    QString summary = QStringLiteral("The catalog is dated %1.")
                          .arg(c.catalogDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    summary += u'\n';
    // The first count carries the noun and the others are bare numbers: "1 file added, 2 removed,
    // 0 changed (1,234 unchanged)" with English separators.
    const auto files = [&locale](qint64 n) {
        return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(locale.toString(n));
    };
    if (c.hadPreviousCatalog)
        summary += QStringLiteral("Since the previous catalog: %1 added, %2 removed, %3 changed (%4 unchanged).")
                       .arg(files(c.added), locale.toString(c.removed), locale.toString(c.changed),
                            locale.toString(c.unchanged));
    else
        summary += QStringLiteral("There was no catalog before: %1.").arg(files(c.added));

    auto *layout = new QVBoxLayout(this);
    m_summary = new QLabel(summary, this);
    // Plain text keeps a character such as < in a message from being taken for markup; the other
    // labels filled at run time are set the same way.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_moved = new QLabel(movedNotice, this);
    m_moved->setTextFormat(Qt::PlainText);
    m_moved->setWordWrap(true);
    m_moved->setVisible(!movedNotice.isEmpty());
    layout->addWidget(m_moved);

    auto *searchRow = new QHBoxLayout;
    auto *searchLabel = new QLabel(QStringLiteral("&Search:"), this);
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_search->setPlaceholderText(QStringLiteral("part of a file name, a category or a change"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setAccessibleDescription(QStringLiteral("Shows only the files whose name, category or change holds the text"));
    searchLabel->setBuddy(m_search);
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(m_search, 1);
    layout->addLayout(searchRow);
    connect(m_search, &QLineEdit::textChanged, this, &TWhatsNewDialog::filter);
    m_search->installEventFilter(this);

    auto *split = new QSplitter(Qt::Vertical, this);
    m_tabs = new QTabWidget(split);
    for (int i = 0; i < 3; ++i) {
        const TList which = TList(i);
        // The finder is set before the view gets the model and turns sorting on. A change of order
        // without a finder would read the store on the window's thread.
        auto *model = new TWhatsNewModel(m_changes, kindOf(which), this);
        // The lists and their order by a heading are read beside the window, on a connection
        // of its own.
        model->setFinder([this, store = m_changes->storePath()](TChangeKind kind, const QString &text,
                                                                  TWhatsNew::TColumn order, Qt::SortOrder direction,
                                                                  TWhatsNewModel::TFound found) -> TWork * {
            // Shared by the worker, which fills it, and the finished handler, which empties it
            // into the model; it lives until both have let go.
            auto ids = std::make_shared<QList<qint64>>();
            TWork *work = m_runner->start(QStringLiteral("what is new order"), [store, kind, text, order, direction, ids](TWorkControl &) {
                if (const std::unique_ptr<TWhatsNew> changes = TWhatsNew::open(store))
                    *ids = changes->find(kind, text, order, direction);
            });
            connect(work, &TWork::finished, this, [work, ids, found] {
                if (work->outcome() == TWork::TOutcome::Done)
                    found(std::move(*ids));
            });
            return work;
        });
        auto *view = new QTreeView(m_tabs);
        view->setModel(model);
        view->setRootIsDecorated(false);
        // Spares the view from measuring every row, which counts in lists of thousands. It holds
        // as long as all rows are one line of the same height.
        view->setUniformRowHeights(true);
        view->setAllColumnsShowFocus(true);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSortingEnabled(true);
        view->sortByColumn(TWhatsNewModel::FileColumn, Qt::AscendingOrder);
        view->setAccessibleName(QLatin1String(kListNames[i]));
        // The name and the category at widths that fit most; what changed as wide as the
        // rows shown need, the list scrolling sideways beyond the box: nothing is cut off.
        QHeaderView *header = view->header();
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->resizeSection(TWhatsNewModel::FileColumn, fontMetrics().averageCharWidth() * 28);
        header->resizeSection(TWhatsNewModel::CategoryColumn, fontMetrics().averageCharWidth() * 20);
        if (which == TList::Changed) {
            // The last section must not stretch here, or it would be fitted to the box and not to
            // its contents.
            header->setStretchLastSection(false);
            header->setSectionResizeMode(TWhatsNewModel::ChangesColumn, QHeaderView::ResizeToContents);
        } else {
            header->setStretchLastSection(true);
        }
        // A double click, or Enter (eventFilter), goes to the file; a single click only
        // chooses it, whatever the desktop's habit for activating items.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { goToCurrent(); });
        view->installEventFilter(this);
        // setModel gives the view a new selection model, so this connection has to come after it.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &TWhatsNewDialog::showCurrent);
        // Sorted or searched, the list keeps the change it stood on when it still shows it (the
        // details keep showing it), else it stands on its first row.
        // A list on a page not shown is put right when its page is shown: a screen reader
        // hears nothing of lists the user does not see while the search narrows them.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this, i, view, model] {
            // The first id noted is kept until chooseKept uses it. Say a hidden list stands on id
            // 7 and two searches reset it: the first notes 7, and the second must not overwrite
            // it, since the current row is gone by then.
            if (m_kept[i] < 0)
                m_kept[i] = model->idAt(view->currentIndex().row());
        });
        // The view connected to this signal in setModel, before this handler did, so it has
        // already dropped its old indexes when a row is chosen here.
        connect(model, &QAbstractItemModel::modelReset, this, [this, i, view] {
            if (!m_fitted[i] && m_models[i]->rowCount() > 0 && m_filled)
                fitCategories(i);   // its first rows came after the box was shown
            if (view->isVisible())
                chooseKept(i);
        });
        m_models[i] = model;
        m_lists[i] = view;
        m_tabs->addTab(view, QString());
    }
    // Connected after the pages are added. The first addTab changes the current page, and
    // showCurrent uses m_goTo and m_detail, which are created further down.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) {
        if (page >= 0 && page < 3)
            chooseKept(page);
        showCurrent();
    });
    m_detail = new QPlainTextEdit(split);
    m_detail->setReadOnly(true);
    m_detail->setAccessibleName(QStringLiteral("Details"));
    m_detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    split->addWidget(m_tabs);
    split->addWidget(m_detail);
    // Spare height is shared three to one between the lists and the details; the numbers 0 and 1
    // follow the order of the two addWidget calls.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(this);
    m_goTo = buttons->addButton(QStringLiteral("&Go to File"), QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    // Enter in a list goes to its file; it must not close the box as well.
    for (QPushButton *b : {m_goTo, close}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_goTo, &QPushButton::clicked, this, &TWhatsNewDialog::goToCurrent);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The tabs were added without titles and get them here. The search box is empty, so the totals
    // are shown and no rows need to have been read. It also clears m_status, which must exist by
    // now.
    showCounts();
    // The first list with something in it.
    for (int i = 0; i < 3; ++i)
        if (c.count(kindOf(TList(i))) > 0) {
            // When all three lists are empty, the first page stays current.
            m_tabs->setCurrentIndex(i);
            break;
        }
    // The lists' rows and current rows come once the box is shown (showEvent).
    showCurrent();
    m_search->setFocus();
    resize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 34);
}

// Watches the search box and the three lists. Returning true keeps the key from the widget, so a
// list does not also act on Enter in its own way.
bool TWhatsNewDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the search box: on to the list it narrowed.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QTreeView *view = currentList();
            // A search that narrowed the list may have left it without a current row; one is
            // chosen so that a second Enter has a file to go to.
            if (!view->currentIndex().isValid() && view->model()->rowCount() > 0)
                view->setCurrentIndex(view->model()->index(0, 0));
            view->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && qobject_cast<QTreeView *>(watched)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the numeric keypad comes with KeypadModifier, which is masked out so that it
        // counts as plain Enter. With Ctrl, Shift or Alt held, the key goes on to the list.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            goToCurrent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TWhatsNewDialog::addNote(const QString &text)
{
    auto *note = new QLabel(text, this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // The cast relies on the constructor having given the box a QVBoxLayout. Each note goes in
    // just above the status line, so notes stand in the order they were added.
    auto *box = static_cast<QVBoxLayout *>(layout());
    box->insertWidget(box->indexOf(m_status), note);   // below the lists
    m_notes << note;
}

QStringList TWhatsNewDialog::notes() const
{
    QStringList out;
    for (const QLabel *l : m_notes)
        out << l->text();
    return out;
}

QString TWhatsNewDialog::summaryText() const
{
    return m_summary->text();
}

QString TWhatsNewDialog::movedText() const
{
    return m_moved->text();
}

QTreeView *TWhatsNewDialog::list(TList which) const
{
    return m_lists[int(which)];
}

TWhatsNewModel *TWhatsNewDialog::model(TList which) const
{
    return m_models[int(which)];
}

QString TWhatsNewDialog::detailText() const
{
    return m_detail->toPlainText();
}

QString TWhatsNewDialog::statusText() const
{
    return m_status->text();
}

QTreeView *TWhatsNewDialog::currentList() const
{
    // The tab widget reports -1 when it has no current page; the first list serves then.
    return m_lists[std::max(0, m_tabs->currentIndex())];
}

// Runs one work for all three lists, so that their rows and the counts on the tabs change
// together. Each keystroke that alters the text comes through here.
void TWhatsNewDialog::filter(const QString &text)
{
    const quint64 search = ++m_searches;
    // Cancelling only saves effort. It is the search number, checked when the work ends, that
    // keeps an old result out of the lists.
    if (m_searching)
        m_searching->cancel();
    // A snapshot of what each model shows, taken on the window's thread, so that the worker does
    // not touch the models.
    struct TAsked {
        TChangeKind kind;
        TWhatsNew::TColumn order;
        Qt::SortOrder direction;
    };
    std::vector<TAsked> asked;
    for (const TWhatsNewModel *model : m_models)
        asked.push_back({model->kind(), model->order(), model->direction()});
    auto found = std::make_shared<std::array<QList<qint64>, 3>>();
    const QString store = m_changes->storePath();
    // On a connection of the search's own: the window's reads the rows shown meanwhile.
    m_searching = m_runner->start(QStringLiteral("what is new search"), [store, text, asked, found](TWorkControl &) {
        const std::unique_ptr<TWhatsNew> changes = TWhatsNew::open(store);
        if (!changes)
            return;
        for (size_t i = 0; i < asked.size(); ++i)
            (*found)[i] = changes->find(asked[i].kind, text, asked[i].order, asked[i].direction);
    });
    // The work is captured by itself because m_searching may point at a later search by the time
    // this one ends.
    connect(m_searching, &TWork::finished, this, [this, search, text, asked, found, work = m_searching.data()] {
        // An outdated search returns before m_searching is cleared, since that pointer now belongs
        // to the newer one.
        if (search != m_searches)
            return;   // another text was typed meanwhile
        m_searching = nullptr;
        // A search that was cancelled or failed leaves the lists as they were and says so in the
        // status line.
        if (work->outcome() != TWork::TOutcome::Done) {
            m_status->setText(work->errorLine());
            return;
        }
        // The order the search ran with goes along, so that setFound can tell whether the model
        // has been sorted otherwise since.
        for (int i = 0; i < 3; ++i)
            m_models[i]->setFound(text, asked[size_t(i)].order, asked[size_t(i)].direction, (*found)[size_t(i)]);
        showCounts();
    });
}

bool TWhatsNewDialog::searching() const
{
    // A search and a reordering are separate works, so either one makes the answer true.
    return m_searching != nullptr || std::any_of(std::begin(m_models), std::end(m_models), [](const TWhatsNewModel *m) {
               return m && m->sorting();
           });
}

// Without a search text a tab reads "Added (340)"; with one that 12 files match, "Added (12 of
// 340)". An earlier message in the status line is cleared as well.
void TWhatsNewDialog::showCounts()
{
    const QLocale locale;
    const QString text = m_search->text();
    for (int i = 0; i < 3; ++i) {
        TWhatsNewModel *model = m_models[i];
        const QString count = text.isEmpty() ? locale.toString(model->total())
                                             : QStringLiteral("%1 of %2").arg(locale.toString(model->rowCount()),
                                                                              locale.toString(model->total()));
        m_tabs->setTabText(i, QStringLiteral("%1 (%2)").arg(QLatin1String(kPageTitles[i]), count));
        // The search keeps a row current, so that Enter in a list goes somewhere (in a list
        // not shown, once its page is).
        if (model->rowCount() > 0 && !m_lists[i]->currentIndex().isValid() && m_lists[i]->isVisible())
            m_lists[i]->setCurrentIndex(model->index(0, 0));
    }
    m_status->clear();
}

void TWhatsNewDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events come again whenever the box is shown anew; the exchange lets only the first one
    // read the lists.
    if (std::exchange(m_filled, true))
        return;
    // The lists are read beside the window; a few thousand changes are there as the box is
    // first drawn, more come a moment later.
    for (TWhatsNewModel *model : m_models)
        if (TWork *work = model->fill())
            work->settle(std::chrono::milliseconds(30));
    // Lists that have their rows by now are fitted and given a current row here. Those whose rows
    // come later are seen to by the modelReset handler.
    for (int i = 0; i < 3; ++i)
        if (m_models[i]->rowCount() > 0) {
            fitCategories(i);
            if (!m_lists[i]->currentIndex().isValid())
                m_lists[i]->setCurrentIndex(m_models[i]->index(0, 0));
        }
    showCurrent();
}

void TWhatsNewDialog::fitCategories(int i)
{
    // The categories as wide as the names the rows show need, within reason.
    QTreeView *view = m_lists[i];
    // The width is fitted to the contents and then held between 20 and 48 average characters. At 8
    // pixels a character that is 160 to 384, so a column that needs 500 gets 384.
    view->resizeColumnToContents(TWhatsNewModel::CategoryColumn);
    view->header()->resizeSection(TWhatsNewModel::CategoryColumn,
                                  std::clamp(view->header()->sectionSize(TWhatsNewModel::CategoryColumn),
                                             fontMetrics().averageCharWidth() * 20, fontMetrics().averageCharWidth() * 48));
    // Marks the list as done, so that later resets do not undo a width the user has set.
    m_fitted[i] = true;
}

// Makes the noted change current again. If id 7 is now in row 4, that row is chosen and scrolled
// to; if the search has hidden it, the first row is chosen.
void TWhatsNewDialog::chooseKept(int i)
{
    QTreeView *view = m_lists[i];
    const TWhatsNewModel *model = m_models[i];
    // Taking the id also clears it, so the next reset can note a new one. A value of -1 means
    // nothing was noted.
    const qint64 kept = std::exchange(m_kept[i], -1);
    if (kept < 0 && view->currentIndex().isValid())
        return;   // nothing changed since it was shown
    const int row = kept > 0 ? model->rowOf(kept) : -1;
    if (model->rowCount() > 0)
        view->selectionModel()->setCurrentIndex(model->index(std::max(0, row), 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (row >= 0)
        view->scrollTo(model->index(row, 0));
    // Called outright because an emptied list has no row to make current, and the details and the
    // button still have to follow.
    showCurrent();
}

void TWhatsNewDialog::showCurrent()
{
    QTreeView *view = currentList();
    const auto *model = static_cast<const TWhatsNewModel *>(view->model());
    const QModelIndex current = view->currentIndex();
    // A removed file has no place in the catalog to go to.
    m_goTo->setEnabled(current.isValid() && model->kind() != TChangeKind::Removed);
    if (!current.isValid()) {
        m_detail->clear();
        return;
    }
    const TWhatsNew::TRow r = model->change(current.row());
    QString text = r.category.isEmpty() ? r.fileName : QStringLiteral("%1 (%2)").arg(r.fileName, r.category);
    switch (r.kind) {
    case TChangeKind::Added:
        text += QStringLiteral(": new in this catalog.");
        break;
    case TChangeKind::Removed:
        text += QStringLiteral(": no longer in the catalog.");
        break;
    case TChangeKind::Changed:
        text += u':';
        // The single fields are read just for the change on display. A file then reads "a.zip
        // (Games):" followed by lines such as "Title: Old → New".
        for (const TFieldChange &f : m_changes->fields(r.id))
            text += QStringLiteral("\n%1: %2 → %3").arg(f.label, shown(f.oldText), shown(f.newText));
        break;
    }
    m_detail->setPlainText(text);
}

void TWhatsNewDialog::goToCurrent()
{
    QTreeView *view = currentList();
    const auto *model = static_cast<const TWhatsNewModel *>(view->model());
    const QModelIndex current = view->currentIndex();
    if (!current.isValid())
        return;
    const TWhatsNew::TRow r = model->change(current.row());
    // The button is disabled for removed files, but a double click or Enter in the list still
    // arrives here.
    if (r.kind == TChangeKind::Removed) {
        m_status->setText(QStringLiteral("%1 is no longer in the catalog.").arg(r.fileName));
        return;
    }
    // The text the callback returns goes to the status line; an empty one clears what stood there.
    const QString why = m_goToFile ? m_goToFile(r.fileName) : QString();
    m_status->setText(why);
}
