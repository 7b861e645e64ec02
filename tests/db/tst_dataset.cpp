/*
 * Checks a table cursor against small catalogues written to disk: how it moves, peeks, searches,
 * filters, edits and tells its links what happened. Each test fills a CatalogFixture, opens tables
 * on the fixture's folder, drives the cursor and compares the record it stands on, its bof and eof
 * flags and the rows it passes. Several tests take their expected result from a plain list or from
 * single steps, so a faster path has to agree with the slow one. RecordingLink and CountingFiles
 * write down notifications and store queries as text, which lets whole sequences be compared and
 * not just end states.
 */
#include "../catalog/catalogfixture.h"
#include "catalog/import.h"
#include "db/textmatch.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <functional>

// Records every notification a link hears, to compare whole sequences.
class RecordingLink : public TDataLink
{
public:
    // Grows until a test clears it. Tests clear it just before the calls they measure, so that
    // earlier notifications don't count.
    QStringList events;

protected:
    void activeChanged() override { events << QStringLiteral("active"); }
    void dataSetChanged() override { events << QStringLiteral("change"); }
    void dataSetScrolled(int) override { events << QStringLiteral("scroll"); }
    void layoutChanged() override { events << QStringLiteral("layout"); }
    // A null field stands for a change of the whole record and is logged as "record"; otherwise
    // the entry carries the field's name, as in "field D30".
    void recordChanged(TField *f) override { events << (f ? QStringLiteral("field ") + f->fieldName() : QStringLiteral("record")); }
    void editingChanged() override { events << QStringLiteral("editing"); }
};

// Qt Test runs the private slots as tests and calls a slot ending in _data to get the rows for the
// slot of the same name without the suffix. The two names have to be changed together, and a new
// test has to be declared here to run.
class TestDataSet : public QObject
{
    Q_OBJECT

private slots:
    void flagRules_data();
    void flagRules();
    void walkAcrossFetchBatches();
    void viewsNearTheFetchSize_data();
    void viewsNearTheFetchSize();
    void walkBackOverRecordsTheWindowDropped_data();
    void walkBackOverRecordsTheWindowDropped();
    void peekLeavesTheCursorAlone_data();
    void peekLeavesTheCursorAlone();
    void bookmarksFollowTheRecord();
    void keySearch_data();
    void keySearch();
    void filterExpressions_data();
    void filterExpressions();
    void badFilterLeavesFilterOff();
    void storeErrorOnTheFirstFetchKeepsThePreviousFilter();
    void requiredFieldsCheckedOnPost();
    void stringsCutToSize();
    void readOnlyTablesRefuseEdits();
    void countedSuspension();
    void masterDetail_data();
    void masterDetail();
    void detailOnTwoFieldsWithABlankKey();
    void categoryLookupCutTo24();
    void fieldLookupAndMoves();
    void postIsStoredAndMovingPostsFirst();
    void deleteMovesToNeighbour();
    void cancelRestoresRecord();
    void memoIsReadWhenAsked();
    void findTextMatchesSteppingOneByOne();
    void findTextBeyondTheNearbyRecords();
};

namespace {

QString currentName(TTable &t)
{
    return t.isEmpty() ? QStringLiteral("<none>") : t.fieldByName(QStringLiteral("FileName"))->asString();
}

// Files get the ids 1, 2, 3 and so on in the order of the list, whatever order their names sort
// in. They all belong to category 1 and have blank flags, so a filter on category 1 passes the
// whole list.
void addNamedFiles(CatalogFixture &fx, const QStringList &names)
{
    fx.addCategory(1, QStringLiteral("Cat"));
    int id = 1;
    for (const QString &n : names)
        fx.addFile({n, id++, 1, {}, {}, QString()});
    fx.done();
}

} // namespace

// The ops column holds moves separated by spaces, applied in turn after the table is opened. An
// empty string therefore checks the state that opening alone leaves.
void TestDataSet::flagRules_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("ops");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");
    QTest::addColumn<QString>("current");

    QTest::newRow("empty first") << 0 << "first" << true << true << "<none>";
    QTest::newRow("empty last") << 0 << "last" << true << true << "<none>";
    QTest::newRow("empty next") << 0 << "first next" << true << true << "<none>";
    QTest::newRow("open") << 3 << "" << true << false << "a";
    QTest::newRow("first") << 3 << "last first" << true << false << "a";
    QTest::newRow("last") << 3 << "last" << false << true << "c";
    QTest::newRow("step clears both") << 3 << "first next" << false << false << "b";
    QTest::newRow("next at last sets eof and stays") << 3 << "first next next next" << false << true << "c";
    QTest::newRow("next again does nothing") << 3 << "last next next" << false << true << "c";
    QTest::newRow("prior at first sets bof") << 3 << "first prior" << true << false << "a";
    QTest::newRow("prior from last clears eof") << 3 << "last prior" << false << false << "b";
    // With one record the flags tell which way the last move went: next can't leave "a", yet it
    // sets eof and clears bof, and prior does the reverse in the following row.
    QTest::newRow("single: next sets eof, clears bof") << 1 << "first next" << false << true << "a";
    QTest::newRow("single: prior after last") << 1 << "last prior" << true << false << "a";
}

void TestDataSet::flagRules()
{
    QFETCH(int, records);
    QFETCH(QString, ops);
    QFETCH(bool, bof);
    QFETCH(bool, eof);
    QFETCH(QString, current);
    CatalogFixture fx;
    // The count cuts the list from the front: 0 gives an empty table, 1 just "a", 3 the whole
    // list.
    addNamedFiles(fx, QStringList{"a", "b", "c"}.mid(0, records));
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // SkipEmptyParts makes an empty ops string give no steps at all. A word that matches none of
    // the four moves is passed over silently, so a misspelt one would weaken its row without
    // failing.
    for (const QString &op : ops.split(u' ', Qt::SkipEmptyParts)) {
        if (op == u"first") cat.Table1.first();
        else if (op == u"last") cat.Table1.last();
        else if (op == u"next") cat.Table1.next();
        else if (op == u"prior") cat.Table1.prior();
    }
    QCOMPARE(cat.Table1.bof(), bof);
    QCOMPARE(cat.Table1.eof(), eof);
    QCOMPARE(currentName(cat.Table1), current);
}

void TestDataSet::viewsNearTheFetchSize_data()
{
    // A view's first read is as long as its list; a read that comes back short marks the
    // end of the view, and the start of it after a first(). Lengths around both sizes.
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("listRows");
    // Each list length is tried with counts just below, at and just above it. With 4 rows shown, 3
    // records come back short, 4 fill the read exactly and 5 leave one over.
    for (int list : {4, 16})
        for (int n : {0, 1, 3, 4, 5, 15, 16, 17, 33})
            QTest::addRow("%d records, %d rows shown", n, list) << n << list;
}

