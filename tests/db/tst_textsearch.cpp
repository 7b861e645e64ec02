// The description search through the substring index, against the exact scan and against
// testing record by record: the same record from every start, in both directions, on
// random catalogs and needles and on a generated catalog; and the index kept current by
// every change, whichever connection makes it.
#include "catalog_generator.h"
#include "../catalog/catalogfixture.h"
#include "catalog/import.h"
#include "db/textsearch.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The view of FILES the window shows: by file name, letter case ignored, under a filter.
TViewQuery filesView(const QString &condition = QString(), std::vector<QVariant> params = {})
{
    TViewQuery v;
    v.table = TStore::quoteIdentifier(QStringLiteral("FILES"));
    v.tableName = QStringLiteral("FILES");
    v.keyColumn = TStore::quoteIdentifier(QStringLiteral("FileName"));
    v.key = v.keyColumn + QStringLiteral(" COLLATE NOCASE");
    v.keyType = TFieldType::ftString;
    v.keyNoCase = true;
    v.condition = condition;
    v.params = std::move(params);
    return v;
}

struct ViewRecord {
    qint64 id;
    QVariant name;
    QString description;
    bool blank;   // no description at all
};

// The records of a view in its order, as the program walks them.
std::vector<ViewRecord> records(TStore *store, const TViewQuery &view)
{
    std::vector<QVariant> params;
    const QString where = view.where(nullptr, params);
    TQuery q(store, QStringLiteral("SELECT rowid, FileName, Description FROM FILES WHERE %1 ORDER BY %2")
                        .arg(where, view.orderBy(false)));
    q->bindAll(params);
    std::vector<ViewRecord> out;
    while (q->step())
        out.push_back({q->int64(0), q->value(1, TFieldType::ftString), q->text(2), q->isNull(2)});
    return out;
}

// The search as the buttons define it: the next record after (before) the start that
// matches; -1 for none.
int expected(const std::vector<ViewRecord> &recs, const TTextMatcher &m, int start, bool forward)
{
    for (int p = forward ? start + 1 : start - 1; p >= 0 && p < int(recs.size()); p += forward ? 1 : -1)
        if (!recs[size_t(p)].blank && m.matches(recs[size_t(p)].description))
            return p;
    return -1;
}

// Every way the search can go: the index and the exact scan, each with no rows read in
// order first and with a few, and the program's own choice.
struct Way {
    const char *name;
    bool index;
    int probe;
};
const Way kWays[] = {{"index", true, 0}, {"index after 3 in order", true, 3}, {"scan", false, 0},
                     {"scan after 3 in order", false, 3}, {"as the program does", true, -1}};

// Compares every way with the oracle from every start; returns the first difference.
QString compareAll(TStore *store, const TViewQuery &view, const QString &needle, const std::vector<int> &starts = {})
{
    const TTextMatcher m(needle);
    const std::vector<ViewRecord> recs = records(store, view);
    if (recs.empty())
        return QStringLiteral("the view is empty: nothing to compare");
    std::vector<int> from = starts;
    if (from.empty())
        for (int i = 0; i < int(recs.size()); ++i)
            from.push_back(i);
    for (const Way &way : kWays) {
        const TTextSearch search(view, QStringLiteral("Description"), m, way.index, way.probe);
        for (int at : from) {
            // A start beyond a narrower view stands for one within it.
            const int start = at % int(recs.size());
            for (bool forward : {true, false}) {
                const int want = expected(recs, m, start, forward);
                TTextSearch::Found f;
                const ViewRecord &r = recs[size_t(start)];
                const bool hit = search.find(store, forward, r.id, r.name, &f);
                const qint64 got = hit ? f.id : -1;
                const qint64 wantId = want < 0 ? -1 : recs[size_t(want)].id;
                if (got != wantId || (hit && f.key != recs[size_t(want)].name))
                    return QStringLiteral("needle \"%1\" (%2), %3 from record %4 (%5): found %6, expected %7")
                        .arg(needle, QLatin1String(way.name), forward ? "forward" : "backward")
                        .arg(start)
                        .arg(r.name.toString())
                        .arg(got)
                        .arg(wantId);
            }
        }
    }
    return QString();
}

