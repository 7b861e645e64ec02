/*
 * Presents a TDBFieldList to assistive technology as a one-column table whose children are made on
 * request, one per record on screen. Each child keeps only a key for its record and works out its
 * row from that key at every call, so scrolling needs no update of the children. A watcher owned
 * by the list hears of moves and focus, and in a queued look() drops the children whose records
 * have left before it reports the new current record. factory() and watch() share that one
 * watcher, whichever of them runs first.
 */
#include "browser/dbfieldlist_access.h"

#include "browser/application.h"
#include "browser/dbfieldlist.h"
#include "db/field.h"
#include "grid/accessnotify.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <utility>

namespace fieldlistaccess {
namespace {

// An item's record: its bookmark, or for a record without one yet (being inserted) its
// row, as a negative number, so that the two never meet.
using TItemKey = qint64;

// Row 0 without a bookmark gives -1 and row 3 gives -4. The result is not 0 for any row, which
// leaves 0 free for look() to mean "no current record".
TItemKey keyOfRow(const TDBFieldList *list, int row)
{
    const TBookmark bookmark = list->rowBookmark(row);
    return bookmark != 0 ? bookmark : -1 - row;
}

// The inverse of keyOfRow(), asked again at each use because rows move under their records: -4
// leads back to row 3. The result is -1 once the record is no longer shown.
int rowOfKey(const TDBFieldList *list, TItemKey key)
{
    if (key > 0)
        return list->rowOfBookmark(key);
    const int row = int(-1 - key);
    // A row key holds only while that row still has no bookmark. When the inserted record receives
    // one, the old key stops matching and the record is known by its bookmark from then on.
    return row < list->rowCount() && list->rowBookmark(row) == 0 ? row : -1;
}

// Null when the list is gone, and also while its top-level widget has no native window yet.
QWindow *windowOf(const QWidget *w)
{
    return w && w->window() ? w->window()->windowHandle() : nullptr;
}

// "3 of 40", "3", or nothing, as far as the list knows where the row stands.
QString positionText(const TDBFieldList *list, int row)
{
    // Positions count from 0 but are read out from 1: position 2 in a view of 40 gives "3 of 40",
    // and "3" when the count is unknown (-1).
    const qint64 position = list->rowPosition(row);
    if (position < 0)
        return QString();
    const qint64 count = list->viewCount();
    return count > 0 ? QStringLiteral("%1 of %2").arg(position + 1).arg(count) : QString::number(position + 1);
}

// One record of the list. It stores no row or text, so there is nothing to refresh in it; when the
// record leaves the screen or the list is destroyed, row() turns -1 and the item reports itself
// invalid. TListTable makes the items and deletes them.
class TListItem : public QAccessibleInterface,
                  public QAccessibleTableCellInterface,
                  public QAccessibleActionInterface
{
public:
    TListItem(TDBFieldList *list, TItemKey key)
        : m_list(list)
        , m_key(key)
    {
    }

    int row() const { return m_list ? rowOfKey(m_list, m_key) : -1; }

    bool isValid() const override { return row() >= 0; }
    // The item has no QObject behind it, so events about it must be built from the interface
    // itself, and QAccessible cannot discard it along with an object.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return windowOf(m_list); }
    // Goes through QAccessible's cache, which hands out the same table interface each time.
    // TListTable::indexOfChild() relies on this when it compares the parent with itself.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0)
            return QString();
        switch (t) {
        case QAccessible::Name:
            return m_list->rowText(r);
        case QAccessible::Description:
            return positionText(m_list, r);
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        // rowRect() is in the viewport's coordinates while accessibility works in screen
        // coordinates, so the corner is mapped through the viewport, not through the list with its
        // frame.
        const QRect r = m_list ? m_list->rowRect(row()) : QRect();
        if (r.isEmpty())
            return QRect();
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        s.selectable = s.focusable = true;
        // Selection is the current record and nothing else, so at most one item is selected, and
        // only that one can be focused.
        s.selected = r == m_list->currentRow();
        s.focused = s.selected && m_list->hasFocus();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The pointer travels as void*, so it must already point at the requested base class: with
        // several bases their addresses differ, and a plain "this" would be read as the wrong one.
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && row() == m_list->currentRow(); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // QAccessibleActionInterface: as in Qt's item views, toggling selects the item; the
    // list always has one current record, so it cannot be unselected.
    QStringList actionNames() const override
    {
        return isValid() ? QStringList{toggleAction()} : QStringList{};
    }
    void doAction(const QString &name) override
    {
        // A client may hold the item for long, so its record can have left the screen by the time
        // the action is asked for; then nothing moves.
        if (name != toggleAction() || !isValid())
            return;
        runGuarded([this] { m_list->selectRow(row()); });
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Becomes null when the list is destroyed, which row() and windowOf() check for.
    QPointer<TDBFieldList> m_list;
    TItemKey m_key;
};

// The list itself. It keeps the children it has handed out, so that a client asking twice about a
// record gets the same interface, and it answers the table questions from the list's current row
// and row count.
class TListTable : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TListTable(TDBFieldList *list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }
    ~TListTable() override
    {
        // The items belong to no QObject, so they would stay registered after the list if they
        // were not deleted here.
        for (QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The cast holds because the constructor accepts nothing but a TDBFieldList.
    TDBFieldList *list() const { return static_cast<TDBFieldList *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= rowCount())
            return nullptr;
        // Looked up by record, not by index: if a bookmarked record moves from row 5 to row 2,
        // child(2) returns the very item that child(5) returned before.
        const TItemKey key = keyOfRow(list(), index);
        if (auto it = m_items.constFind(key); it != m_items.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto *item = new TListItem(list(), key);
        // Registering hands the item to QAccessible, which from then on owns it; the id kept here
        // is what finds and deletes it later.
        m_items.insert(key, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The role and the parent are checked before the cast below, since a client may pass any
        // interface. Only items made by this table have both.
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        return static_cast<const TListItem *>(child)->row();
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point comes in screen coordinates. One on the scroll bar or the frame hits no row,
        // and below the last row rowAt() gives -1, which child() turns into null.
        const QPoint p = list()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!list()->viewport()->rect().contains(p))
            return nullptr;
        return child(list()->rowAt(p.y()));
    }
    QAccessibleInterface *focusChild() const override
    {
        return list()->hasFocus() ? child(list()->currentRow()) : nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QAccessibleInterface *current = child(list()->currentRow());
        return current ? QList<QAccessibleInterface *>{current} : QList<QAccessibleInterface *>{};
    }
    QString columnDescription(int column) const override
    {
        // The binding may be incomplete: without a source, a dataset or a field of that name the
        // description stays empty.
        const TDataSet *ds = list()->dataSource() ? list()->dataSource()->dataSet() : nullptr;
        const TField *f = column == 0 && ds ? ds->findField(list()->dataField()) : nullptr;
        return f ? f->displayLabel() : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return list()->currentRow() >= 0 ? 1 : 0; }
    int columnCount() const override { return 1; }
    int rowCount() const override { return list()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const int row = list()->currentRow();
        return row >= 0 ? QList<int>{row} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == list()->currentRow(); }
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        runGuarded([&] { list()->selectRow(row); });
        // Answers by where the current record stands afterwards, so a move that did not come about
        // is reported as false.
        return list()->currentRow() == row;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // The items follow the rows on screen themselves (dropShiftedItems).
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // Lets the items of records no longer on screen go; true if there were any.
    bool dropShiftedItems()
    {
        bool dropped = false;
        for (auto it = m_items.begin(); it != m_items.end();) {
            // The same test that makes an item invalid. An inserted record's row key fails it too
            // once the record has a bookmark, and child() then makes a new item under the new key.
            if (rowOfKey(list(), it.key()) < 0) {
                QAccessible::deleteAccessibleInterface(*it);
                it = m_items.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
        return dropped;
    }

private:
    // Record key to the id of its registered item. Mutable because child() is const but makes
    // items on first request.
    mutable QHash<TItemKey, QAccessible::Id> m_items;
};

// Tells assistive technology what changed, once the list has placed its rows after a move
// or taken the focus. It looks a turn of the event loop later: the list places its rows
// when someone looks, and that may be an assistive technology asking about an item.
class TListWatcher : public QObject
{
public:
    static constexpr const char *kName = "accessibleListWatcher";

    explicit TListWatcher(TDBFieldList *list)
        : QObject(list)
        , m_list(list)
    {
        setObjectName(QLatin1String(kName));
        connect(list, &TDBFieldList::currentMoved, this, &TListWatcher::schedule);
        list->installEventFilter(this);
        schedule();   // notes where the list stands, to tell moves from it on
    }

    // The list's interface exists: its items follow the rows from now on.
    void interfaceMade() { m_interfaceMade = true; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            m_focusIn = true;
            schedule();
        }
        // The event is only noted, not consumed, so the list still handles its own focus change.
        return false;
    }

private:
    void schedule()
    {
        // Several moves before the event loop comes round lead to one look, which reports only
        // where the list ended up.
        if (std::exchange(m_scheduled, true))
            return;
        QMetaObject::invokeMethod(this, [this] { look(); }, Qt::QueuedConnection);
    }

    void look()
    {
        // Cleared before currentRow(), which may read the rows again and emit currentMoved; a move
        // told from there then gets a look of its own.
        m_scheduled = false;
        const bool focusIn = std::exchange(m_focusIn, false);
        const int row = m_list->currentRow();
        const TItemKey current = row >= 0 ? keyOfRow(m_list, row) : 0;
        const bool primed = std::exchange(m_primed, true);
        // The exchange stands first so that the key is stored even on the first look, which
        // reports no move. With 0 stored and a current key of 17, the first look just stores 17; a
        // later 18 counts as a move.
        const bool moved = std::exchange(m_current, current) != current && primed;
        // Nothing to tell and no items to keep in step before anyone asked for the list.
        if (!m_interfaceMade && !assistiveTechnologyListens())
            return;
        // Makes the interface through factory() if there is none yet. The cast gives null if
        // something other than a TListTable answers for the list.
        auto *table = dynamic_cast<TListTable *>(QAccessible::queryAccessibleInterface(m_list));
        if (!table)
            return;
        // Comes before the events below, so that clients hear that the children changed before
        // they are pointed to one of them.
        if (table->dropShiftedItems()) {
            QAccessibleTableModelChangeEvent reset(m_list, QAccessibleTableModelChangeEvent::ModelReset);
            tellAssistiveTechnology(&reset);
        }
        if (m_list->hasFocus()) {
            // Gaining the focus is told even without a move, since the reader then has to hear
            // where it is. An empty list has no item to point to.
            if ((moved || focusIn) && row >= 0) {
                QAccessibleInterface *item = table->child(row);
                QAccessibleEvent selection(item, QAccessible::Selection);
                tellAssistiveTechnology(&selection);
                QAccessibleEvent focus(item, QAccessible::Focus);
                tellAssistiveTechnology(&focus);
            }
            return;
        }
        // Elsewhere: only while the user works in this program (not when another program's
        // change reloads the records), and never with a change of focus.
        if (!moved || !QApplication::activeWindow())
            return;
        QString text;
        if (row >= 0) {
            text = m_list->rowText(row);
            if (const QString position = positionText(m_list, row); !position.isEmpty())
                text += QStringLiteral(", ") + position;
            // The item is read as changed where the reader looks at the list itself.
            QAccessibleEvent changed(table->child(row), QAccessible::NameChanged);
            tellAssistiveTechnology(&changed);
        } else {
            text = QStringLiteral("%1: none").arg(table->text(QAccessible::Name));
        }
        announce(m_list, text);
    }

    QPointer<TDBFieldList> m_list;
    // The key of the current record at the last look, 0 for none.
    TItemKey m_current = 0;
    bool m_primed = false;
    bool m_interfaceMade = false;
    bool m_scheduled = false;
    bool m_focusIn = false;
};

TListWatcher *watcherOf(TDBFieldList *list)
{
    // The name is ours alone (the class has no meta-object of its own to look for).
    if (QObject *w = list->findChild<QObject *>(QLatin1String(TListWatcher::kName), Qt::FindDirectChildrenOnly))
        return static_cast<TListWatcher *>(w);
    return new TListWatcher(list);
}

} // namespace

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Qt asks with the object's class name and then with those of its base classes; a class
    // derived from the list is therefore answered when its turn comes to the list's own name.
    auto *list = qobject_cast<TDBFieldList *>(object);
    if (!list || className != QLatin1String(TDBFieldList::staticMetaObject.className()))
        return nullptr;
    watcherOf(list)->interfaceMade();
    return new TListTable(list);
}

void watch(TDBFieldList *list)
{
    watcherOf(list);
}

void install()
{
    installAccessibleFactory(&factory);
}

} // namespace fieldlistaccess