void TestDataSet::viewsNearTheFetchSize()
{
    QFETCH(int, records);
    QFETCH(int, listRows);
    CatalogFixture fx;
    QStringList names;
    // Padding to three digits makes text order equal to number order, so names can serve as the
    // expected view without sorting.
    for (int i = 0; i < records; ++i)
        names << QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
    addNamedFiles(fx, names);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &t = cat.Table1;
    // Asks for listRows - 1 rows on each side of the current one. On the first record nothing lies
    // before it, so what comes back is the current row and those after it, at most listRows in
    // all.
    auto shown = [&] {
        QStringList out;
        for (const auto &row : t.peek(listRows - 1, listRows - 1, {cat.Table1FileName}).rows)
            out << row.front().toString();
        return out;
    };
    QCOMPARE(shown(), names.mid(0, listRows));
    // The list's length, once told, sizes the first read of a fresh view.
    t.setViewRows(listRows);
    // The filter passes every file, since all are in category 1. Switching it on starts a fresh
    // view with the same contents, so the expected names stay the same.
    t.setFilter(QStringLiteral("(filecatid=1)"));
    t.setFiltered(true);
    QCOMPARE(shown(), names.mid(0, listRows));
    QStringList forward;
    // Relies on next() at the last record setting eof without moving: each name is taken once and
    // the loop then ends. On an empty table eof is already set and the body never runs.
    for (; !t.eof(); t.next())
        forward << currentName(t);
    QCOMPARE(forward, names);
    QStringList backward;
    // Names are prepended, so the walk from the end builds the list in view order and can be
    // compared with the same names.
    for (t.last(); !t.bof(); t.prior())
        backward.prepend(currentName(t));
    QCOMPARE(backward, names);
    // The rest looks at a record in the middle, and an empty list has no names[middle] to compare
    // with.
    if (records == 0)
        return;
    const int middle = records / 2;
    t.first();
    t.moveBy(middle);
    QCOMPARE(currentName(t), names[middle]);
    // The expected rows are clipped at both ends of the view. With 17 records and 4 rows shown,
    // middle is 8, from is 5 and the last index is min(16, 11) = 11, so the 7 rows f005 to f011
    // are due.
    const int from = std::max(0, middle - (listRows - 1));
    QCOMPARE(shown(), names.mid(from, std::min(records - 1, middle + listRows - 1) - from + 1));
}

void TestDataSet::walkAcrossFetchBatches()
{
    // More records than one fetch holds, mixed case, two blank names (which sort first).
    CatalogFixture fx;
    QStringList names;
    // Every third name is written as "file….ZIP" and the others as "File….zip". An order that
    // minded case would put all the capitals first instead of following the numbers.
    for (int i = 0; i < 700; ++i)
        names << (i % 3 ? QStringLiteral("File%1.zip") : QStringLiteral("file%1.ZIP")).arg(i, 4, 10, QLatin1Char('0'));
    names << QString() << QString();
    addNamedFiles(fx, names);
    TCatalogTables cat(fx.dir.path());
    cat.open();
    QStringList forward;
    for (cat.Table1.first(); !cat.Table1.eof(); cat.Table1.next())
        forward << cat.Table1FileName->asString();
    QStringList expected = names;
    // The numbered names differ in their digits, so just the two blank names compare equal. They
    // are the same text, so it doesn't matter which of them std::sort puts first.
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // Comparing the sizes first makes a skipped or repeated record at a batch border show up as a
    // plain count.
    QCOMPARE(forward.size(), names.size());
    QCOMPARE(forward, expected);
    QStringList backward;
    for (cat.Table1.last(); !cat.Table1.bof(); cat.Table1.prior())
        backward.prepend(cat.Table1FileName->asString());
    QCOMPARE(backward, expected);
    QCOMPARE(cat.Table1.recordCount(), qint64(names.size()));
}

// The files table, counting the records its queries return and noting each query.
class CountingFiles : public TTable
{
public:
    // Names the database, table and index but leaves the folder open: the test has to call
    // setDatabase() before open(). The index makes the view run in file name order, which the
    // tests take for granted.
    CountingFiles()
    {
        setDatabaseName(QStringLiteral("Orvalis"));
        setTableName(QStringLiteral("FILES.DB"));
        setIndexName(QStringLiteral("ByFileName"));
    }
    // A running total that is never reset, so a test that wants the cost of one stretch has to
    // take the difference of two readings.
    qint64 fetched = 0;
    QStringList queries;   // what was asked and what came back, in order

protected:
    // Passes the call on first and logs it afterwards, because the entry includes the number of
    // rows that came back. A null anchor is written as id 0. Fetches made for a peek pass through
    // here as well, so a test that counts just the moves has to remove those entries.
    std::vector<Row> fetch(Fetch how, const Row *anchor, const QVariant &key, int limit) override
    {
        auto rows = TTable::fetch(how, anchor, key, limit);
        fetched += qint64(rows.size());
        queries << QStringLiteral("%1 from %2 key %3 limit %4: %5")
                       .arg(int(how))
                       .arg(anchor ? anchor->id : 0)
                       .arg(key.toString())
                       .arg(limit)
                       .arg(rows.size());
        return rows;
    }
};

void TestDataSet::walkBackOverRecordsTheWindowDropped_data()
{
    QTest::addColumn<bool>("stepwise");
    QTest::newRow("record by record") << true;
    QTest::newRow("one long move each way") << false;
}

