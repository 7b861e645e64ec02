// The file-name list: which records it shows around the current one, how it moves the
// dataset, and Ctrl+Delete.
#include "browserfixture.h"
#include "testmain.h"

#include "browser/dbfieldlist.h"
#include "catalog/import.h"
#include "grid/dialogs.h"

#include <QScrollBar>

// Drives a list of five rows over a table of forty files and compares two views of the same state:
// the dataset's current record and what the list says of its rows. Qt Test runs init and cleanup
// around each data row, so no case inherits a position, filter or deletion from another. The _data
// slots hold the expected numbers; the slots of the same name without the suffix replay keys,
// clicks or table moves and check them.
class TstDBFieldList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysAndClicks_data();
    void keysAndClicks();
    void movesMadeElsewhere_data();
    void movesMadeElsewhere();
    void movesReadOnlyWhatComesIntoView_data();
    void movesReadOnlyWhatComesIntoView();
    void keySearchCentres();
    void rowsAreToldApartByTheirRecords();
    void positionsInTheWholeView_data();
    void positionsInTheWholeView();
    void emptyViewShowsNothing();
    void scrollBarMovesTheDataset();
    void ctrlDelete_data();
    void ctrlDelete();
    void paintsTheIndicatorOnTheCurrentRow();

private:
    static constexpr int kFiles = 40;
    // init makes the list exactly this high, and the expected rows in the tables assume it: with
    // another value, numbers such as top file 35 after End (39 - 4) have to be worked out again.
    static constexpr int kRows = 5;
    // Two digits make name order the same as number order: f09.zip sorts before f10.zip, while
    // f9.zip would sort after it. So i is also the record's place in the unfiltered view.
    QString name(int i) const { return QStringLiteral("f%1.zip").arg(i, 2, 10, QLatin1Char('0')); }
    QString current() const { return m_tables->Table1FileName->asString(); }
    QString top() const { return m_list->rowText(0); }

    // Members are destroyed in reverse order, so the list goes before the tables whose data source
    // it points to, and those before the catalog folder they have open.
    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TCatalogTables> m_tables;
    std::unique_ptr<TDBFieldList> m_list;
};

void TstDBFieldList::init()
{
    m_catalog = std::make_unique<TBrowserCatalog>();
    m_catalog->addCategory(1, QStringLiteral("Grids"));
    // Stored in reverse: the list follows the index by name, not the order of storing.
    for (int i = kFiles - 1; i >= 0; --i)
        m_catalog->addFile({name(i), i + 1, 1, {}, QStringLiteral("file %1").arg(i)});
    m_catalog->done();
    m_tables = std::make_unique<TCatalogTables>(m_catalog->dir.path());
    m_tables->open();
    m_list = std::make_unique<TDBFieldList>();
    m_list->setDataSource(&m_tables->DataSource1);
    m_list->setDataField(QStringLiteral("FileName"));
    // Five and a half rows of height: the cut-off sixth row must not count as visible, which the
    // check of visibleRowCount below confirms.
    m_list->resize(300, kRows * m_list->rowHeight() + m_list->rowHeight() / 2);
    m_list->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    QCOMPARE(m_list->visibleRowCount(), kRows);
}

// Takes things down from the list to the catalog, the reverse of init.
// rowsAreToldApartByTheirRecords has emptied the pointers by then, and reset on an empty
// unique_ptr does nothing.
void TstDBFieldList::cleanup()
{
    m_list.reset();
    m_tables.reset();
    m_catalog.reset();
}

