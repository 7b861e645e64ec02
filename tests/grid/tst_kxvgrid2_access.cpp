// The record grid as assistive technology reads it: a table of value and button cells with
// a row header per row, one row per shown field, with the check bits, the current row and
// the buttons' actions.
#include "grid/kxvgrid2_access.h"

#include "db/field.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "recordgridfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {

// Fields of every kind the table has to tell apart: a labelled text with a button (a
// command), a number, a flag with a button (a check), a hidden field (no row), a flag
// without a button.
QList<FieldSpec> recordFields()
{
    return {
        {QStringLiteral("FileName"), TFieldType::ftString, 20, true, -1,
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

// Catches what the grid tells assistive technology, through Qt's own update handler.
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
    // The texts of the notifications shown, in order.
    static QStringList announced()
    {
        QStringList out;
        for (const auto &[type, iface] : seen)
            if (type == QAccessible::ObjectShow && iface && iface->role() == QAccessible::Notification)
                out << iface->text(QAccessible::Name);
        return out;
    }
    Events()
    {
        seen.clear();
        m_previous = QAccessible::installUpdateHandler(&Events::record);
    }
    ~Events() { QAccessible::installUpdateHandler(m_previous); }

private:
    QAccessible::UpdateHandler m_previous = nullptr;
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
    void rowsReadWithTheirFieldsNames_data();
    void rowsReadWithTheirFieldsNames();
    void flagRowsCarryTheCheckBits();
    void currentRowIsSelectedAndFocused();
    void buttonActionsRaiseOnButtonDown_data();
    void buttonActionsRaiseOnButtonDown();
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
        // Row by row, cell by cell; the label at the start of each row is its header.
        const int row = i / recordgridaccess::kColumnCount;
        const int column = i % recordgridaccess::kColumnCount;
        QCOMPARE(child, table()->cellAt(row, column));
        QCOMPARE(child->tableCellInterface()->rowIndex(), row);
        QCOMPARE(child->tableCellInterface()->columnIndex(), column);
        if (column == recordgridaccess::kLabelColumn)
            QCOMPARE(child->role(), QAccessible::RowHeader);
    }
    QVERIFY(!iface->child(iface->childCount()));
    QVERIFY(!table()->cellAt(0, recordgridaccess::kColumnCount));
    m_grid->setAccessibleName(QStringLiteral("Component record"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Component record"));
}

void TestKXVGrid2Access::rowsReadWithTheirFieldsNames_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QAccessible::Role>("buttonRole");
    QTest::newRow("display label, a command") << 0 << "File name" << "kxgrid.zip" << QAccessible::PushButton;
    QTest::newRow("number") << 1 << "Size" << "4711" << QAccessible::Cell;
    QTest::newRow("flag with button") << 2 << "D30" << "True" << QAccessible::CheckBox;
    QTest::newRow("flag without button") << 3 << "Free" << "False" << QAccessible::Cell;
}

void TestKXVGrid2Access::rowsReadWithTheirFieldsNames()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(QAccessible::Role, buttonRole);
    QVERIFY(table());
    QAccessibleInterface *valueCell = table()->cellAt(row, recordgridaccess::kValueColumn);
    QAccessibleInterface *buttonCell = table()->cellAt(row, recordgridaccess::kButtonColumn);
    QVERIFY(valueCell && buttonCell);

    QCOMPARE(valueCell->role(), QAccessible::Cell);
    QCOMPARE(valueCell->text(QAccessible::Name), value);
    QCOMPARE(valueCell->text(QAccessible::Value), m_grid->CellText(2, row));
    QCOMPARE(buttonCell->role(), buttonRole);
    QCOMPARE(table()->rowDescription(row), label);

    // Every cell of the row names the field's label as its row header, the label too:
    // a screen reader asks for a row's header as that of the row's first cell.
    QAccessibleInterface *labelCell = table()->cellAt(row, recordgridaccess::kLabelColumn);
    QCOMPARE(labelCell->text(QAccessible::Name), label);
    for (QAccessibleInterface *c : {labelCell, valueCell, buttonCell}) {
        QAccessibleTableCellInterface *cell = c->tableCellInterface();
        QVERIFY(cell);
        QCOMPARE(cell->rowIndex(), row);
        const QList<QAccessibleInterface *> headers = cell->rowHeaderCells();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.front(), labelCell);
    }
    QCOMPARE(valueCell->tableCellInterface()->columnIndex(), recordgridaccess::kValueColumn);
    QCOMPARE(buttonCell->tableCellInterface()->columnIndex(), recordgridaccess::kButtonColumn);

    // Its place on the screen is the painted value cell, and the header's the label cell.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_grid.get());
    const TRect r = m_grid->cellRect(2, row);
    QCOMPARE(valueCell->rect().topLeft(), m_grid->viewport()->mapToGlobal(QPoint(r.left, r.top)));
    QCOMPARE(iface->childAt(valueCell->rect().center().x(), valueCell->rect().center().y()), valueCell);
    QCOMPARE(iface->childAt(labelCell->rect().center().x(), labelCell->rect().center().y()), labelCell);

    // The read-only grid says so on every value cell.
    QVERIFY(!valueCell->state().readOnly);
    m_grid->SetReadOnly(true);
    QVERIFY(valueCell->state().readOnly);
}