void TestDataSet::walkBackOverRecordsTheWindowDropped()
{
    // More records than the cursor keeps around the current one (4,096).
    QFETCH(bool, stepwise);
    const int n = 6000;
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    QStringList names;
    {
        // One transaction covers all 6,000 inserts, so they are committed together and not one at
        // a time. The inner block ends it before the table is opened.
        TStoreTransaction tx(fx.store.get());
        for (int i = 0; i < n; ++i) {
            names << QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
            fx.addFile({names.back(), i + 1, 1, {}, {}, QString()});
        }
        tx.commit();
    }
    fx.done();
    CountingFiles t;
    t.setDatabase(openCatalogFolder(fx.dir.path()));
    t.open();
    // The pointer is looked up once and read after each move, since a field object shows the value
    // of whichever record is current.
    TField *name = t.fieldByName(QStringLiteral("FileName"));
    QStringList forward, backward;
    if (stepwise) {
        for (; !t.eof(); t.next())
            forward << name->asString();
    } else {
        // Asks for 6,010 steps from the first record and gets back the number really taken, 5,999.
        // Asking for more than there are is also what sets eof, which is checked next.
        QCOMPARE(t.moveBy(n + 10), n - 1);
        forward << name->asString();
    }
    QVERIFY(t.eof());
    // Taken at the far end, so that the rows read on the way back can be told apart from those
    // read on the way there.
    const qint64 fetchedForward = t.fetched;
    QVERIFY(fetchedForward >= n);
    if (stepwise) {
        for (; !t.bof(); t.prior())
            backward.prepend(name->asString());
        QCOMPARE(forward, names);
        QCOMPARE(backward, names);
    } else {
        // The same overshoot in the other direction: the count returned is negative, -5,999, and
        // bof gets set.
        QCOMPARE(t.moveBy(-n - 10), -(n - 1));
        QCOMPARE(name->asString(), names.first());
    }
    QVERIFY(t.bof());
    // The first records were dropped on the way forward and are read again on the way
    // back; the rest were still at hand.
    const qint64 again = t.fetched - fetchedForward;
    // With 6,000 records and 4,096 kept, at least 1,904 have to be read again. Reading 6,000 or
    // more would mean that the kept records were not used.
    QVERIFY2(again >= n - 4096 && again < n, qPrintable(QString::number(again)));
}

void TestDataSet::peekLeavesTheCursorAlone_data()
{
    // Steps: f first, l last, n next, p prior, m move by the number, k key search for the
    // name; x and y: another program adds a file right after (x) or right before (y) the
    // current one. A number after f/l/n/p repeats the step.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("walk forward across fetches") << "f n40" << 4 << 4;
    QTest::newRow("walk back from the end") << "l p40" << 4 << 4;
    // The names carry even numbers, so f150 is at index 75. Six steps forward reach f162 and
    // twelve back reach f138, which takes the cursor past the place where the search landed.
    QTest::newRow("around a key search") << "kf150 n6 p12" << 4 << 4;
    // The stops are at indexes 120, 123, 120 and 20 of 200 records. Looking 150 each way from 120
    // reaches both ends of the view; from 20 it reaches the start but not the end.
    QTest::newRow("long looks around a jump") << "m120 n3 p3 m-100" << 150 << 150;
    QTest::newRow("the whole view at once") << "f n2 l p2" << 1000 << 1000;
    // The look after x has to show f150, f150a, f152, f154 and f156, with the new file in its
    // place. The two moves that follow must still land where they land in the run without looks.
    QTest::newRow("a file added ahead after a look") << "kf150 x n2" << 0 << 4;
    // Here the new name is f148a, so the look after y has to show f144, f146, f148, f148a and
    // f150, with the current record last.
    QTest::newRow("a file added behind after a look") << "kf150 y p2" << 4 << 0;
}

void TestDataSet::peekLeavesTheCursorAlone()
{
    // Each step once without looking and once with a look around after it: the moves land
    // on the same records, with the same flags, reading the store exactly as they did
    // without the looks; and each look shows the records around the current one.
    QFETCH(QString, steps);
    QFETCH(int, before);
    QFETCH(int, after);
    struct Run {
        QStringList moves;     // current name, bof, eof after each step
        QStringList queries;   // the store's queries of the moves
    };
    // Each run builds its own folder, so files added by the x and y steps of the first run are not
    // there in the second and both start from the same 200 records.
    auto run = [&](bool look) {
        Run out;
        CatalogFixture fx;
        fx.addCategory(1, QStringLiteral("C"));
        QStringList names;   // every file, in the order of the view
        for (int i = 0; i < 200; ++i) {
            // Even numbers from f000 to f398, padded so that text order is number order and the
            // list can be used as the expected view.
            names << QStringLiteral("f%1").arg(2 * i, 3, 10, QLatin1Char('0'));
            fx.addFile({names.back(), i + 1, 1, {}, {}, QString()});
        }
        CountingFiles t;
        t.setDatabase(openCatalogFolder(fx.dir.path()));
        t.open();
        TField *name = t.fieldByName(QStringLiteral("FileName"));
        auto once = [&](const QString &step) {
            const QChar op = step.front();
            const QString arg = step.mid(1);
            // For m and k the text after the letter is an operand and the step is done once. For
            // the other letters it is a repeat count, 1 when left out: "n40" gives forty single
            // moves with a look after each.
            const int times = op != u'm' && op != u'k' && !arg.isEmpty() ? arg.toInt() : 1;
            for (int i = 0; i < times; ++i) {
                if (op == u'f') t.first();
                else if (op == u'l') t.last();
                else if (op == u'n') t.next();
                else if (op == u'p') t.prior();
                else if (op == u'm') t.moveBy(arg.toInt());
                else if (op == u'k') {
                    // The order matters: setKey() makes the assignment that follows fill the
                    // search key and not the current record, and gotoNearest() then uses that key
                    // and ends the state.
                    t.setKey();
                    name->setAsString(arg);
                    t.gotoNearest();
                } else if (op == u'x' || op == u'y') {
                    // A name one letter longer sorts right after the one it extends.
                    const qsizetype at = names.indexOf(name->asString()) + (op == u'x' ? 0 : -1);
                    // With f150 current, x extends f150 to f150a and y extends the name before it
                    // to f148a. A y step needs a record before the current one, or the index would
                    // be -1.
                    const QString added = names[at] + u'a';
                    // Ids start at 1,200, well clear of the 200 files already there. They stay
                    // unique because the list grows by one with each file added.
                    fx.addFile({added, 1000 + int(names.size()), 1, {}, {}, QString()});
                    // Keeps the list equal to what the store now holds, since the expected rows of
                    // later looks are cut from it.
                    names.insert(at + 1, added);
                }
                // Noted before the look of this step, so an effect of a look on the cursor shows
                // up in the entry of the next step.
                out.moves << QStringLiteral("%1 %2 %3").arg(name->asString()).arg(t.bof()).arg(t.eof());
                if (!look)
                    continue;
                const int queriesBefore = int(t.queries.size());
                const TDataSet::Peek p = t.peek(before, after, {name});
                // Removes what the look itself asked of the store. The log then holds the queries
                // of the moves alone and can be compared with that of the run without looks.
                t.queries.erase(t.queries.begin() + queriesBefore, t.queries.end());
                const qsizetype at = names.indexOf(name->asString());
                // The expected window is clipped at the start of the view, so the current record's
                // place in the returned rows is at - from, which is smaller than before when the
                // cursor is near the start.
                const qsizetype from = std::max<qsizetype>(0, at - before);
                QStringList shown;
                for (const auto &row : p.rows)
                    shown << row.front().toString();
                QCOMPARE(shown, names.mid(from, std::min<qsizetype>(names.size() - 1, at + after) - from + 1));
                QCOMPARE(p.current, int(at - from));
                QCOMPARE(p.bookmarks.size(), p.rows.size());
                // Ties the row marked as current to the cursor itself by identity and not just by
                // its name.
                QCOMPARE(p.bookmarks[size_t(p.current)], t.bookmark());
                // Where the rows stand in the view: known once the look reaches its start.
                if (p.firstIndex >= 0)
                    QCOMPARE(p.firstIndex, qint64(from));
                if (p.viewCount >= 0)
                    QCOMPARE(p.viewCount, qint64(names.size()));
                // A look that asked for more rows than lie before the cursor has met the start of
                // the view, so the position must be known, and it must be 0.
                if (at < before)
                    QCOMPARE(p.firstIndex, qint64(0));
                // The number of records has to be known just when the look ran past both ends;
                // otherwise the check above accepts a negative value for unknown.
                if (at < before && at + after >= names.size())
                    QCOMPARE(p.viewCount, qint64(names.size()));
            }
        };
        for (const QString &step : steps.split(u' '))
            once(step);
        out.queries = t.queries;
        return out;
    };
    const Run plain = run(false);
    // A failed QCOMPARE inside the lambda returns from that lambda alone, so the test has to ask
    // whether something failed and stop before it compares two partial runs.
    if (QTest::currentTestFailed())
        return;
    const Run looked = run(true);
    if (QTest::currentTestFailed())
        return;
    // The moves are compared before the queries, so a cursor that lands elsewhere is reported as
    // such and not as a difference in reading.
    QCOMPARE(looked.moves, plain.moves);
    QCOMPARE(looked.queries, plain.queries);
}

