// The store's boundary: how each kind of value is kept, statements that clean up after
// themselves, errors that keep their statement, a second connection on another thread, a
// connection that only reads, and writes refused once the file was replaced.
#include "db/rowvalues.h"
#include "db/store.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

Q_DECLARE_METATYPE(TFieldType)

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void valueForms_data();
    void valueForms();
    void storedDateTextsReadAsQtReadsThem();
    void recordsKeptAsReadGiveTheSameValues();
    void recordValuesWrittenAndResized();
    void queryLetsGoOfItsReadAtScopeEnd();
    void errorsKeepTheirStatement_data();
    void errorsKeepTheirStatement();
    void secondConnectionOnAnotherThread();
    void readingConnectionWritesNothing();
    void replacedFileRefusesWrites_data();
    void replacedFileRefusesWrites();
    void statementCacheIsBounded();

private:
    // A new store with a table T of the numbers 0 to count - 1 in its column n.
    std::unique_ptr<TStore> storeOfNumbers(int count);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

std::unique_ptr<TStore> TestStore::storeOfNumbers(int count)
{
    auto store = TStore::open(m_path, true);
    const QList<TFieldDef> fields{{QStringLiteral("n"), TFieldType::ftInteger, 0}};
    store->createTable(QStringLiteral("T"), fields);
    for (int i = 0; i < count; ++i)
        store->insertRow(QStringLiteral("T"), fields, {i});
    return store;
}

void TestStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("store.sqlite"));
}

void TestStore::valueForms_data()
{
    QTest::addColumn<TFieldType>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("stored");   // as SQLite's quote() shows the column
    QTest::addColumn<QVariant>("back");
    using T = TFieldType;
    const QDate d(2000, 1, 2);
    QTest::newRow("date") << T::ftDate << QVariant(d) << "'2000-01-02'" << QVariant(d);
    QTest::newRow("date given with a time") << T::ftDate << QVariant(QDateTime(d, QTime(5, 6))) << "'2000-01-02'"
                                            << QVariant(d);
    QTest::newRow("time") << T::ftTime << QVariant(QTime(13, 14, 15, 16)) << "'13:14:15.016'"
                          << QVariant(QTime(13, 14, 15, 16));
    QTest::newRow("date-time") << T::ftDateTime << QVariant(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 7)))
                               << "'2001-02-03T04:05:06.007'"
                               << QVariant(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 7)));
    QTest::newRow("date-time given as a date") << T::ftDateTime << QVariant(d) << "'2000-01-02T00:00:00.000'"
                                               << QVariant(d.startOfDay());
    QTest::newRow("true") << T::ftBoolean << QVariant(true) << "1" << QVariant(true);
    QTest::newRow("false") << T::ftBoolean << QVariant(false) << "0" << QVariant(false);
    QTest::newRow("memo") << T::ftMemo << QVariant(QStringLiteral("two\nlines")) << "'two\nlines'"
                          << QVariant(QStringLiteral("two\nlines"));
    QTest::newRow("text") << T::ftString << QVariant(QStringLiteral("Größe")) << "'Größe'"
                          << QVariant(QStringLiteral("Größe"));
    QTest::newRow("integer") << T::ftInteger << QVariant(42) << "42" << QVariant(qint64(42));
    QTest::newRow("money") << T::ftCurrency << QVariant(2.5) << "2.5" << QVariant(2.5);
    QTest::newRow("binary") << T::ftBlob << QVariant(QByteArray("\x00\x01", 2)) << "X'0001'"
                            << QVariant(QByteArray("\x00\x01", 2));
    QTest::newRow("blank date") << T::ftDate << QVariant() << "NULL" << QVariant();
    QTest::newRow("blank flag") << T::ftBoolean << QVariant() << "NULL" << QVariant();
}

void TestStore::valueForms()
{
    QFETCH(TFieldType, type);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);
    QFETCH(QVariant, back);
    auto store = TStore::open(m_path, true);
    const QList<TFieldDef> fields{{QStringLiteral("v"), type, 0}};
    store->createTable(QStringLiteral("T"), fields);
    store->insertRow(QStringLiteral("T"), fields, {value});
    TQuery q(store.get(), QStringLiteral("SELECT quote(v), v FROM T"));
    QVERIFY(q->step());
    QCOMPARE(q->text(0), stored);
    QCOMPARE(q->value(1, type), back);
    QCOMPARE(TRowValues::read(*q, 1, {type}, {false})[0], back);
    // Comparisons with stored values use the same form.
    const QVariant form = TStore::toStoreValue(value, type);
    TQuery same(store.get(), QStringLiteral("SELECT count(*) FROM T WHERE v IS ?"));
    same->bind(1, form);
    QVERIFY(same->step());
    QCOMPARE(same->int64(0), qint64(1));
}

