/*
 * Presents the record grid to assistive technology as a table in which each row has a label, a
 * value and a button part. The factory gives a grid a table interface and a watcher; the table
 * makes cells on demand and keeps their registration ids, while a cell holds only a row and a part
 * and asks the grid anew at each query. The watcher compares what it last told with what the grid
 * holds at each paint or focus arrival, and sends events for the differences. When the row count
 * changes, the old cells are deleted before the reset is told, so a listener that asks back gets
 * new ones.
 */
#include "grid/kxvgrid2_access.h"

#include "db/dataset.h"
#include "db/field.h"
#include "grid/accessnotify.h"
#include "grid/kxvgrid2.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace recordgridaccess {
namespace {

// Rows of the table: the grid's rows while it shows a dataset; its lone empty row otherwise
// is nothing to read.
int tableRows(const TKXVGrid2 *grid)
{
    // The range checks of the table and the validity of its cells rest on this count, so closing
    // the dataset makes the existing cells invalid without touching them. A null grid counts as
    // having no rows.
    return grid && grid->LinkActive() ? grid->rowCount() : 0;
}

// The parts of a row: its columns.
enum class TPart { Header = kLabelColumn, Value = kValueColumn, Button = kButtonColumn };

// The grid column painted for a part: 1 label, 2 value, 3 button.
int gridColumn(TPart part)
{
    // The grid's column 0, the row number, has no part, hence the shift by one.
    return 1 + int(part);
}

// A button on a flag row is its check; on any other row it is a command.
bool isFlagRow(const TKXVGrid2 *grid, int row)
{
    return grid->HasButton(row) && grid->CellKindOf(row) == TCellKind::ckBoolean;
}

bool checkedRow(const TKXVGrid2 *grid, int row)
{
    // GetChecked throws for an index beyond the bit set, so the size is tested first and a row
    // without a bit counts as unchecked. A bit set on a row that is no flag row is not reported
    // either.
    return isFlagRow(grid, row) && row < grid->CheckBitCount() && grid->GetChecked(row);
}

class TGridTable;

// One part of one row. It stands for a position, not for a field, so it stays usable when the
// record changes or a row is dragged: nothing read from the grid is kept here.
class TGridCell : public QAccessibleInterface,
                  public QAccessibleTableCellInterface,
                  public QAccessibleActionInterface
{
public:
    TGridCell(TKXVGrid2 *grid, int row, TPart part)
        : m_grid(grid)
        , m_row(row)
        , m_part(part)
    {
    }

    int row() const { return m_row; }
    TPart part() const { return m_part; }

    // A cell can still be held after the grid is destroyed or has lost rows; both cases end here
    // as invalid.
    bool isValid() const override { return m_grid && m_row < tableRows(m_grid); }
    // No QObject stands behind a cell, so Qt cannot find it through one: part() registers it by
    // hand, and events about it are built from the interface.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_grid && m_grid->window() ? m_grid->window()->windowHandle() : nullptr;
    }
    // Qt keeps one interface per object, so this gives the same table each time; indexOfChild
    // relies on that when it compares pointers.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_grid); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        const QString label = m_grid->CellText(1, m_row);
        switch (t) {
        case QAccessible::Name:
            switch (m_part) {
            case TPart::Header:
                return label;
            case TPart::Value:
                // The text of the value is the name of its cell, which is why the watcher reports
                // a new value as a changed name.
                return m_grid->CellText(2, m_row);
            case TPart::Button:
                return hasButton() ? label : QString();
            }
            return QString();
        case QAccessible::Value:
            return m_part == TPart::Value ? m_grid->CellText(2, m_row) : QString();
        case QAccessible::Description: {
            // The check of a flag row, read with the row: screen readers read a cell's
            // description, where they do not look at its state. Then the row's hint.
            const QString hint = m_grid->RowHint(m_row);
            if (m_part == TPart::Value && isFlagRow(m_grid, m_row)) {
                const QString check = checkedRow(m_grid, m_row) ? QStringLiteral("checked") : QStringLiteral("not checked");
                // A checked flag row with the hint "Adds tax" reads "checked; Adds tax", and
                // without a hint just "checked".
                return hint.isEmpty() ? check : check + QStringLiteral("; ") + hint;
            }
            // The hint goes to the value and the button, the same two parts to which the watcher
            // sends description changes.
            return m_part == TPart::Header ? QString() : hint;
        }
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        // The right and bottom edges are exclusive: left 40 and right 100 give a width of 60. The
        // rectangle is in viewport coordinates and is moved to the screen for the caller.
        const TRect r = m_grid->cellRect(gridColumn(m_part), m_row);
        if (r.right <= r.left || r.bottom <= r.top)
            return QRect();
        const QPoint topLeft = m_grid->viewport()->mapToGlobal(QPoint(r.left, r.top));
        return QRect(topLeft, QSize(r.right - r.left, r.bottom - r.top));
    }