void TestDataSet::bookmarksFollowTheRecord()
{
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("One"));
    fx.addCategory(2, QStringLiteral("Two"));
    fx.addFile({"a", 1, 1, true, {}, {}});
    fx.addFile({"b", 2, 2, true, {}, {}});
    fx.addFile({"c", 3, 1, false, {}, {}});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    TTable &t = cat.Table1;
    // A closed table answers 0, the same value as a record being inserted or a view without
    // records, so 0 can't be the bookmark of a real record.
    QCOMPARE(t.bookmark(), TBookmark(0));   // closed
    cat.open();
    t.next();
    const TBookmark b = t.bookmark();
    QVERIFY(b != 0);
    // Another record has another one; coming back gives the same again.
    t.next();
    QVERIFY(t.bookmark() != b);
    t.prior();
    QCOMPARE(t.bookmark(), b);
    // An edit of the record, even of its key, keeps it.
    t.edit();
    // "bb" still sorts between "a" and "c", so the record keeps its place in the view while its
    // index key changes.
    cat.Table1FileName->setAsString(QStringLiteral("bb"));
    QCOMPARE(t.bookmark(), b);
    t.post();
    QCOMPARE(t.bookmark(), b);
    QCOMPARE(currentName(t), QStringLiteral("bb"));
    // A record being inserted has none yet; cancelled, the current one is back.
    t.insert();
    QCOMPARE(t.bookmark(), TBookmark(0));
    t.cancel();
    QCOMPARE(t.bookmark(), b);
    // A filter keeps the identities; a view without records has no current one.
    t.setFilter(QStringLiteral("(filecatid=2)"));
    t.setFiltered(true);
    QCOMPARE(t.bookmark(), b);
    // The filter is already on, so setting a new expression takes effect at once. No file is in
    // category 3, which empties the view.
    t.setFilter(QStringLiteral("(filecatid=3)"));
    QCOMPARE(t.bookmark(), TBookmark(0));
}

void TestDataSet::keySearch_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("found");
    QTest::newRow("exact") << "beta.zip" << "beta.zip";
    QTest::newRow("prefix") << "b" << "beta.zip";
    // The search lands on the first name that is not less than the key, case ignored. In the order
    // Alpha, beta, delta, Gamma nothing begins with "c", so it stops at delta.zip.
    QTest::newRow("between") << "c" << "delta.zip";
    QTest::newRow("ignores case") << "gam" << "Gamma.zip";
    QTest::newRow("empty goes first") << "" << "Alpha.zip";
    // When each name is less than the key, the cursor goes to the last record and the search
    // doesn't fail.
    QTest::newRow("beyond the last") << "zzz" << "Gamma.zip";
}

