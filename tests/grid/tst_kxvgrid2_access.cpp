// The record grid as assistive technology reads it: a table of label, value and button
// cells, one row per shown field, with the check bits, the current row and the button's
// action.
#include "grid/kxvgrid2_access.h"

#include "db/field.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "recordgridfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {

// Fields of every kind the table has to tell apart: a labelled text, a number, a flag with
// a button, a hidden field (no row), a flag without a button.
QList<FieldSpec> recordFields()
{
    return {
        {QStringLiteral("FileName"), TFieldType::ftString, 20, true, 0,
         [](TField *f) { f->setDisplayLabel(QStringLiteral("File name")); }},
        {QStringLiteral("Size"), TFieldType::ftInteger, 0},
        {QStringLiteral("D30"), TFieldType::ftBoolean, 0, true, -1},
        {QStringLiteral("Secret"), TFieldType::ftString, 10, false},
        {QStringLiteral("Free"), TFieldType::ftBoolean, 0},
    };
}

QVariantList recordValues()
{
    return {QStringLiteral("kxgrid.zip"), 4711, true, QStringLiteral("hidden"), false};
}

struct Events {
    static inline QList<std::pair<QAccessible::Event, QAccessibleInterface *>> seen;
    static void record(QAccessibleEvent *event)
    {
        seen.append({event->type(), event->accessibleInterface()});
    }
    bool saw(QAccessible::Event type, QAccessibleInterface *iface) const
    {
        return seen.contains(std::pair{type, iface});
    }
    Events()
    {
        seen.clear();
        recordgridaccess::setEventSink(&Events::record);
    }
    ~Events() { recordgridaccess::setEventSink({}); }
};

} // namespace

class TestKXVGrid2Access : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initGridUnit();
        recordgridaccess::install();
    }
    void init()
    {
        m_data = std::make_unique<OneTable>(recordFields(), QList<QVariantList>{recordValues()});
        m_grid = std::make_unique<TKXVGrid2>();
        m_grid->resize(300, 200);
        m_grid->SetDataSource(&m_data->source);
        m_grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_grid.get()));
    }
    void cleanup()
    {
        m_grid.reset();
        m_data.reset();
    }

    void gridIsATable();
    void rowsReadAsLabelAndValue_data();
    void rowsReadAsLabelAndValue();
    void buttonCellsCarryTheCheckBits();
    void currentRowIsSelectedAndFocused();
    void buttonActionRaisesOnButtonDown();
    void closedDataSetLeavesNoRows();

private:
    QAccessibleTableInterface *table() const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
        return iface ? iface->tableInterface() : nullptr;
    }

    std::unique_ptr<OneTable> m_data;
    std::unique_ptr<TKXVGrid2> m_grid;
};

void TestKXVGrid2Access::gridIsATable()
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Table);
    QVERIFY(table());
    // The hidden field has no row.
    QCOMPARE(table()->rowCount(), 4);
    QCOMPARE(table()->columnCount(), recordgridaccess::kColumnCount);
    QCOMPARE(iface->childCount(), 4 * recordgridaccess::kColumnCount);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        QVERIFY(child);
        QCOMPARE(child->parent(), iface);
        QCOMPARE(iface->indexOfChild(child), i);
    }
    QVERIFY(!iface->child(iface->childCount()));
    m_grid->setAccessibleName(QStringLiteral("Component record"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Component record"));
}

void TestKXVGrid2Access::rowsReadAsLabelAndValue_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QAccessible::Role>("buttonRole");
    QTest::newRow("display label") << 0 << "File name" << "kxgrid.zip" << QAccessible::Cell;
    QTest::newRow("number") << 1 << "Size" << "4711" << QAccessible::Cell;
    QTest::newRow("flag with button") << 2 << "D30" << "True" << QAccessible::CheckBox;
    QTest::newRow("flag without button") << 3 << "Free" << "False" << QAccessible::Cell;
}

void TestKXVGrid2Access::rowsReadAsLabelAndValue()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(QAccessible::Role, buttonRole);
    QVERIFY(table());
    QAccessibleInterface *labelCell = table()->cellAt(row, recordgridaccess::kLabelColumn);
    QAccessibleInterface *valueCell = table()->cellAt(row, recordgridaccess::kValueColumn);
    QAccessibleInterface *buttonCell = table()->cellAt(row, recordgridaccess::kButtonColumn);
    QVERIFY(labelCell && valueCell && buttonCell);

    QCOMPARE(labelCell->role(), QAccessible::RowHeader);
    QCOMPARE(labelCell->text(QAccessible::Name), label);
    QCOMPARE(table()->rowDescription(row), label);
    QCOMPARE(valueCell->role(), QAccessible::Cell);
    QCOMPARE(valueCell->text(QAccessible::Name), value);
    QCOMPARE(valueCell->text(QAccessible::Value), m_grid->CellText(2, row));
    QCOMPARE(buttonCell->role(), buttonRole);

    // The value cell names its label as its row header and knows where it is.
    QAccessibleTableCellInterface *cell = valueCell->tableCellInterface();
    QVERIFY(cell);
    QCOMPARE(cell->rowIndex(), row);
    QCOMPARE(cell->columnIndex(), recordgridaccess::kValueColumn);
    QCOMPARE(cell->rowHeaderCells(), QList<QAccessibleInterface *>{labelCell});

    // Its place on the screen is the painted value cell.
    const TRect r = m_grid->cellRect(2, row);
    QCOMPARE(valueCell->rect().topLeft(), m_grid->viewport()->mapToGlobal(QPoint(r.left, r.top)));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
    QCOMPARE(iface->childAt(valueCell->rect().center().x(), valueCell->rect().center().y()), valueCell);

    // The read-only grid says so on every value cell.
    QVERIFY(!valueCell->state().readOnly);
    m_grid->SetReadOnly(true);
    QVERIFY(valueCell->state().readOnly);
}