    // A part in the button column of a row without a button stays a plain cell, so that nothing is
    // offered for pressing there.
    QAccessible::Role role() const override
    {
        switch (m_part) {
        case TPart::Header:
            return QAccessible::RowHeader;
        case TPart::Button:
            if (hasButton())
                return isFlagRow(m_grid, m_row) ? QAccessible::CheckBox : QAccessible::PushButton;
            break;
        case TPart::Value:
            break;
        }
        return QAccessible::Cell;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // A row scrolled out of view is still a valid cell and keeps its texts; it is only marked
        // as not visible.
        if (rect().isEmpty())
            s.invisible = s.offscreen = true;
        if (m_part == TPart::Value) {
            s.focusable = s.selectable = true;
            const bool current = m_grid->row() == m_row;
            s.selected = current;
            s.focused = current && m_grid->hasFocus();
            s.readOnly = m_grid->ReadOnly() || !isEditable();
        }
        // The focus is reported on the value cell, not on the button, so the check is given on
        // both; otherwise it would be missing from the cell being read.
        if (m_part != TPart::Header && isFlagRow(m_grid, m_row)) {
            s.checkable = true;
            s.checked = checkedRow(m_grid, m_row);
        }
        return s;
    }

    // The casts matter: with several base classes each interface lies at its own address in the
    // object, and a plain this passed as void pointer would be read as the wrong one.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface && m_part != TPart::Header)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && m_grid->row() == m_row; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override;
    int columnIndex() const override { return int(m_part); }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // QAccessibleActionInterface
    QStringList actionNames() const override
    {
        if (!isValid() || !hasButton())
            return {};
        // On a flag row the button offers toggle and press, the value cell only toggle. On a row
        // with a command button both parts offer press.
        if (isFlagRow(m_grid, m_row))
            return m_part == TPart::Button ? QStringList{toggleAction(), pressAction()} : QStringList{toggleAction()};
        return {pressAction()};
    }
    void doAction(const QString &name) override
    {
        // This also turns away invalid cells and rows without a button, since their list of
        // actions is empty.
        if (!actionNames().contains(name))
            return;
        // As a click on the button: the row becomes current, then the button is pressed.
        m_grid->setFocus(Qt::OtherFocusReason);
        m_grid->setRow(m_row);
        // Taking the focus and moving the row can run other code, and the move may not take place,
        // so the row and its button are tested again before the event is raised. The check bit is
        // not changed here; that is left to the handler.
        if (m_grid->row() == m_row && m_grid->HasButton(m_row) && m_grid->OnButtonDown)
            m_grid->OnButtonDown(m_grid);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return actionNames().contains(name) ? QStringList{QStringLiteral("Right")} : QStringList{};
    }

private:
    bool hasButton() const { return m_grid->HasButton(m_row); }
    // Row r shows field r, so the row serves as the field index. Without a dataset, or with no
    // field at that index, the answer is false and the cell is reported as read-only.
    bool isEditable() const
    {
        const TDataSet *ds = m_grid->LinkDataSet();
        const TField *f = ds && m_row < ds->fieldCount() ? ds->field(m_row) : nullptr;
        return f && !f->readOnly() && !f->isLookup() && ds->canModify();
    }

    // Becomes null when the grid is destroyed, which isValid() tests before the row.
    QPointer<TKXVGrid2> m_grid;
    int m_row;
    TPart m_part;
};