void TestKXVGrid2Access::flagRowsCarryTheCheckBits()
{
    QVERIFY(table());
    QAccessibleInterface *button = table()->cellAt(2, recordgridaccess::kButtonColumn);
    QAccessibleInterface *value = table()->cellAt(2, recordgridaccess::kValueColumn);
    QAccessibleInterface *command = table()->cellAt(0, recordgridaccess::kButtonColumn);
    QAccessibleInterface *plain = table()->cellAt(3, recordgridaccess::kButtonColumn);
    QVERIFY(button->state().checkable);
    QVERIFY(!button->state().checked);
    // The flag's value cell reads whether its flag is set too; other cells have no check.
    QVERIFY(value->state().checkable);
    QVERIFY(!command->state().checkable);
    QVERIFY(!plain->state().checkable);
    QVERIFY(!table()->cellAt(1, recordgridaccess::kValueColumn)->state().checkable);
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("not checked"));
    QVERIFY(table()->cellAt(1, recordgridaccess::kValueColumn)->text(QAccessible::Description).isEmpty());
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("D30"));
    QCOMPARE(command->text(QAccessible::Name), QStringLiteral("File name"));
    QVERIFY(plain->text(QAccessible::Name).isEmpty());

    Events events;
    m_grid->activateWindow();
    m_grid->setFocus();
    m_grid->setRow(2);
    QTRY_VERIFY(m_grid->hasFocus());
    m_grid->SetChecked(2, true);
    QVERIFY(button->state().checked);
    QVERIFY(value->state().checked);
    QCOMPARE(value->text(QAccessible::Description), QStringLiteral("checked"));
    // The change is told once the grid has painted it.
    QTRY_VERIFY(events.saw(QAccessible::StateChanged, button));
    QVERIFY(events.saw(QAccessible::StateChanged, value));
    QVERIFY(events.saw(QAccessible::DescriptionChanged, value));
    // Where the user is, it is said out: "D30 checked".
    QCOMPARE(events.announced(), QStringList{QStringLiteral("D30 checked")});

    // A bit on a row without a button, or on a command's row (the link mark), is no check.
    m_grid->SetChecked(3, true);
    m_grid->SetChecked(0, true);
    QVERIFY(!plain->state().checked);
    QVERIFY(!command->state().checked);
    m_grid->SetChecked(2, false);
    QVERIFY(!button->state().checked);
    QTRY_COMPARE(events.announced().size(), 2);
    QCOMPARE(events.announced().last(), QStringLiteral("D30 not checked"));
    // Elsewhere than on the row, nothing is said: the state tells it.
    m_grid->setRow(1);
    m_grid->SetChecked(2, true);
    QTRY_VERIFY(button->state().checked && events.seen.size() > 0);
    m_grid->repaint();
    QCOMPARE(events.announced().size(), 2);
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
    QVERIFY(events.saw(QAccessible::Selection, current));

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

void TestKXVGrid2Access::buttonActionsRaiseOnButtonDown_data()
{
    // Which cell of which row, its actions, and whether doing the first one presses the
    // row's button.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("presses");
    const QString press = QAccessibleActionInterface::pressAction();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    QTest::newRow("a command's button") << 0 << recordgridaccess::kButtonColumn << QStringList{press} << true;
    QTest::newRow("a command's value") << 0 << recordgridaccess::kValueColumn << QStringList{press} << true;
    QTest::newRow("a flag's check box") << 2 << recordgridaccess::kButtonColumn << QStringList{toggle, press} << true;
    QTest::newRow("a flag's value") << 2 << recordgridaccess::kValueColumn << QStringList{toggle} << true;
    QTest::newRow("a row without a button") << 1 << recordgridaccess::kButtonColumn << QStringList{} << false;
    QTest::newRow("a flag without a button") << 3 << recordgridaccess::kValueColumn << QStringList{} << false;
}

void TestKXVGrid2Access::buttonActionsRaiseOnButtonDown()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QStringList, actions);
    QFETCH(bool, presses);
    QVERIFY(table());
    QList<int> pressedRows;
    m_grid->OnButtonDown = [&](QObject *sender) {
        QCOMPARE(sender, m_grid.get());
        pressedRows << m_grid->SelectedFieldIndex();
    };
    QAccessibleActionInterface *action = table()->cellAt(row, column)->actionInterface();
    QVERIFY(action);
    QCOMPARE(action->actionNames(), actions);
    for (const QString &name : actions)
        QCOMPARE(action->keyBindingsForAction(name), QStringList{"Right"});
    // As a click: the row becomes current, then its button is pressed.
    action->doAction(actions.value(0, QAccessibleActionInterface::pressAction()));
    QCOMPARE(pressedRows, presses ? QList<int>{row} : QList<int>{});
    if (presses)
        QCOMPARE(m_grid->row(), row);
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
    QVERIFY(!table()->cellAt(0, recordgridaccess::kValueColumn));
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