// In each case file = topFile + row, because the rows hold consecutive files: after six Downs 6 =
// 2 + 4.
void TstDBFieldList::keysAndClicks_data()
{
    // Keys: d u (Down, Up), n p (PgDn, PgUp), h e (Home, End); digits click that row.
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("topFile");
    QTest::newRow("start") << "" << 0 << 0 << 0;
    QTest::newRow("down inside the view") << "ddd" << 3 << 3 << 0;
    // Four Downs take the marker to the last row, 4; the other two keep it there and scroll by one
    // file each, so the top is 2.
    QTest::newRow("down past the bottom scrolls") << "dddddd" << 6 << 4 << 2;
    QTest::newRow("up at the top stays") << "u" << 0 << 0 << 0;
    // A page is five files: 0 + 5 = 5, which lies one below the view, so the list scrolls by one
    // and not by a page.
    QTest::newRow("page down") << "n" << 5 << 4 << 1;
    QTest::newRow("end") << "e" << 39 << 4 << 35;
    QTest::newRow("up from the end") << "eu" << 38 << 3 << 35;
    // 39 - 5 = 34 lies one above the top file 35, so the view moves up by one and the marker lands
    // on row 0.
    QTest::newRow("page up from the end") << "ep" << 34 << 0 << 34;
    QTest::newRow("home") << "eh" << 0 << 0 << 0;
    QTest::newRow("click a row") << "2" << 2 << 2 << 0;
    QTest::newRow("click after scrolling") << "dddddd0" << 2 << 0 << 2;
    QTest::newRow("down at the end stays") << "edd" << 39 << 4 << 35;
}

void TstDBFieldList::keysAndClicks()
{
    QFETCH(QString, input);
    QFETCH(int, file);
    QFETCH(int, row);
    QFETCH(int, topFile);
    const QHash<QChar, Qt::Key> keys = {{'d', Qt::Key_Down},   {'u', Qt::Key_Up},   {'n', Qt::Key_PageDown},
                                        {'p', Qt::Key_PageUp}, {'h', Qt::Key_Home}, {'e', Qt::Key_End}};
    for (QChar c : input) {
        if (c.isDigit()) {
            const int y = c.digitValue() * m_list->rowHeight() + m_list->rowHeight() / 2;
            QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(40, y));
        } else {
            QTest::keyClick(m_list.get(), keys.value(c));
        }
    }
    QCOMPARE(current(), name(file));
    QCOMPARE(m_list->currentRow(), row);
    QCOMPARE(top(), name(topFile));
    QCOMPARE(m_list->rowText(row), name(file));
    QCOMPARE(m_list->rowCount(), kRows);
}

void TstDBFieldList::movesMadeElsewhere_data()
{
    QTest::addColumn<int>("downFirst");  // Down keys in the list before the move
    QTest::addColumn<int>("distance");   // then the dataset moves by itself
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("topFile");
    QTest::newRow("to a record on screen, the rows stay") << 1 << 2 << 3 << 0;
    QTest::newRow("back on screen") << 3 << -3 << 0 << 0;
    // 2 + 10 = 12 is out of view, so the rows are filled again around the marker: row 2 shows file
    // 12 and the top is 12 - 2 = 10.
    QTest::newRow("off screen, the marker row stays") << 2 << 10 << 2 << 10;
}

// Moves the table directly, so the list learns of it through its data source. No events are
// processed between moveBy and the checks: the rows have to be right as soon as the call returns.
void TstDBFieldList::movesMadeElsewhere()
{
    QFETCH(int, downFirst);
    QFETCH(int, distance);
    QFETCH(int, row);
    QFETCH(int, topFile);
    for (int i = 0; i < downFirst; ++i)
        QTest::keyClick(m_list.get(), Qt::Key_Down);
    m_tables->Table1.moveBy(distance);
    QCOMPARE(m_list->currentRow(), row);
    QCOMPARE(top(), name(topFile));
    QCOMPARE(m_list->rowText(row), current());
}