// The table interface of one grid. Its children are the row parts alone, numbered row by row;
// child widgets such as the viewport and the editors are not listed.
class TGridTable : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TGridTable(TKXVGrid2 *grid)
        : QAccessibleWidget(grid, QAccessible::Table)
    {
    }
    // The cells are registered with Qt, not owned by the hash, so they have to be deleted through
    // their ids.
    ~TGridTable() override { clearCells(); }

    TKXVGrid2 *grid() const { return static_cast<TKXVGrid2 *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins over the fallback.
        QString s = QAccessibleWidget::text(t);
        if (s.isEmpty() && t == QAccessible::Name)
            s = QStringLiteral("Record");
        return s;
    }

    int childCount() const override { return rowCount() * kColumnCount; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // With three columns, child 7 is part 1 of row 2, the value: 7 / 3 = 2 and 7 % 3 = 1.
        // indexOfChild reverses this: 2 * 3 + 1 = 7.
        return part(index / kColumnCount, TPart(index % kColumnCount));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *cell = dynamic_cast<const TGridCell *>(child);
        // A cell of another grid would yield a believable index, so the parent is compared too.
        // Null and foreign interfaces have already failed the cast.
        if (!cell || child->parent() != this)
            return -1;
        return cell->row() * kColumnCount + int(cell->part());
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point comes in screen coordinates, the cell rectangles in those of the viewport. A
        // point over the row numbers lies in no part and gives null.
        const QPoint p = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        for (int row = 0; row < rowCount(); ++row)
            for (TPart which : {TPart::Header, TPart::Value, TPart::Button}) {
                const TRect r = grid()->cellRect(gridColumn(which), row);
                if (p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom)
                    return part(row, which);
            }
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (!grid()->hasFocus() || rowCount() == 0)
            return nullptr;
        return part(grid()->row(), TPart::Value);
    }

    // One part of a row, made when first asked for.
    QAccessibleInterface *part(int row, TPart which) const
    {
        if (row < 0 || row >= rowCount())
            return nullptr;
        // The same numbering as for the children. Asking twice for a part returns the same object,
        // so a client can recognise it; the id is kept because Qt manages the registered
        // interface.
        const int key = row * kColumnCount + int(which);
        auto it = m_cells.constFind(key);
        if (it != m_cells.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto *cell = new TGridCell(grid(), row, which);
        m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        // Tested before the cast, which would otherwise make a TPart that names no column; part()
        // tests the row.
        if (column < 0 || column >= kColumnCount)
            return nullptr;
        return part(row, TPart(column));
    }
    // The selection is the value cell of the current row, so there is one selected cell whenever
    // there are rows.
    int selectedCellCount() const override { return rowCount() > 0 ? 1 : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        if (rowCount() == 0)
            return {};
        return {part(grid()->row(), TPart::Value)};
    }
    QString columnDescription(int column) const override
    {
        switch (column) {
        case kLabelColumn:
            return QStringLiteral("Field");
        case kValueColumn:
            return QStringLiteral("Value");
        case kButtonColumn:
            return QStringLiteral("Button");
        default:
            return QString();
        }
    }
    QString rowDescription(int row) const override
    {
        return row >= 0 && row < rowCount() ? grid()->CellText(1, row) : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return rowCount() > 0 ? 1 : 0; }
    int columnCount() const override { return kColumnCount; }
    int rowCount() const override { return tableRows(grid()); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        return rowCount() > 0 ? QList<int>{grid()->row()} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    // The grid has a current row even without a dataset, hence the test of the row count.
    bool isRowSelected(int row) const override { return rowCount() > 0 && grid()->row() == row; }
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        grid()->setRow(row);
        // The grid may refuse the move, so the result is read back rather than assumed.
        return grid()->row() == row;
    }
    bool selectColumn(int) override { return false; }
    // The selection follows the current row: it can be moved to another row but not taken away.
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Qt calls this for a table model event. After the watcher's own clearing the hash is empty
    // and this does nothing more.
    void modelChange(QAccessibleTableModelChangeEvent *) override { clearCells(); }

    // The row set changed: the cells of the old one are gone.
    void clearCells()
    {
        // Deleting by id removes the cell from Qt's registry and destroys it. Pointers obtained
        // from part() earlier are dead afterwards and must be fetched again.
        for (QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
        m_cells.clear();
    }

private:
    mutable QHash<int, QAccessible::Id> m_cells;
};

// Defined down here because it needs the complete TGridTable. An invalid cell gets an empty list.
QList<QAccessibleInterface *> TGridCell::rowHeaderCells() const
{
    const auto *table = isValid() ? dynamic_cast<const TGridTable *>(parent()) : nullptr;
    QAccessibleInterface *header = table ? table->part(m_row, TPart::Header) : nullptr;
    return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
}

// Tells assistive technology what changed, looking each time the grid paints or takes the
// focus: every change the grid makes to what it shows ends in a paint.
class TGridWatcher : public QObject
{
public:
    explicit TGridWatcher(TKXVGrid2 *grid)
        : QObject(grid)
        , m_grid(grid)
    {
        // Both are needed: the focus arrives at the grid itself, while the cells are painted in
        // its viewport.
        grid->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
        // Starting from the present rows keeps the first look from reporting a reset or a move
        // that never happened.
        m_rows = tableRows(grid);
        m_row = grid->row();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            look(false);
            break;
        // The queued call is bound to the watcher, so Qt drops it if the watcher is destroyed
        // first.
        case QEvent::FocusIn:
            // After Qt has told of the grid's own focus, which follows this event: the
            // current cell's focus comes last, and a screen reader stays on the cell.
            QMetaObject::invokeMethod(this, [this] { look(true); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        // The watcher only observes; the event goes on to the grid.
        return false;
    }

private:
    // Compares the grid with what was last told and sends the differences: first the row count,
    // then the current row or its value, then hints and checks. With focusIn the current cell is
    // told again even if nothing changed.
    void look(bool focusIn)
    {
        auto *table = dynamic_cast<TGridTable *>(QAccessible::queryAccessibleInterface(m_grid));
        if (!table)
            return;
        const int rows = tableRows(m_grid);
        const bool reset = rows != m_rows;
        if (reset) {
            m_rows = rows;
            table->clearCells();
            m_hints.clear();
            // This event hides the flag of the same name only inside the block; the flag is read
            // again further down.
            QAccessibleTableModelChangeEvent reset(m_grid, QAccessibleTableModelChangeEvent::ModelReset);
            tellAssistiveTechnology(&reset);
            m_checked.clear();
            // No row has this number, so the selection is told anew below even if the current row
            // kept its number.
            m_row = -1;
        }
        if (rows == 0)
            return;

        const int row = m_grid->row();
        const QString value = m_grid->CellText(2, row);
        // The value is remembered together with the row, so a move is told as a selection and not
        // also as a changed name at the next paint.
        if (row != m_row || focusIn) {
            m_row = row;
            m_value = value;
            if (QAccessibleInterface *cell = table->part(row, TPart::Value)) {
                QAccessibleEvent selection(cell, QAccessible::Selection);
                tellAssistiveTechnology(&selection);
                if (m_grid->hasFocus()) {
                    QAccessibleEvent focus(cell, QAccessible::Focus);
                    tellAssistiveTechnology(&focus);
                }
            }
        } else if (value != m_value) {
            m_value = value;
            if (QAccessibleInterface *cell = table->part(row, TPart::Value)) {
                QAccessibleEvent changed(cell, QAccessible::NameChanged);
                tellAssistiveTechnology(&changed);
            }
        }

        // New entries start empty, so rows without a hint stay silent. After a reset the list was
        // cleared, and each existing hint is told again.
        m_hints.resize(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            const QString hint = m_grid->RowHint(r);
            if (hint == m_hints[size_t(r)])
                continue;
            m_hints[size_t(r)] = hint;
            for (TPart which : {TPart::Button, TPart::Value})
                if (QAccessibleInterface *cell = table->part(r, which)) {
                    QAccessibleEvent described(cell, QAccessible::DescriptionChanged);
                    tellAssistiveTechnology(&described);
                }
        }

        // After a reset all entries start as unchecked, so each checked row differs and is told
        // again. Those are not toggles by the user, which is why the spoken announcement is left
        // out on a reset.
        m_checked.resize(size_t(rows), false);
        for (int r = 0; r < rows; ++r) {
            const bool on = checkedRow(m_grid, r);
            if (on == m_checked[size_t(r)])
                continue;
            m_checked[size_t(r)] = on;
            // The check box, and the value cell a screen reader is reading when the key
            // that toggled it was pressed there: its state and its description.
            for (TPart which : {TPart::Button, TPart::Value}) {
                if (QAccessibleInterface *cell = table->part(r, which)) {
                    QAccessible::State changed;
                    // The state in this event names the bits that changed, not their new values:
                    // it is set when a check goes off as well, and the listener reads the new
                    // value from the cell's state().
                    changed.checked = true;
                    QAccessibleStateChangeEvent event(cell, changed);
                    tellAssistiveTechnology(&event);
                }
            }
            // Only the value cell has the check in its description; the button's description is
            // the hint alone.
            if (QAccessibleInterface *cell = table->part(r, TPart::Value)) {
                QAccessibleEvent described(cell, QAccessible::DescriptionChanged);
                tellAssistiveTechnology(&described);
            }
            // Said out too where the user toggled it: screen readers do not read a change
            // of a state or a description of the cell they are on every time.
            if (!reset && r == row && m_grid->hasFocus())
                announce(m_grid, QStringLiteral("%1 %2").arg(m_grid->CellText(1, r),
                                                             on ? QStringLiteral("checked") : QStringLiteral("not checked")));
        }
    }

    QPointer<TKXVGrid2> m_grid;
    int m_rows = 0;
    // The last row told, -1 for none; this and the fields below are the memory that look()
    // compares with the grid.
    int m_row = -1;
    QString m_value;
    std::vector<bool> m_checked;
    std::vector<QString> m_hints;
};

} // namespace

// Qt asks with the class names of an object from the most derived upwards. A subclass is therefore
// refused under its own name and served once the name of this class comes up; null lets Qt go on
// searching.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    auto *grid = qobject_cast<TKXVGrid2 *>(object);
    if (!grid || className != QLatin1String(TKXVGrid2::staticMetaObject.className()))
        return nullptr;
    // The grid owns the watcher as its child, while the returned table goes to Qt. Watching begins
    // only when the interface of a grid is first asked for.
    new TGridWatcher(grid);
    return new TGridTable(grid);
}

void install()
{
    installAccessibleFactory(&factory);
}

} // namespace recordgridaccess