void TestStore::storedDateTextsReadAsQtReadsThem()
{
    // Dates are read from their bytes where they have the store's form; every text must
    // read as Qt's ISO reading of it does, a date that does not exist as none.
    auto store = TStore::open(m_path, true);
    store->exec(QStringLiteral("CREATE TABLE D (v)"));
    const QStringList texts{"2000-01-02", "1999-12-31", "2024-02-29", "2023-02-29", "2023-13-01", "2023-00-10",
                            "0000-01-01", "2000-1-02",  "2000-01-2",  "2000/01/02", "2000-01-02T05:06",
                            "+200-01-02", "20a0-01-02", "2000-01-0x", " 2000-01-0", "", "9999-12-31"};
    for (const QString &t : texts) {
        TQuery ins(store.get(), QStringLiteral("INSERT INTO D (v) VALUES (?)"));
        ins->bind(1, t);
        ins->step();
    }
    TQuery q(store.get(), QStringLiteral("SELECT v FROM D ORDER BY rowid"));
    for (const QString &t : texts) {
        QVERIFY(q->step());
        const QDate qt = QDate::fromString(t, Qt::ISODate);
        QCOMPARE(q->value(0, TFieldType::ftDate), qt.isValid() ? QVariant(qt) : QVariant());
    }
}

// A record read from a row keeps the row's cells and makes each value on its first read: every
// kind the store can hold, read as every type of field, gives what the statement's own
// reading of the column gives, also where the kind is not the field's (a number in a text
// column, a text in a number column, an empty text, an empty blob).
void TestStore::recordsKeptAsReadGiveTheSameValues()
{
    auto store = TStore::open(m_path, true);
    store->exec(QStringLiteral("CREATE TABLE K (v)"));
    store->exec(QStringLiteral("INSERT INTO K (v) VALUES (NULL), (42), (-7), (2.5), ('12'), ('x'), (''), (X''), (X'00ff'),"
                               " ('2000-01-02'), ('2000-13-02'), ('13:14:15.016'), ('2001-02-03T04:05:06.007'), ('Größe')"));
    using T = TFieldType;
    const std::vector<TFieldType> types{T::ftString,   T::ftSmallint, T::ftInteger, T::ftWord,     T::ftBoolean,
                                        T::ftFloat,    T::ftCurrency, T::ftBCD,     T::ftDate,     T::ftTime,
                                        T::ftDateTime, T::ftAutoInc,  T::ftBlob,    T::ftMemo,     T::ftFmtMemo,
                                        T::ftGraphic,  T::ftUnknown};
    QString columns;
    for (size_t i = 0; i < types.size(); ++i)
        columns += (i ? QStringLiteral(", v") : QStringLiteral("v"));
    // One column left out: it stays blank, as blobs do until they are read.
    std::vector<bool> skip(types.size(), false);
    skip[1] = true;
    TQuery q(store.get(), QStringLiteral("SELECT %1 FROM K ORDER BY rowid").arg(columns));
    int rows = 0;
    QList<TRowValues> copies;
    while (q->step()) {
        const TRowValues record = TRowValues::read(*q, 0, types, skip);
        const TRowValues copy = record;   // read after the statement moved on
        QCOMPARE(record.size(), types.size());
        for (size_t c = 0; c < types.size(); ++c) {
            const QVariant want = skip[c] ? QVariant() : q->value(int(c), types[c]);
            const QVariant got = record[c];
            QVERIFY2(got.metaType() == want.metaType() && got == want && got.isNull() == want.isNull(),
                     qPrintable(QStringLiteral("row %1, type %2: %3, expected %4")
                                    .arg(rows).arg(int(types[c])).arg(got.toString(), want.toString())));
        }
        copies << copy;
        ++rows;
    }
    QCOMPARE(rows, 14);
    // Copies share the cells, not what was made of them: each reads the same later.
    TQuery again(store.get(), QStringLiteral("SELECT v FROM K ORDER BY rowid"));
    for (const TRowValues &copy : std::as_const(copies)) {
        QVERIFY(again->step());
        QCOMPARE(copy[0], again->value(0, T::ftString));
    }
}