// Pieces of random texts: letters of both cases, letters beyond A to Z that Unicode folds
// (É, Ü, the dotted İ and dotless ı, the Kelvin sign that folds to k), a character beyond
// 16 bits, quotes that the index's query language knows, U+0000, blanks.
const QStringList kPieces = {QStringLiteral("grid"), QStringLiteral("Grid"), QStringLiteral("GRID"), QStringLiteral(" "),
                             QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("é"), QStringLiteral("É"),
                             QStringLiteral("ß"), QStringLiteral("ü"), QStringLiteral("Ü"), QStringLiteral("İ"),
                             QStringLiteral("ı"), QString(QChar(0x212A)), QStringLiteral("k"), QStringLiteral("😀"),
                             QStringLiteral("\""), QStringLiteral("'"), QString(QChar(0)), QStringLiteral("-"),
                             QStringLiteral("x"), QStringLiteral("AND"), QStringLiteral("ab"), QStringLiteral("AB")};

QString randomText(QRandomGenerator &rng, int maxPieces)
{
    QString t;
    const int n = int(rng.bounded(maxPieces + 1));
    for (int i = 0; i < n; ++i)
        t += kPieces[int(rng.bounded(int(kPieces.size())))];
    return t;
}

// Letters A to Z in either case, at random.
QString flipCase(QRandomGenerator &rng, QString s)
{
    for (QChar &c : s)
        if (c.unicode() < 128 && c.isLetter() && rng.bounded(2))
            c = c.isUpper() ? c.toLower() : c.toUpper();
    return s;
}

} // namespace

class TestTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void queriesTheIndexCanAnswer_data();
    void queriesTheIndexCanAnswer();
    void randomCatalogs_data();
    void randomCatalogs();
    void generatedCatalog();
    void indexFollowsEveryChange();
};

void TestTextSearch::queriesTheIndexCanAnswer_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("answered");
    QTest::newRow("one character") << "a" << false;
    QTest::newRow("two characters") << "ab" << false;
    QTest::newRow("two characters, one beyond 16 bits") << "a😀" << false;
    QTest::newRow("three characters") << "abc" << true;
    QTest::newRow("three, one beyond 16 bits") << "a😀b" << true;
    QTest::newRow("holding U+0000") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << false;
    QTest::newRow("quotes") << "a\"b\"" << true;
    QTest::newRow("words of the query language") << "x AND y OR NOT z" << true;
    QTest::newRow("long") << QString(300, u'q') + QStringLiteral("end") << true;
}

void TestTextSearch::queriesTheIndexCanAnswer()
{
    QFETCH(QString, needle);
    QFETCH(bool, answered);
    const QString query = TStore::textIndexQuery(needle);
    QCOMPARE(!query.isEmpty(), answered);
    if (!answered)
        return;
    // The query runs on an index and finds a text holding the needle in another case.
    QTemporaryDir dir;
    auto store = TStore::open(dir.filePath(QStringLiteral("s.sqlite")), true);
    const QList<TFieldDef> fields{{QStringLiteral("t"), TFieldType::ftMemo, 1}};
    store->createTable(QStringLiteral("T"), fields);
    store->createTextIndex(QStringLiteral("T"), QStringLiteral("t"));
    store->insertRow(QStringLiteral("T"), fields, {QStringLiteral("before ") + needle.toUpper() + QStringLiteral(" after")});
    store->insertRow(QStringLiteral("T"), fields, {QStringLiteral("unrelated")});
    TQuery q(store.get(), QStringLiteral("SELECT rowid FROM %1(?)")
                              .arg(TStore::quoteIdentifier(TStore::textIndexName(QStringLiteral("T"), QStringLiteral("t")))));
    q->bind(1, query);
    QVERIFY(q->step());
    QCOMPARE(q->int64(0), qint64(1));
    QVERIFY(!q->step());
}