void TestDataSet::keySearch()
{
    QFETCH(QString, key);
    QFETCH(QString, found);
    CatalogFixture fx;
    addNamedFiles(fx, {"Gamma.zip", "beta.zip", "delta.zip", "Alpha.zip"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // Starts from the end with eof set, so that landing on Alpha.zip takes a real move and the
    // flag check below has something to clear.
    cat.Table1.last();
    cat.Table1.setKey();
    cat.Table1FileName->setAsString(key);
    cat.Table1.gotoNearest();
    QCOMPARE(cat.Table1.state(), TDataSetState::dsBrowse);
    QCOMPARE(currentName(cat.Table1), found);
    // Both flags must be clear wherever the search lands, even on the first or last record: unlike
    // first() and last(), a key search doesn't set them.
    QVERIFY(!cat.Table1.bof());
    QVERIFY(!cat.Table1.eof());
}

void TestDataSet::filterExpressions_data()
{
    QTest::addColumn<QString>("expr");
    QTest::addColumn<QStringList>("passing");
    QTest::newRow("empty passes all") << "" << QStringList{"a1", "a2", "b1", "b2", "c1"};
    QTest::newRow("category") << "(filecatid=2)" << QStringList{"b1", "b2"};
    QTest::newRow("category and Free, blank Free fails") << "(filecatid=2) AND Free" << QStringList{"b1"};
    // b1 has a blank D30 and doesn't pass, the same as a No.
    QTest::newRow("flag alone") << "D30" << QStringList{"a1", "c1"};
    QTest::newRow("names ignore case") << "d30 AND FREE" << QStringList{"c1"};
    QTest::newRow("nothing passes") << "(filecatid=3) AND D30" << QStringList{};
    QTest::newRow("dates as text") << "Created = '2000-01-02'" << QStringList{"a1", "a2", "b1", "b2", "c1"};
    QTest::newRow("numbers") << "FileSize > 1003" << QStringList{"b2", "c1"};
    QTest::newRow("both") << "Created = '2000-01-02' AND FileSize > 1003" << QStringList{"b2", "c1"};
    // D30 is No for a2 and b2, so NOT lets them through. For b1 it is blank, which fails under NOT
    // too, so b1 passes through its category alone.
    QTest::newRow("or, not") << "NOT D30 OR (filecatid=2)" << QStringList{"a2", "b1", "b2"};
    // Found by fuzzing: SQLite's parser overflowed on long chains and deep negations.
    QTest::newRow("200 ORs") << QStringLiteral("(filecatid=3) OR ").repeated(200) + QStringLiteral("(filecatid=2)")
                             << QStringList{"b1", "b2"};
    // For the blank D30 of b1 the innermost NOT counts as failed, and the 45 others flip that an
    // odd number of times, so b1 passes. For a Yes or a No the 46 cancel out: a1 and c1 pass, a2
    // and b2 don't.
    QTest::newRow("46 NOTs, a blank fails only one") << QStringLiteral("NOT ").repeated(46) + QStringLiteral("D30")
                                                     << QStringList{"a1", "b1", "c1"};
    // Each layer leaves the result as it was: odd levels add AND with a condition that holds for
    // these files, even ones OR with one that doesn't. The whole nest therefore passes what the
    // innermost (filecatid=2) passes.
    QString deepest = QStringLiteral("(filecatid=2)");
    for (int level = 1; level <= 22; ++level) {   // 23 levels with the innermost one
        deepest = (level % 2 ? QStringLiteral("FileSize > 0 AND (") : QStringLiteral("FileSize < 0 OR ("))
                  + deepest + QLatin1Char(')');
    }
    QTest::newRow("parentheses as deep as allowed") << deepest << QStringList{"b1", "b2"};
}

void TestDataSet::filterExpressions()
{
    QFETCH(QString, expr);
    QFETCH(QStringList, passing);
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("One"));
    fx.addCategory(2, QStringLiteral("Two"));
    // The values are name, file id, category id, D30 and Free, where {} leaves a flag blank. The
    // five files mix Yes, No and blank, so the rows above can tell a blank from a No.
    fx.addFile({"a1", 1, 1, true, false, {}});
    fx.addFile({"a2", 2, 1, false, true, {}});
    fx.addFile({"b1", 3, 2, {}, true, {}});
    fx.addFile({"b2", 4, 2, false, {}, {}});
    fx.addFile({"c1", 5, 1, true, true, {}});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // Leaves the cursor on c1, so that arriving at the first passing record is a visible move.
    cat.Table1.last();
    cat.Table1.setFilter(expr);
    cat.Table1.setFiltered(true);
    // Switching the filter on moves to the first passing record.
    QCOMPARE(currentName(cat.Table1), passing.value(0, QStringLiteral("<none>")));
    QStringList seen;
    for (cat.Table1.first(); !cat.Table1.eof(); cat.Table1.next())
        seen << cat.Table1FileName->asString();
    QCOMPARE(seen, passing);
    // The count has to follow the filter as well, and not give the size of the table.
    QCOMPARE(cat.Table1.recordCount(), qint64(passing.size()));
}

void TestDataSet::badFilterLeavesFilterOff()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a", "b"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // An expression is just stored while the filter is off. It is checked when the filter is
    // switched on, which is where the error has to come from.
    cat.Table1.setFilter(QStringLiteral("NoSuchFlag AND D30"));
    try {
        cat.Table1.setFiltered(true);
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY(e.message().contains(QStringLiteral("NoSuchFlag")));
        // The message must quote the whole expression as well as the name it stumbled on, so that
        // a user can find the place.
        QVERIFY(e.message().contains(QStringLiteral("\"NoSuchFlag AND D30\"")));
    }
    QVERIFY(!cat.Table1.filtered());
    // The refused filter must leave the view as it was, with both records in it.
    QCOMPARE(cat.Table1.recordCount(), qint64(2));
    // A number is no flag, and values must be of their field's kind.
    for (const char *wrong : {"FileSize", "FileSize = 'big'", "Created > 5", "FileName = 3"}) {
        cat.Table1.setFilter(QLatin1String(wrong));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1.setFiltered(true));
        QVERIFY(!cat.Table1.filtered());
    }
}

void TestDataSet::storeErrorOnTheFirstFetchKeepsThePreviousFilter()
{
    // The store fails after the filter was accepted: while another program has renamed the
    // table, every fetch fails. The filter state before the call stays, and once the table
    // is back the records shown are that filter's.
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("One"));
    fx.addCategory(2, QStringLiteral("Two"));
    fx.addFile({"a1", 1, 1, true, false, {}});
    fx.addFile({"b1", 2, 2, true, true, {}});
    fx.addFile({"b2", 3, 2, false, true, {}});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &t = cat.Table1;
    t.setFilter(QStringLiteral("(filecatid=2)"));
    t.setFiltered(true);
    // A second connection to the same store file plays the other program, so the table disappears
    // without the cursor being told.
    auto other = TStore::open(catalogfiles::storePath(fx.dir.path()));
    auto rename = [&](const char *from, const char *to) {
        other->exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QLatin1String(from), QLatin1String(to)));
    };
    struct Step {
        const char *what;
        std::function<void()> call;
        QString filter;
        bool filtered;
        QStringList shown;
    };
    // Each step holds a call that has to fail, and the filter text, filter switch and records
    // expected afterwards. Those are the values from before the call, not the ones it asked for.
    const std::vector<Step> steps = {
        {"a new expression", [&] { t.setFilter(QStringLiteral("Free")); }, QStringLiteral("(filecatid=2)"), true,
         {"b1", "b2"}},
        {"switching it off", [&] { t.setFiltered(false); }, QStringLiteral("(filecatid=2)"), true, {"b1", "b2"}},
    };
    for (const Step &step : steps) {
        rename("FILES", "FILES_away");
        // Announces the warning that the failed query will log. Qt Test counts a message announced
        // like this that doesn't arrive as a failure, so this also proves that the store was
        // asked. It has to stand before the call.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no such table")));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, step.call());
        // The table has to be back before the records are walked, because while it is away each
        // fetch fails.
        rename("FILES_away", "FILES");
        // The filter text is compared as well as the switch, because "Free" passes b1 and b2 too
        // and the records alone couldn't tell the two expressions apart.
        QVERIFY2(t.filter() == step.filter && t.filtered() == step.filtered, step.what);
        QStringList shown;
        for (t.first(); !t.eof(); t.next())
            shown << t.fieldByName(QStringLiteral("FileName"))->asString();
        QVERIFY2(shown == step.shown, step.what);
    }
    // Switched off and refused on again: off it stays.
    t.setFiltered(false);
    rename("FILES", "FILES_away");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no such table")));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, t.setFiltered(true));
    rename("FILES_away", "FILES");
    QVERIFY(!t.filtered());
    // All three files show again, so the expression that was refused has no effect on the view.
    QCOMPARE(t.recordCount(), qint64(3));
}