void TstDBFieldList::movesReadOnlyWhatComesIntoView_data()
{
    // Down keys in the list, then a move of the dataset by the list (keys) or elsewhere.
    QTest::addColumn<int>("downFirst");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("elsewhere");
    QTest::addColumn<int>("read");     // records read for that last move
    QTest::addColumn<int>("topFile");
    QTest::newRow("down inside the view: the marker moves") << 0 << int(Qt::Key_Down) << 0 << 0 << 0;
    QTest::newRow("down past the bottom: one row") << 4 << int(Qt::Key_Down) << 0 << 1 << 1;
    QTest::newRow("up inside a scrolled view") << 6 << int(Qt::Key_Up) << 0 << 0 << 2;
    QTest::newRow("page up past the top: one row") << 6 << int(Qt::Key_PageUp) << 0 << 1 << 1;
    QTest::newRow("page down from the top: one row") << 0 << int(Qt::Key_PageDown) << 0 << 1 << 1;
    // From file 4 a page leads to 9, and none of files 0 to 4 stays in view. The expected count,
    // 9, is above the five rows shown, so a full refill may read more records than it displays.
    QTest::newRow("page down from the bottom: the whole view") << 4 << int(Qt::Key_PageDown) << 0 << 9 << 5;
    QTest::newRow("next elsewhere, on screen") << 2 << 0 << 1 << 0 << 0;
    QTest::newRow("next elsewhere, past the bottom") << 4 << 0 << 1 << 1 << 1;
    QTest::newRow("three elsewhere, past the bottom") << 4 << 0 << 3 << 3 << 3;
    QTest::newRow("three back elsewhere, on screen") << 6 << 0 << -3 << 0 << 2;
}

void TstDBFieldList::movesReadOnlyWhatComesIntoView()
{
    QFETCH(int, downFirst);
    QFETCH(int, key);
    QFETCH(int, elsewhere);
    QFETCH(int, read);
    QFETCH(int, topFile);
    for (int i = 0; i < downFirst; ++i)
        QTest::keyClick(m_list.get(), Qt::Key_Down);
    QCOMPARE(m_list->currentRow(), std::min(downFirst, kRows - 1));
    if (key)
        QTest::keyClick(m_list.get(), Qt::Key(key));
    else
        m_tables->Table1.moveBy(elsewhere);
    QCOMPARE(m_list->lastReadCount(), read);
    // The rows are those a full read shows: consecutive files from the top one.
    QCOMPARE(m_list->rowCount(), kRows);
    QCOMPARE(top(), name(topFile));
    for (int row = 0; row < kRows; ++row)
        QCOMPARE(m_list->rowText(row), name(topFile + row));
    QCOMPARE(m_list->rowText(m_list->currentRow()), current());
}

void TstDBFieldList::keySearchCentres()
{
    TTable &t = m_tables->Table1;
    // After setKey the assignment to the field fills the search key instead of editing the record;
    // gotoNearest then goes to the first name not below it, so f20 finds f20.zip.
    t.setKey();
    m_tables->Table1FileName->setAsString(QStringLiteral("f20"));
    t.gotoNearest();
    QCOMPARE(current(), name(20));
    // (5 - 1) / 2 = 2: the found file is in the middle row, with two files above it, and the top
    // is 20 - 2 = 18.
    QCOMPARE(m_list->currentRow(), (kRows - 1) / 2);
    QCOMPARE(top(), name(20 - (kRows - 1) / 2));
    // Near the end there is no room below: the last record stays at the bottom.
    t.setKey();
    m_tables->Table1FileName->setAsString(QStringLiteral("zz"));
    t.gotoNearest();
    QCOMPARE(m_list->currentRow(), kRows - 1);
    QCOMPARE(m_list->rowText(kRows - 1), name(39));
}