void TestTextSearch::randomCatalogs_data()
{
    QTest::addColumn<int>("seed");
    for (int seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestTextSearch::randomCatalogs()
{
    QFETCH(int, seed);
    QRandomGenerator rng{quint32(seed)};
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("One"));
    fx.addCategory(2, QStringLiteral("Two"));
    QStringList descriptions;
    const int files = 60;
    for (int i = 0; i < files; ++i) {
        // Names that differ only in case, a few blank ones, and blank or empty descriptions.
        QString name = rng.bounded(12) == 0 ? QString() : QStringLiteral("f%1").arg(rng.bounded(40));
        if (rng.bounded(2))
            name = name.toUpper();
        QString text = rng.bounded(10) == 0 ? QString() : randomText(rng, 12);
        const std::optional<bool> d30 = rng.bounded(3) == 0 ? std::nullopt : std::optional<bool>(rng.bounded(2));
        fx.addFile({name, i + 1, 1 + int(rng.bounded(2)), d30, {}, text});
        descriptions << text;
    }
    TStore *store = fx.store.get();
    QStringList needles = {QStringLiteral("grid"), QStringLiteral("\""), QStringLiteral("\"a"), QStringLiteral("AND ab"),
                           QStringLiteral("k"), QString(QChar(0x212A)) + QStringLiteral("ab")};
    for (int k = 0; k < 16; ++k) {
        // Pieces of the texts themselves, across piece boundaries, in either case.
        const QList<uint> chars = descriptions[int(rng.bounded(files))].toUcs4();
        if (chars.isEmpty())
            continue;
        const int from = int(rng.bounded(int(chars.size())));
        const int length = 1 + int(rng.bounded(6));
        const QList<uint> part = chars.mid(from, length);
        needles << flipCase(rng, QString::fromUcs4(reinterpret_cast<const char32_t *>(part.constData()), part.size()));
    }
    for (int k = 0; k < 6; ++k)
        needles << randomText(rng, 3);
    const TViewQuery views[] = {filesView(),
                                filesView(QStringLiteral("(\"FileCatID\" = ?)"), {2}),
                                filesView(QStringLiteral("(\"D30\" = 1)"))};
    for (const TViewQuery &view : views)
        for (const QString &needle : needles) {
            if (needle.isEmpty())
                continue;
            const QString difference = compareAll(store, view, needle);
            QVERIFY2(difference.isEmpty(), qPrintable(difference + QStringLiteral(" under ") + view.condition));
        }
}

void TestTextSearch::generatedCatalog()
{
    // The sample catalog's descriptions repeat a small stock of phrases: needles that the
    // index answers with many candidates and few matches, or none at all.
    QTemporaryDir dir;
    orvcat::generateCatalog(dir.path(), {3000, 21});
    const QString storePath = catalogfiles::storePath(dir.path());
    TCatalogImport::importCatalog(dir.path(), storePath);
    auto store = TStore::open(storePath);
    QVERIFY(store->hasTextIndex(QStringLiteral("FILES"), QStringLiteral("Description")));
    const std::vector<int> starts = {0, 1, 2, 57, 700, 1499, 1500, 2222, 2998, 2999};
    for (const char *needle : {"grid", "Delphi 4.0", "fast calendar", "zip COMPRESSOR for", "no file holds this text",
                               "is a", "4.", "Ab", "x", "Müller", "help file. Works"}) {
        for (const TViewQuery &view : {filesView(), filesView(QStringLiteral("(\"FileCatID\" = ?) AND (\"Free\" = 1)"), {7})}) {
            const QString difference = compareAll(store.get(), view, QString::fromUtf8(needle), starts);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }
}

void TestTextSearch::indexFollowsEveryChange()
{
    // Records added, changed and deleted through a table, and through another connection,
    // are found (or no longer found) through the index as the scan finds them.
    CatalogFixture fx;
    fx.addCategory(1, QStringLiteral("One"));
    for (int i = 1; i <= 5; ++i)
        fx.addFile({QStringLiteral("f%1").arg(i), i, 1, {}, {}, QStringLiteral("plain text %1").arg(i)});
    fx.done();
    {
        TCatalogTables cat(fx.dir.path());
        cat.open();
        TTable &t = cat.Table1;
        t.next();
        t.edit();
        cat.Table1Description->setAsString(QStringLiteral("now a needle"));
        t.post();
        t.append();
        cat.Table1FileName->setAsString(QStringLiteral("f9"));
        cat.Table1FileCatID->setAsInteger(1);
        cat.Table1Created->setAsString(QStringLiteral("2000-01-01"));
        cat.Table1Changed->setAsString(QStringLiteral("2000-01-01"));
        cat.Table1FileSize->setAsInteger(1);
        cat.Table1Description->setAsString(QStringLiteral("another NEEDLE"));
        t.post();
        t.first();
        t.deleteRecord();   // f1
    }
    auto other = TStore::open(catalogfiles::storePath(fx.dir.path()));
    other->exec(QStringLiteral("UPDATE FILES SET Description = 'needle, '||char(0)||' then more' WHERE FileName = 'f3'"));
    other->exec(QStringLiteral("UPDATE FILES SET Description = NULL WHERE FileName = 'f4'"));
    other->exec(QStringLiteral("INSERT INTO FILES (FileName, FileCatID, Description) VALUES ('f7', 1, 'x then needle')"));
    for (const char *needle : {"needle", "plain", "then more", "text 4", "eed"}) {
        const QString difference = compareAll(other.get(), filesView(), QString::fromUtf8(needle));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    TQuery check(other.get(), QStringLiteral("INSERT INTO \"FILES_Description_search\" (\"FILES_Description_search\")"
                                             " VALUES ('integrity-check')"));
    check->step();
}

QTEST_GUILESS_MAIN(TestTextSearch)
#include "tst_textsearch.moc"