void TestDataSet::requiredFieldsCheckedOnPost()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    cat.Table1.edit();
    cat.Table1FileCatID->clear();
    try {
        cat.Table1.post();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), QStringLiteral("Field 'FileCatID' must have a value"));
    }
    // A refused post leaves the table in edit state with the changes pending, so the user can
    // complete the record or cancel.
    QCOMPARE(cat.Table1.state(), TDataSetState::dsEdit);
    // Moving tries to store the pending record again and fails the same way.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1.next());
    // Needed to get out of the pending edit; it also brings back the category that was cleared.
    cat.Table1.cancel();
    QCOMPARE(cat.Table1FileCatID->asInteger(), 1);
}

void TestDataSet::stringsCutToSize()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    cat.Table1.edit();
    cat.Table1ORVDir->setAsString(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    // ORVDir holds 17 characters, so the 26 letters are cut after "q" without an error.
    QCOMPARE(cat.Table1ORVDir->asString(), QStringLiteral("abcdefghijklmnopq"));
    cat.Table1FileSize->setAsString(QStringLiteral("12"));
    QCOMPARE(cat.Table1FileSize->asInteger(), 12);
    // Text that is a number only in part is refused as a whole; the leading 12 is not taken.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1FileSize->setAsString(QStringLiteral("12a")));
    // Category shows a name looked up through the file's category id, so it refuses to be written
    // even while the record is in edit.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1Category->setAsString(QStringLiteral("x")));
    cat.Table1D30->setAsString(QStringLiteral("Yes"));
    QCOMPARE(cat.Table1D30->asString(), QStringLiteral("Yes"));
    cat.Table1D30->setAsBoolean(false);
    QCOMPARE(cat.Table1D30->asString(), QStringLiteral("No"));
}

void TestDataSet::readOnlyTablesRefuseEdits()
{
    CatalogFixture fx;
    fx.addAuthor(1, QStringLiteral("Ann"));
    // Ties file 1, which is added in the next line, to author 1. This gives the author table a row
    // to show when the first file is current.
    fx.link(1, 1);
    addNamedFiles(fx, {"a"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    // The refusals below mean something only if there is a record: deleting from an empty table
    // raises the same type of error for another reason.
    QVERIFY(!cat.Table4.isEmpty());
    QVERIFY(!cat.Table4.canModify());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table4.edit());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table4.deleteRecord());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table4AuthorName->setAsString(QStringLiteral("x")));
}

void TestDataSet::countedSuspension()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a", "b", "c"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    RecordingLink link;
    link.setDataSource(&cat.DataSource1);
    // Drops whatever attaching the link has logged.
    link.events.clear();
    // Suspension is a count. After two calls to disable, the first enable brings it from 2 to 1
    // and the link still hears nothing; the second brings it to 0 and sends one "change" in place
    // of the missed scroll.
    cat.Table1.disableControls();
    cat.Table1.disableControls();
    cat.Table1.next();
    cat.Table1.enableControls();
    QCOMPARE(link.events, QStringList{});
    QVERIFY(cat.Table1.controlsDisabled());
    cat.Table1.enableControls();
    QCOMPARE(link.events, QStringList{"change"});
    cat.Table1.enableControls();   // at zero: nothing
    QCOMPARE(link.events, QStringList{"change"});
    QVERIFY(!cat.Table1.controlsDisabled());
    link.events.clear();
    cat.Table1.next();
    cat.Table1.edit();
    cat.Table1D30->setAsBoolean(true);
    cat.Table1.post();
    // The whole sequence in order: next() gives "scroll", edit() "editing", the assignment "field
    // D30", and post() "editing" for the end of the edit followed by "change".
    QCOMPARE(link.events, (QStringList{"scroll", "editing", "field D30", "editing", "change"}));
    link.events.clear();
    cat.Table1.moveField(5, 2);
    cat.Table1.close();
    QCOMPARE(link.events, (QStringList{"layout", "active"}));
}

void TestDataSet::masterDetail_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("author");
    QTest::newRow("no author") << "none.zip" << "<none>";
    QTest::newRow("one author") << "one.zip" << "Ann";
    QTest::newRow("two authors: the first link") << "two.zip" << "Bob";
}

void TestDataSet::masterDetail()
{
    QFETCH(QString, file);
    QFETCH(QString, author);
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    fx.addAuthor(1, QStringLiteral("Ann"));
    fx.addAuthor(2, QStringLiteral("Bob"));
    fx.addFile({"none.zip", 1, 1, {}, {}, {}});
    fx.addFile({"one.zip", 2, 1, {}, {}, {}});
    fx.addFile({"two.zip", 3, 1, {}, {}, {}});
    // The links of file 3 are stored with Bob before Ann, although Ann has the lower author id.
    // Showing Bob for two.zip therefore proves that the order of the links counts.
    fx.link(3, 2);
    fx.link(2, 1);
    fx.link(3, 1);
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    cat.Table1.setKey();
    cat.Table1FileName->setAsString(file);
    cat.Table1.gotoNearest();
    QCOMPARE(currentName(cat.Table1), file);
    const QString shown = cat.Table4.isEmpty() ? QStringLiteral("<none>") : cat.Table4AuthorName->asString();
    QCOMPARE(shown, author);
    // With the master's controls suspended the details wait; resuming brings them along.
    cat.Table1.disableControls();
    // The master moves to none.zip while its controls are suspended, and the detail table has to
    // go on showing the author of the file searched for.
    cat.Table1.first();
    QCOMPARE(cat.Table4.isEmpty() ? QStringLiteral("<none>") : cat.Table4AuthorName->asString(), shown);
    cat.Table1.enableControls();
    QVERIFY(cat.Table4.isEmpty());   // none.zip is first and has no author
    // A filter that no file passes empties every detail.
    cat.Table1.setFilter(QStringLiteral("(filecatid=9)"));
    // With no master record left there is no key to look up, so the two detail tables must be
    // empty and not keep their last rows.
    cat.Table1.setFiltered(true);
    QVERIFY(cat.Table1.isEmpty());
    QVERIFY(cat.Table5.isEmpty());
    QVERIFY(cat.Table4.isEmpty());
}