// Identity has to come from the bookmark: the first three rows all show 1, so finding the current
// row by its text would give row 0 instead of 2.
void TstDBFieldList::rowsAreToldApartByTheirRecords()
{
    // Links of one file to one author, each stored three times: rows alike in every value.
    m_list.reset();
    m_tables.reset();
    m_catalog.reset();
    TBrowserCatalog catalog;
    for (int file = 1; file <= 4; ++file)
        for (int copy = 0; copy < 3; ++copy)
            catalog.link(file, 7);
    catalog.done();
    TTable links;
    links.setDatabaseName(QStringLiteral("Orvalis"));
    links.setDatabase(openCatalogFolder(catalog.dir.path()));
    links.setTableName(QStringLiteral("FILESAUT.DB"));
    links.setIndexFieldNames(QStringLiteral("FileID"));
    links.open();
    TDataSource source(&links);
    TDBFieldList list;
    list.setDataSource(&source);
    list.setDataField(QStringLiteral("FileID"));
    list.resize(300, kRows * list.rowHeight() + list.rowHeight() / 2);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    QCOMPARE(list.currentRow(), 2);
    const TBookmark current = links.bookmark();
    QCOMPARE(list.rowBookmark(2), current);
    QVERIFY(list.rowBookmark(0) != current && list.rowBookmark(1) != current);
    // Refreshed without being told how far the table moved, the list finds the current
    // record on the row that shows it, not on the first row that looks the same.
    links.disableControls();
    links.enableControls();
    QCOMPARE(list.currentRow(), 2);
    QCOMPARE(list.rowOfBookmark(current), 2);
    QCOMPARE(list.rowText(0), QStringLiteral("1"));
}

void TstDBFieldList::positionsInTheWholeView_data()
{
    // Keys as in keysAndClicks; then the places of the top and bottom rows in the view of
    // 40 files as far as the list can tell (-1: it cannot tell), and the view's size.
    QTest::addColumn<QString>("input");
    QTest::addColumn<qint64>("top");
    QTest::addColumn<qint64>("bottom");
    QTest::addColumn<qint64>("count");
    QTest::newRow("start") << "" << 0ll << 4ll << -1ll;
    QTest::newRow("scrolled down") << "dddddd" << 2ll << 6ll << -1ll;
    QTest::newRow("back to the top") << "ddddddh" << 0ll << 4ll << -1ll;
    // End reaches the last record without walking the forty, so no row has a known place; the file
    // numbers 35 to 39 are the test's knowledge, not the list's.
    QTest::newRow("at the end, without counting") << "e" << -1ll << -1ll << -1ll;
}

void TstDBFieldList::positionsInTheWholeView()
{
    QFETCH(QString, input);
    QFETCH(qint64, top);
    QFETCH(qint64, bottom);
    QFETCH(qint64, count);
    const QHash<QChar, Qt::Key> keys = {{'d', Qt::Key_Down}, {'e', Qt::Key_End}, {'h', Qt::Key_Home}};
    for (QChar c : input)
        QTest::keyClick(m_list.get(), keys.value(c));
    QCOMPARE(m_list->rowPosition(0), top);
    QCOMPARE(m_list->rowPosition(kRows - 1), bottom);
    QCOMPARE(m_list->viewCount(), count);
    // Row 5 is one past the last row shown and has no place, whatever the keys did before.
    QCOMPARE(m_list->rowPosition(kRows), -1ll);
}

void TstDBFieldList::emptyViewShowsNothing()
{
    TTable &t = m_tables->Table1;
    t.setFilter(QStringLiteral("(filecatid=2)"));
    t.setFiltered(true);
    QCOMPARE(m_list->rowCount(), 0);
    QCOMPARE(m_list->currentRow(), -1);
    QVERIFY(!m_list->verticalScrollBar()->isEnabled());
    // Keys and clicks on the empty list do nothing and raise nothing.
    QTest::keyClick(m_list.get(), Qt::Key_Down);
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    t.setFiltered(false);
    QCOMPARE(m_list->rowCount(), kRows);
    QCOMPARE(top(), name(0));
}