void TestStore::recordValuesWrittenAndResized()
{
    auto store = TStore::open(m_path, true);
    TQuery q(store.get(), QStringLiteral("SELECT 'a', 2, 'c'"));
    QVERIFY(q->step());
    using T = TFieldType;
    TRowValues r = TRowValues::read(*q, 0, {T::ftString, T::ftInteger, T::ftString}, {false, false, false});
    r[1] = QVariant(5);   // written before anything was read
    QCOMPARE(r[0], QVariant(QStringLiteral("a")));
    QCOMPARE(r[1], QVariant(5));
    r.resize(4);
    QCOMPARE(r.size(), size_t(4));
    QCOMPARE(r[2], QVariant(QStringLiteral("c")));
    QVERIFY(r[3].isNull());
    r.resize(2);
    QCOMPARE(r.size(), size_t(2));
    QCOMPARE(r[0], QVariant(QStringLiteral("a")));
    r.assign(3, QVariant(1));
    QCOMPARE(r[0], QVariant(1));
    QCOMPARE(r[2], QVariant(1));
    QVERIFY(TRowValues(3)[2].isNull());
}

void TestStore::queryLetsGoOfItsReadAtScopeEnd()
{
    auto store = storeOfNumbers(10);
    {
        TQuery q(store.get(), QStringLiteral("SELECT n FROM T ORDER BY n"));
        QVERIFY(q->step());   // left with rows unread
        QCOMPARE(q->int64(0), qint64(0));
    }
    // A statement still under way would keep its snapshot, and the log could not be folded.
    QVERIFY(TStore::foldLog(m_path));
}

void TestStore::errorsKeepTheirStatement_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("sqliteMessage");
    QTest::newRow("when prepared") << "SELECT * FROM Missing" << "no such table: Missing";
    QTest::newRow("when run") << "INSERT INTO T (n) VALUES (?)" << "NOT NULL constraint failed: T.n";   // n left blank
}

void TestStore::errorsKeepTheirStatement()
{
    QFETCH(QString, sql);
    QFETCH(QString, sqliteMessage);
    auto store = TStore::open(m_path, true);
    store->exec(QStringLiteral("CREATE TABLE T (n INTEGER NOT NULL)"));
    const QString insert = QStringLiteral("INSERT INTO T (n) VALUES (?)");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(sqliteMessage) + QStringLiteral(".* in ")
                                                          + QRegularExpression::escape(sql) + u'$'));
    try {
        TQuery q(store.get(), sql);
        q->bind(1, QVariant());
        q->step();
        QFAIL("no error");
    } catch (const EDatabaseError &e) {
        // The user reads SQLite's reason, not the statement.
        QVERIFY2(e.message().contains(sqliteMessage), qPrintable(e.message()));
        QVERIFY2(!e.message().contains(sql), qPrintable(e.message()));
    }
    // The store goes on, and a statement that failed runs again.
    TQuery again(store.get(), insert);
    again->bind(1, 1);
    again->step();
    QCOMPARE(again->changes(), 1);
}

void TestStore::secondConnectionOnAnotherThread()
{
    auto store = storeOfNumbers(3);
    const QList<TFieldDef> fields{{QStringLiteral("n"), TFieldType::ftInteger, 0}};
    const QString path = m_path;
    auto countElsewhere = [path] {
        qint64 n = -1;
        std::thread worker([&] {
            auto other = TStore::open(path);
            TQuery q(other.get(), QStringLiteral("SELECT count(*) FROM T"));
            if (q->step())
                n = q->int64(0);
        });
        worker.join();
        return n;
    };
    QCOMPARE(countElsewhere(), qint64(3));
    TStoreTransaction tx(store.get());
    store->insertRow(QStringLiteral("T"), fields, {3});
    QCOMPARE(countElsewhere(), qint64(3));   // not yet committed
    tx.commit();
    QCOMPARE(countElsewhere(), qint64(4));
}