void TestDataSet::detailOnTwoFieldsWithABlankKey()
{
    // A master record whose second key field is blank has no details (and no error).
    CatalogFixture fx;
    using T = TFieldType;
    const QList<TFieldDef> keys{{QStringLiteral("A"), T::ftInteger, 0}, {QStringLiteral("B"), T::ftInteger, 0}};
    fx.store->createTable(QStringLiteral("M"), keys);
    // The index covers A alone while the link uses A and B, so the second field has to be matched
    // without help from the index.
    fx.store->createTable(QStringLiteral("D"), keys + QList<TFieldDef>{{QStringLiteral("Name"), T::ftString, 10}},
                          {{QStringLiteral("ByA"), QStringLiteral("A"), false}});
    fx.store->insertRow(QStringLiteral("M"), keys, {1, 1});
    // Shares A = 1 with the first master record and leaves B blank. Matching on A alone would
    // wrongly bring up "x" for it.
    fx.store->insertRow(QStringLiteral("M"), keys, {1, QVariant()});
    fx.store->insertRow(QStringLiteral("D"), keys + QList<TFieldDef>{{QStringLiteral("Name"), T::ftString, 10}},
                        {1, 1, QStringLiteral("x")});
    fx.done();
    TTable master;
    master.setDatabaseName(QStringLiteral("Orvalis"));
    master.setTableName(QStringLiteral("M.DB"));
    TDataSource source(&master);
    TTable detail;
    detail.setDatabaseName(QStringLiteral("Orvalis"));
    detail.setTableName(QStringLiteral("D.DB"));
    detail.setIndexName(QStringLiteral("ByA"));
    detail.setMasterSource(&source);
    detail.setMasterFields(QStringLiteral("A;B"));
    // Master and detail share one database handle, which both must have before they are opened.
    const auto db = openCatalogFolder(fx.dir.path());
    master.setDatabase(db);
    detail.setDatabase(db);
    master.open();
    detail.open();
    QCOMPARE(detail.fieldByName(QStringLiteral("Name"))->asString(), QStringLiteral("x"));
    master.next();
    QVERIFY(detail.isEmpty());
    QCOMPARE(detail.recordCount(), qint64(0));
}

void TestDataSet::categoryLookupCutTo24()
{
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("Thirty characters long name!!"));
    fx.addFile({"a", 1, 1, {}, {}, {}});
    // No category 7 exists. The file still shows, and its category name must be null and read as
    // empty text.
    fx.addFile({"b", 2, 7, {}, {}, {}});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    QCOMPARE(cat.Table1Category->asString(), QStringLiteral("Thirty characters long n"));
    cat.Table1.next();
    QVERIFY(cat.Table1Category->isNull());
    QCOMPARE(cat.Table1Category->asString(), QString());
}

void TestDataSet::fieldLookupAndMoves()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a"});
    TCatalogTables cat(fx.dir.path());
    // The table is not open yet, so the fields exist before any data is read and can be looked up
    // and counted at design stage.
    QCOMPARE(cat.Table1.fieldCount(), 20);
    QCOMPARE(cat.Table1.fieldByName(QStringLiteral("withsource")), cat.Table1WithSource);
    try {
        cat.Table1.fieldByName(QStringLiteral("NoSuch"));
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        QVERIFY(e.message().contains(QStringLiteral("'NoSuch'")));
    }
    cat.open();
    // Takes the field at 5 out and puts it in at 2, so the fields at 2, 3 and 4 each move up one:
    // ORVDir goes from 2 to 3 and Category from 4 to 5.
    cat.Table1.moveField(5, 2);
    QCOMPARE(cat.Table1.field(2), cat.Table1D10);
    QCOMPARE(cat.Table1.field(3), cat.Table1ORVDir);
    QCOMPARE(cat.Table1.field(5), cat.Table1Category);
    QCOMPARE(cat.Table1D10->index(), 2);
    // Moving ORVDir from 3 to the last place shifts the fields after it down by one, which brings
    // Condition from 19 to 18.
    cat.Table1ORVDir->setIndex(19);
    QCOMPARE(cat.Table1.field(19), cat.Table1ORVDir);
    QCOMPARE(cat.Table1.field(18), cat.Table1Condition);
    // Values follow their fields, not their positions.
    QCOMPARE(cat.Table1ORVDir->asString(), QStringLiteral("rx"));
    QCOMPARE(cat.Table1.field(0)->asString(), QStringLiteral("a"));
}

void TestDataSet::postIsStoredAndMovingPostsFirst()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a", "b"});
    {
        // The inner block destroys this set of tables before another is opened, so the values
        // checked below come from the store and not from a cursor's memory.
        TCatalogTables cat(fx.dir.path());
        cat.open();
        cat.Table1.edit();
        cat.Table1Free->setAsBoolean(true);
        cat.Table1.post();
        cat.Table1.next();
        cat.Table1.edit();
        cat.Table1D30->setAsBoolean(false);
        cat.Table1.first();   // leaving the record stores it
        QCOMPARE(cat.Table1.state(), TDataSetState::dsBrowse);
    }
    TCatalogTables again(fx.dir.path());
    again.open();
    QCOMPARE(again.Table1Free->asString(), QStringLiteral("Yes"));
    again.Table1.next();
    QCOMPARE(again.Table1D30->asString(), QStringLiteral("No"));
    // Free was set on "a" alone, so on "b" it has to be blank still: each post touches its own
    // record.
    QVERIFY(again.Table1Free->isNull());
}

void TestDataSet::deleteMovesToNeighbour()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a", "b", "c"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    cat.Table1.next();
    cat.Table1.deleteRecord();
    // After a delete the cursor stands on the record that followed, here "c". When the last record
    // is deleted there is none, and it falls back to the one before, "a".
    QCOMPARE(currentName(cat.Table1), QStringLiteral("c"));
    cat.Table1.deleteRecord();
    QCOMPARE(currentName(cat.Table1), QStringLiteral("a"));
    cat.Table1.deleteRecord();
    QVERIFY(cat.Table1.isEmpty());
    QVERIFY(cat.Table1.bof() && cat.Table1.eof());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, cat.Table1.deleteRecord());
    QCOMPARE(cat.Table1.recordCount(), qint64(0));
}

void TestDataSet::cancelRestoresRecord()
{
    CatalogFixture fx;
    addNamedFiles(fx, {"a"});
    TCatalogTables cat(fx.dir.path());
    cat.open();
    cat.Table1.cancel();   // browse: nothing
    QCOMPARE(cat.Table1.state(), TDataSetState::dsBrowse);
    cat.Table1.edit();
    cat.Table1FileName->setAsString(QStringLiteral("zzz"));
    QVERIFY(cat.Table1.modified());
    // Cancel has to put the old value back and clear the modified mark as well.
    cat.Table1.cancel();
    QCOMPARE(currentName(cat.Table1), QStringLiteral("a"));
    QVERIFY(!cat.Table1.modified());
}