// The bar has three values rather than a position: 0 on the first file, 2 on the last, 1 in
// between. Each action is therefore a request to move the table, after which the bar is set again
// from where the table stands. A step leads from file 0 to 1, and a page from there to 6.
void TstDBFieldList::scrollBarMovesTheDataset()
{
    QScrollBar *sb = m_list->verticalScrollBar();
    QCOMPARE(sb->value(), 0);
    sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(current(), name(1));
    QCOMPARE(sb->value(), 1);
    sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(current(), name(1 + kRows));
    sb->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(current(), name(kFiles - 1));
    QCOMPARE(sb->value(), 2);
    sb->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(current(), name(kFiles - 2));
    QCOMPARE(sb->value(), 1);
    sb->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(current(), name(0));
    QCOMPARE(sb->value(), 0);
}

void TstDBFieldList::ctrlDelete_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("OK deletes") << true << false << Qt::KeyboardModifiers(Qt::ControlModifier) << 1 << true;
    QTest::newRow("Cancel keeps") << false << false << Qt::KeyboardModifiers(Qt::ControlModifier) << 1 << false;
    QTest::newRow("Delete alone does nothing") << true << false << Qt::KeyboardModifiers() << 0 << false;
    QTest::newRow("read-only list asks nothing") << true << true << Qt::KeyboardModifiers(Qt::ControlModifier) << 0
                                                 << false;
}

void TstDBFieldList::ctrlDelete()
{
    QFETCH(bool, answer);
    QFETCH(bool, readOnly);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, questions);
    QFETCH(bool, deleted);
    // While it is in scope it answers the dialogs with the given value and keeps a record of each,
    // so no real box waits for a click.
    dialogs::TDialogRecorder boxes(answer);
    m_list->setReadOnly(readOnly);
    QTest::keyClick(m_list.get(), Qt::Key_Down);
    QTest::keyClick(m_list.get(), Qt::Key_Delete, modifiers);
    QCOMPARE(int(boxes.calls.size()), questions);
    if (questions) {
        QCOMPARE(boxes.calls.front().kind, dialogs::TDialogKind::Confirm);
        QCOMPARE(boxes.calls.front().text, QStringLiteral("Delete record?"));
        QCOMPARE(boxes.calls.front().buttons, dialogs::TConfirmButtons::OkCancel);
    }
    QCOMPARE(m_tables->Table1.recordCount(), qint64(deleted ? kFiles - 1 : kFiles));
    // The neighbour of a deleted record becomes current; the list shows it.
    QCOMPARE(current(), deleted ? name(2) : name(1));
    QCOMPARE(m_list->rowText(m_list->currentRow()), current());
    QCOMPARE(m_list->rowText(1), deleted ? name(2) : name(1));
}

void TstDBFieldList::paintsTheIndicatorOnTheCurrentRow()
{
    QTest::keyClick(m_list.get(), Qt::Key_Down);
    QTest::keyClick(m_list.get(), Qt::Key_Down);
    const QImage image = m_list->viewport()->grab().toImage();
    // The grab is in device pixels while row heights are in logical ones. At a ratio of 2, row 2
    // of height 20 has its middle at (40 + 10) * 2 = 100.
    const qreal dpr = image.devicePixelRatio();
    // Scans one line through the middle of the row, across the indicator's width, and takes a grey
    // below 60 of 255 as part of the marker.
    auto darkInIndicator = [&](int row) {
        const int y = int((row * m_list->rowHeight() + m_list->rowHeight() / 2) * dpr);
        for (int x = 0; x < int(m_list->indicatorWidth() * dpr); ++x)
            if (qGray(image.pixel(x, y)) < 60)
                return true;
        return false;
    };
    // The other four rows are checked too, so a marker left behind on row 0 or 1 as it moved down
    // would fail.
    for (int row = 0; row < kRows; ++row)
        QCOMPARE(darkInIndicator(row), row == 2);
}

ORV_BROWSER_TEST_MAIN(TstDBFieldList)
#include "tst_dbfieldlist.moc"