void TestKXVGrid2Access::buttonCellsCarryTheCheckBits()
{
    QVERIFY(table());
    QAccessibleInterface *button = table()->cellAt(2, recordgridaccess::kButtonColumn);
    QAccessibleInterface *plain = table()->cellAt(3, recordgridaccess::kButtonColumn);
    QVERIFY(button->state().checkable);
    QVERIFY(!button->state().checked);
    QVERIFY(!plain->state().checkable);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("D30"));
    QVERIFY(plain->text(QAccessible::Name).isEmpty());

    Events events;
    m_grid->SetChecked(2, true);
    QVERIFY(button->state().checked);
    // The change is told once the grid has painted it.
    QTRY_VERIFY(events.saw(QAccessible::StateChanged, button));

    // A bit on a row without a button is no check box's state.
    m_grid->SetChecked(3, true);
    QVERIFY(!plain->state().checked);
    m_grid->SetChecked(2, false);
    QVERIFY(!button->state().checked);
}

void TestKXVGrid2Access::currentRowIsSelectedAndFocused()
{
    QVERIFY(table());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
    Events events;
    m_grid->activateWindow();
    m_grid->setFocus();
    QTRY_VERIFY(m_grid->hasFocus());
    m_grid->setRow(1);
    QCOMPARE(m_grid->row(), 1);

    QAccessibleInterface *current = table()->cellAt(1, recordgridaccess::kValueColumn);
    QCOMPARE(iface->focusChild(), current);
    QVERIFY(current->state().selected);
    QVERIFY(current->state().focused);
    QVERIFY(!table()->cellAt(0, recordgridaccess::kValueColumn)->state().selected);
    QCOMPARE(table()->selectedRows(), QList<int>{1});
    QCOMPARE(table()->selectedCells(), QList<QAccessibleInterface *>{current});
    QTRY_VERIFY(events.saw(QAccessible::Focus, current));

    // Assistive technology can move the current row itself.
    QVERIFY(table()->selectRow(3));
    QCOMPARE(m_grid->row(), 3);
    QVERIFY(table()->isRowSelected(3));
    QVERIFY(!table()->selectRow(4));

    m_grid->clearFocus();
    QTRY_VERIFY(!m_grid->hasFocus());
    QVERIFY(!iface->focusChild());
    QVERIFY(!table()->cellAt(3, recordgridaccess::kValueColumn)->state().focused);
}

void TestKXVGrid2Access::buttonActionRaisesOnButtonDown()
{
    QVERIFY(table());
    QList<int> pressedRows;
    m_grid->OnButtonDown = [&](QObject *sender) {
        QCOMPARE(sender, m_grid.get());
        pressedRows << m_grid->SelectedFieldIndex();
    };
    QAccessibleActionInterface *action = table()->cellAt(2, recordgridaccess::kButtonColumn)->actionInterface();
    QVERIFY(action);
    QVERIFY(action->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QCOMPARE(action->keyBindingsForAction(QAccessibleActionInterface::toggleAction()), QStringList{"Right"});
    action->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(pressedRows, QList<int>{2});

    // A row without a button offers nothing to press.
    QAccessibleActionInterface *none = table()->cellAt(1, recordgridaccess::kButtonColumn)->actionInterface();
    QVERIFY(!none || none->actionNames().isEmpty());
    if (none)
        none->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pressedRows, QList<int>{2});
}

void TestKXVGrid2Access::closedDataSetLeavesNoRows()
{
    QVERIFY(table());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
    QAccessibleInterface *cell = table()->cellAt(0, recordgridaccess::kValueColumn);
    QVERIFY(cell->isValid());
    const QAccessible::Id id = QAccessible::uniqueId(cell);

    Events events;
    m_data->table->close();
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(iface->childCount(), 0);
    QVERIFY(!table()->cellAt(0, 0));
    QVERIFY(!iface->focusChild());
    m_grid->repaint();
    QVERIFY(events.saw(QAccessible::TableModelChanged, iface));
    // The cells of the closed record are gone with it.
    QVERIFY(!QAccessible::accessibleInterface(id));

    m_data->table->open();
    QCOMPARE(table()->rowCount(), 4);
    QCOMPARE(table()->cellAt(0, recordgridaccess::kValueColumn)->text(QAccessible::Name),
             QStringLiteral("kxgrid.zip"));
}

QTEST_MAIN(TestKXVGrid2Access)
#include "tst_kxvgrid2_access.moc"