void TestDataSet::memoIsReadWhenAsked()
{
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    // 70,004 characters with a different ending, so a text cut short anywhere fails the
    // comparison.
    const QString longText = QString(70000, u'x') + QStringLiteral(" end");
    fx.addFile({"a", 1, 1, {}, {}, QStringLiteral("Short text")});
    fx.addFile({"b", 2, 1, {}, {}, longText});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    QCOMPARE(cat.Table1Description->asString(), QStringLiteral("Short text"));
    cat.Table1.next();
    QCOMPARE(cat.Table1Description->asString(), longText);
    cat.Table1.edit();
    cat.Table1Description->setAsString(QStringLiteral("new"));
    cat.Table1.cancel();
    // Cancelling must bring back the whole long text, although the edit had already put another
    // value in the field.
    QCOMPARE(cat.Table1Description->asString(), longText);
}

void TestDataSet::findTextMatchesSteppingOneByOne()
{
    // The one-pass search must land where testing record by record lands, from every
    // start, in both directions, with the flags that stepping leaves.
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    const QStringList descriptions{"Grid control", "nothing here", "A GRID of cells", "grid", "Ünïcode gRid",
                                   "", "last grid"};
    for (int i = 0; i < descriptions.size(); ++i)
        fx.addFile({QStringLiteral("f%1").arg(i), i + 1, 1, {}, {}, descriptions[i]});
    // Sorts first because its name is blank, although it has the highest id and is stored last.
    // The view order thus differs from the storage order.
    fx.addFile({QString(), 99, 1, {}, {}, QStringLiteral("blank name grid")});
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &t = cat.Table1;
    const int count = int(t.recordCount());
    // Covers a word found often, a phrase found once, a word found nowhere, an empty needle and
    // letters outside ASCII in another case. The stepping and the search use the same matcher, so
    // the test compares where they land and not what counts as a match.
    for (const QString &needle : {QStringLiteral("grid"), QStringLiteral("GRID of"), QStringLiteral("zzz"), QString(),
                                  QStringLiteral("ünïcode")}) {
        const TTextMatcher m(needle);
        for (bool forward : {true, false}) {
            for (int start = 0; start < count; ++start) {
                for (bool flagSet : {false, true}) {
                    // Run once before the stepping and once before the search, so that both start
                    // alike. With flagSet it moves past the end in the direction of the search,
                    // which leaves the cursor on the outermost record with eof or bof set.
                    auto position = [&] {
                        t.first();
                        t.moveBy(start);
                        if (flagSet)
                            forward ? t.moveBy(count) : t.moveBy(-count);
                    };
                    position();
                    // The oracle: the steps of the search buttons.
                    if (m.matches(cat.Table1Description->asString()))
                        forward ? t.next() : t.prior();
                    // A current record that matches is stepped off first, so repeating a search
                    // goes on to the next hit. For "grid" forward from f0, a match, it steps to
                    // f1, which has none, and stops at f2. Without a hit it ends on the outermost
                    // record with the flag set.
                    while (!(forward ? t.eof() : t.bof())) {
                        if (m.matches(cat.Table1Description->asString()))
                            break;
                        forward ? t.next() : t.prior();
                    }
                    const QString expectName = t.isEmpty() ? QString() : cat.Table1FileID->asString();
                    const bool expectBof = t.bof(), expectEof = t.eof();
                    position();
                    t.findText(forward, cat.Table1Description, m);
                    const QString where = QStringLiteral("needle '%1' %2 from %3%4")
                                              .arg(needle, forward ? "forward" : "backward")
                                              .arg(start)
                                              .arg(flagSet ? " with the flag set" : "");
                    QVERIFY2(cat.Table1FileID->asString() == expectName, qPrintable(where));
                    QVERIFY2(t.bof() == expectBof && t.eof() == expectEof, qPrintable(where));
                }
            }
        }
    }
}

void TestDataSet::findTextBeyondTheNearbyRecords()
{
    // Far more records than a search walks in order before reading the rest straight
    // through, stored in an order unlike the name order, names differing only in case.
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("C"));
    const int n = 9000;
    // The numbers are values of i, not places in the view. 4500 and 4501 share a name apart from
    // its case, so two hits stand side by side among equal names.
    QSet<int> hits{3, 4500, 4501, 8700, 8998};
    // Counting down stores the files against their name order, so a search that reads in storage
    // order meets the hits in the wrong order and has to work out which is nearest.
    for (int i = n - 1; i >= 0; --i) {
        // Numbers go in pairs through i / 2: 4500 becomes "file02250" and 4501 "File02250", which
        // are equal when case is ignored.
        const QString name = (i % 2 ? QStringLiteral("File%1") : QStringLiteral("file%1")).arg(i / 2, 5, 10, QLatin1Char('0'));
        fx.addFile({name, i + 1, 1, {}, {}, hits.contains(i) ? QStringLiteral("needle") : QStringLiteral("hay")});
    }
    fx.done();
    TCatalogTables cat(fx.dir.path());
    cat.open();
    TTable &t = cat.Table1;
    const TTextMatcher m(QStringLiteral("NEEDLE"));
    // The order a walk sees (equal names fall back to the storage order).
    QList<int> order;
    // Turns each FileID back into its i by taking off 1, so order[p] tells which file stands at
    // place p. The expected results are worked out from this list and not from the names, which
    // don't settle the order within a pair.
    for (t.first(); !t.eof(); t.next())
        order << int(cat.Table1FileID->asInteger()) - 1;
    QCOMPARE(order.size(), n);
    for (bool forward : {true, false}) {
        for (int start : {0, 5, 4000, 4600, 8999}) {
            t.first();
            t.moveBy(start);
            t.findText(forward, cat.Table1Description, m);
            int expect = -1;
            // Starts beside the current record, which the search never reports itself. Forward
            // from 4600 the first hit is 8700, backward from 5 it is 3, and backward from 0 there
            // is none.
            for (int p = forward ? start + 1 : start - 1; p >= 0 && p < n; p += forward ? 1 : -1)
                if (hits.contains(order[p])) {
                    expect = order[p];
                    break;
                }
            const int landed = int(cat.Table1FileID->asInteger()) - 1;
            if (expect < 0) {
                // Without a hit the search ends where stepping would: on the last record with eof
                // going forward, on the first with bof going backward.
                QCOMPARE(landed, order[forward ? n - 1 : 0]);
                QVERIFY(forward ? t.eof() : t.bof());
            } else {
                QCOMPARE(landed, expect);
                // A hit leaves both flags clear, because the cursor stopped on a record and didn't
                // run against an end.
                QVERIFY(!t.eof() && !t.bof());
            }
        }
    }
}

// Supplies a main() that runs the tests without a GUI, so no display is needed. The moc include
// that follows is required because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestDataSet)
#include "tst_dataset.moc"