void TestStore::readingConnectionWritesNothing()
{
    storeOfNumbers(3).reset();   // closed: the file alone holds the store
    auto bytes = [this] {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    {
        auto reader = TStore::openForReading(m_path);
        QVERIFY(reader->readOnly());
        TQuery q(reader.get(), QStringLiteral("SELECT count(*) FROM T"));
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), qint64(3));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("readonly")));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, reader->setMeta(QStringLiteral("k"), QStringLiteral("v")));
        // Another program writes meanwhile: the reader shares the log with it.
        auto writer = TStore::open(m_path);
        writer->insertRow(QStringLiteral("T"), {{QStringLiteral("n"), TFieldType::ftInteger, 0}}, {3});
        TQuery again(reader.get(), QStringLiteral("SELECT count(*) FROM T"));
        QVERIFY(again->step());
        QCOMPARE(again->int64(0), qint64(4));
    }
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TStore::openForReading(m_path + QStringLiteral(".missing")));
    // The writer's close folded its row in; nothing of the reader is left beside the file.
    QVERIFY(bytes() != before);
    QVERIFY(!QFile::exists(m_path + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(m_path + QStringLiteral("-shm")));
}

void TestStore::replacedFileRefusesWrites_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a statement of its own") << "statement";
    QTest::newRow("a transaction") << "transaction";
}

void TestStore::replacedFileRefusesWrites()
{
    QFETCH(QString, how);
    auto store = storeOfNumbers(3);
    const QList<TFieldDef> fields{{QStringLiteral("n"), TFieldType::ftInteger, 0}};
    QVERIFY(!store->fileWasReplaced());
    // An update moves the store away with its files and puts another in its place.
    const QString moved = m_path + QStringLiteral(".old");
    for (const char *suffix : {"", "-wal", "-shm"})
        QVERIFY(QFile::rename(m_path + QLatin1String(suffix), moved + QLatin1String(suffix)));
    storeOfNumbers(1).reset();
    QVERIFY(store->fileWasReplaced());

    // Reading goes on, in the old file.
    {
        TQuery q(store.get(), QStringLiteral("SELECT count(*) FROM T"));
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), qint64(3));
    }
    try {
        if (how == u"statement") {
            TQuery q(store.get(), QStringLiteral("INSERT INTO T (n) VALUES (3)"));
            q->step();
        } else {
            TStoreTransaction tx(store.get());
            store->insertRow(QStringLiteral("T"), fields, {3});
            tx.commit();
        }
        QFAIL("written");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.message(), TStore::replacedMessage());
    }
    QVERIFY(!store->inTransaction());
    store.reset();
    for (const QString &path : {moved, m_path}) {
        auto s = TStore::open(path);
        TQuery q(s.get(), QStringLiteral("SELECT count(*) FROM T"));
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), path == moved ? qint64(3) : qint64(1));
    }
}

void TestStore::statementCacheIsBounded()
{
    // Every distinct statement (a filter typed by the user is one) used to stay prepared
    // for good. The cache keeps the ones used last, and never one in use: held by a query
    // or stepped and not yet reset.
    auto store = storeOfNumbers(3);
    TQuery held(store.get(), QStringLiteral("SELECT n FROM T ORDER BY n"));
    QVERIFY(held->step());
    TStatement *stepped = store->prepare(QStringLiteral("SELECT n FROM T ORDER BY n DESC"));
    QVERIFY(stepped->step());
    const QString kept = QStringLiteral("SELECT count(*) FROM T");
    TStatement *often = store->prepare(kept);
    for (int i = 0; i < 10 * TStore::kStatementCacheSize; ++i) {
        TQuery q(store.get(), QStringLiteral("SELECT n FROM T WHERE n = %1").arg(i));
        q->step();
        QVERIFY(store->cachedStatements() <= TStore::kStatementCacheSize);
        if (i % 16 == 0)
            QCOMPARE(store->prepare(kept), often);   // used again and again: stays
    }
    // Those in use go on where they were.
    QVERIFY(held->step());
    QCOMPARE(held->int64(0), qint64(1));
    QVERIFY(stepped->step());
    QCOMPARE(stepped->int64(0), qint64(1));
    stepped->reset();
    // Nested queries beyond the bound all stay until they are done.
    {
        std::vector<std::unique_ptr<TQuery>> nested;
        for (int i = 0; i < TStore::kStatementCacheSize + 8; ++i) {
            nested.push_back(std::make_unique<TQuery>(store.get(), QStringLiteral("SELECT %1 + n FROM T").arg(i)));
            QVERIFY((*nested.back())->step());
        }
        for (int i = 0; i < int(nested.size()); ++i)
            QCOMPARE((*nested[size_t(i)])->int64(0), qint64(i));
    }
    TQuery after(store.get(), QStringLiteral("SELECT 1"));
    QVERIFY(store->cachedStatements() <= TStore::kStatementCacheSize);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
