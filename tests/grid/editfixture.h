// A shown record grid over a table with one field of every way of editing:
// text, integer, memo, picture, lookup, boolean and float, three records.
#pragma once

#include "db/field.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "grid/valueformat.h"
#include "grid/vgeditors.h"
#include "recordgridfixture.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

// Writes each dataset notification into a list, compared as a whole.
class RecordingLink : public TDataLink
{
public:
    // Grows in order of arrival and is not emptied by this class, so a test that wants only its
    // own notifications clears it first.
    QStringList log;

protected:
    // The state is read at the moment of the notice, so entering an edit logs "edit" and leaving
    // it logs "browse".
    void editingChanged() override { log << (editing() ? QStringLiteral("edit") : QStringLiteral("browse")); }
    void dataSetChanged() override { log << QStringLiteral("change"); }
    void dataSetScrolled(int) override { log << QStringLiteral("scroll"); }
};

// The values are field indexes, in the order the constructor adds the fields to the table; a
// change there must be made here too. The lookup rCat is 5 but is no stored column, so Flag is
// field 6 though it is column 5 of the stored definition. kRows stays last to give the count, 8.
enum Row { rName, rCount, rNotes, rPic, rCatID, rCat, rFlag, rPrice, kRows };

inline QByteArray smallPng(const QColor &colour)
{
    // A new QImage holds undefined pixels, so the fill is needed for a predictable picture.
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    return encodePicture(image);
}

class EditFixture
{
public:
    // The hook runs once the fields exist but before the table opens, the place for a test to
    // alter fields or table settings. An empty one is skipped.
    explicit EditFixture(const std::function<void(TTable *)> &beforeOpen = {})
    {
        db.addTable(QStringLiteral("CAT"),
                    {{QStringLiteral("ID"), TFieldType::ftInteger, 0}, {QStringLiteral("CatName"), TFieldType::ftString, 20}},
                    {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}, {3, QStringLiteral("three")}});
        const QList<TFieldDef> defs = {{QStringLiteral("Name"), TFieldType::ftString, 20},
                                       {QStringLiteral("Count"), TFieldType::ftInteger, 0},
                                       {QStringLiteral("Notes"), TFieldType::ftMemo, 1},
                                       {QStringLiteral("Pic"), TFieldType::ftGraphic, 0},
                                       {QStringLiteral("CatID"), TFieldType::ftInteger, 0},
                                       {QStringLiteral("Flag"), TFieldType::ftBoolean, 0},
                                       {QStringLiteral("Price"), TFieldType::ftFloat, 0}};
        // Seven values a record, none for the lookup. The blanks are deliberate variety: no
        // picture in beta and gamma, no Flag in gamma.
        db.addTable(QStringLiteral("T"), defs,
                    {{QStringLiteral("alpha"), 10, QStringLiteral("memo a"), smallPng(Qt::red), 1, true, 1.5},
                     {QStringLiteral("beta"), 20, QStringLiteral("memo b"), QVariant(), 2, false, -2.0},
                     {QStringLiteral("gamma"), 30, QStringLiteral("memo c"), QVariant(), 3, QVariant(), 0.0}});
        // Opened first, because the lookup field below keeps working through a plain pointer to
        // this table.
        cat = db.open(QStringLiteral("CAT"), {});
        TTable *catTable = cat.get();
        table = std::make_unique<TTable>();
        table->setDatabaseName(QStringLiteral("Orvalis"));
        table->setDatabase(db.database());
        table->setTableName(QStringLiteral("T.DB"));
        // The table takes ownership of the field; the returned pointer only serves to set it up
        // further.
        auto add = [&](const QString &name, TFieldType type, int size) {
            return table->addField(std::make_unique<TField>(name, type, size));
        };
        add(QStringLiteral("Name"), TFieldType::ftString, 20)->setTag(-1);
        add(QStringLiteral("Count"), TFieldType::ftInteger, 0);
        add(QStringLiteral("Notes"), TFieldType::ftMemo, 1);
        add(QStringLiteral("Pic"), TFieldType::ftGraphic, 0);
        add(QStringLiteral("CatID"), TFieldType::ftInteger, 0);
        // The record's CatID is sought in ID of CAT and CatName is shown: alpha, with CatID 1,
        // shows "one".
        add(QStringLiteral("Cat"), TFieldType::ftString, 20)
            ->setLookup(catTable, QStringLiteral("CatID"), QStringLiteral("ID"), QStringLiteral("CatName"));
        TField *flag = add(QStringLiteral("Flag"), TFieldType::ftBoolean, 0);
        flag->setTag(-1);
        flag->setDisplayValues(QStringLiteral("Yes;No"));
        add(QStringLiteral("Price"), TFieldType::ftFloat, 0);
        if (beforeOpen)
            beforeOpen(table.get());
        table->open();
        source.setDataSet(table.get());

        window.resize(420, 500);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        grid = new TKXVGrid2(&window);
        grid->setBorderStyle(TBorderStyle::bsNone);
        layout->addWidget(grid);
        grid->SetCellPadding(2);
        grid->SetDataSource(&source);
        // Attached after the table has opened, so the opening itself is not in the log.
        recorder.setDataSource(&source);
        window.show();
        QApplication::setActiveWindow(&window);
        // Kept for the test to check, since a failed wait does not stop the construction.
        ready = QTest::qWaitForWindowActive(&window);
        grid->setFocus();
    }
    ~EditFixture()
    {
        delete grid; // before the tables it shows
        recorder.setDataSource(nullptr);
        source.setDataSet(nullptr);
        // The table goes before the one its lookup field points to.
        table.reset();
        cat.reset();
    }

    TField *field(Row r) const { return table->field(int(r)); }
    void key(int k, Qt::KeyboardModifiers mods = {})
    {
        // An open editor that holds the focus gets the key, as it would from a user; the grid gets
        // it when nothing has the focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
        QTest::keyClick(target, Qt::Key(k), mods);
    }
    void type(const QString &text)
    {
        // Has no fallback to the grid, unlike key(): some widget must hold the focus.
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    QWidget *focus() const { return QApplication::focusWidget(); }

    // Declared first and so destroyed last, after the tables opened on it.
    GridStore db;
    std::unique_ptr<TTable> cat;
    std::unique_ptr<TTable> table;
    TDataSource source;
    RecordingLink recorder;
    QWidget window;
    TKXVGrid2 *grid = nullptr;
    bool ready = false;
};
