// Flags edited in the record grid, as a user types them, and the filters afterwards: every
// filter of a category and flag rows shows what the plain evaluation of its expression
// gives, whether it reads through the files' flag mask or walks the file names, and the
// mask and its counts follow each edit.
#include "../db/flagfiltercheck.h"
#include "catalog_generator.h"
#include "catalog/import.h"
#include "db/session.h"
#include "grid/gridresources.h"
#include "grid/kxvgrid2.h"
#include "grid/vgeditors.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace flagcheck;

class TestFlagEdit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initGridUnit();
    }
    void flagsTypedIntoTheGrid_data();
    void flagsTypedIntoTheGrid();
};

void TestFlagEdit::flagsTypedIntoTheGrid_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("typed");
    QTest::newRow("J10 set") << "J10" << "Yes";
    QTest::newRow("D30 cleared") << "D30" << "No";
    QTest::newRow("WithSource emptied") << "WithSource" << "";
}

void TestFlagEdit::flagsTypedIntoTheGrid()
{
    QFETCH(QString, flag);
    QFETCH(QString, typed);
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {3000, 31});
    const QString storePath = catalogfiles::storePath(dir.path());
    QRandomGenerator rng(31);
    {
        TCatalogTables cat(dir.path());
        cat.open();
        const std::vector<Row> before = readFiles(storePath);
        // A grid that edits, over the files as the window binds them.
        QWidget window;
        window.resize(420, 600);
        auto *layout = new QVBoxLayout(&window);
        auto *grid = new TKXVGrid2(&window);
        layout->addWidget(grid);
        grid->SetDataSource(&cat.DataSource1);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        grid->setFocus();

        // Under a filter on that flag (the edited file may leave it), the next files one
        // after the other: the row of the flag, F2, the text, Enter.
        TTable &files = cat.Table1;
        const int row = files.fieldByName(flag)->index();
        QList<qint64> edited;
        files.setFilter(QStringLiteral("(filecatid=2)"));
        files.setFiltered(true);
        for (int i = 0; i < 15 && !files.eof(); ++i) {
            edited << cat.Table1FileID->asInteger();
            grid->setRow(row);
            QTest::keyClick(grid, Qt::Key_F2);
            tvgedit *edit = grid->LineEditor();
            QVERIFY(edit && edit->isVisible());
            edit->selectAll();
            if (typed.isEmpty())
                QTest::keyClick(edit, Qt::Key_Delete);
            else
                QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
            files.moveBy(1 + int(rng.bounded(3)));   // stores the change if Enter did not
        }
        QVERIFY(edited.size() > 5);
        QCOMPARE(files.state(), TDataSetState::dsBrowse);
        delete grid;

        // Each file edited holds what was typed, and some of them held something else.
        const std::vector<Row> after = readFiles(storePath);
        const size_t column = size_t(std::find(kFlags.begin(), kFlags.end(), flag) - kFlags.begin());
        const QVariant want = typed.isEmpty() ? QVariant() : QVariant(qint64(typed == QLatin1String("Yes")));
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            if (!edited.contains(after[i].file.fileId))
                continue;
            QCOMPARE(after[i].file.flags[column], want);
            changed += before[i].file.flags[column] != want;
        }
        QVERIFY(changed > 0);
        verifyMaskAndCounts(storePath);
        if (QTest::currentTestFailed())
            return;
        for (int i = 0; i < 30 && !QTest::currentTestFailed(); ++i)
            compareView(cat, after, randomFilter(rng, 20), rng);
        // Every filter on the edited flag, with and without the category edited in.
        const quint32 bit = 1u << column;
        for (const Filter &f : {Filter{0, bit}, Filter{2, bit}, Filter{2, bit | 1u << 2}, Filter{0, 0x1ff}})
            compareView(cat, after, f, rng);
    }
}

QTEST_MAIN(TestFlagEdit)
#include "tst_flagedit.moc"
