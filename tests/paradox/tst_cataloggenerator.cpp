// The sample catalog generator: same input, same bytes; and catalogs shaped like the real one.
#include "catalog_generator.h"

#include "paradox/table.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace paradox;

namespace {

// Memo text lives in an .MB file beside its .DB. FILES and AUTHORS each have a memo field and the
// two link and category tables have none, so these six names cover the catalog.
const QStringList kTableFiles = {
    QStringLiteral("FILES.DB"), QStringLiteral("FILES.MB"), QStringLiteral("AUTHORS.DB"),
    QStringLiteral("AUTHORS.MB"), QStringLiteral("FILESAUT.DB"), QStringLiteral("FILESCAT.DB"),
};

// Feeds the files to one SHA-256 in list order, so a changed byte in one of them changes the
// result. A file that does not open gives an empty array instead of a digest.
QByteArray digestOf(const QString &dir)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &name : kTableFiles) {
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        hash.addData(&f);
    }
    return hash.result();
}

// Flattens a table's structure into one string, such as "FileName:alpha:120,FileID:autoinc", so
// that a single comparison covers names, types and order. Only alpha fields show their size.
QString fieldList(const Table &t)
{
    QStringList out;
    for (const Field &f : t.fields()) {
        QString s = f.name + QLatin1Char(':') + QLatin1String(typeName(f.type));
        if (f.type == FieldType::Alpha)
            s += QLatin1Char(':') + QString::number(f.size);
        out << s;
    }
    return out.join(QLatin1Char(','));
}

} // namespace

class TestCatalogGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameSeedSameBytes();
    void fieldsInOrder_data();
    void fieldsInOrder();
    void categoriesAreNumberedInOrder();
    void filesLookReal();
    void filesHaveZeroOneOrTwoAuthors();
    void authorsHaveAddresses();

private:
    QTemporaryDir m_dir;
    QString m_catalog;
    // The counts the generator reports; the link and author tests hold the tables against them.
    orvcat::CatalogSummary m_summary;
};

// Qt Test calls this once before the other tests and skips them if it fails, so they can rely on a
// finished catalog of 3000 files.
void TestCatalogGenerator::initTestCase()
{
    m_catalog = m_dir.filePath(QStringLiteral("new/sub"));   // folders are created
    m_summary = orvcat::generateCatalog(m_catalog, {3000});
    QCOMPARE(m_summary.files, 3000u);
}

void TestCatalogGenerator::sameSeedSameBytes()
{
    const QString again = m_dir.filePath(QStringLiteral("again"));
    const QString other = m_dir.filePath(QStringLiteral("other"));
    // The same arguments as in initTestCase but another folder: a folder name written into a table
    // would show up as a different digest.
    orvcat::generateCatalog(again, {3000});
    orvcat::generateCatalog(other, {3000, 42});
    const QByteArray first = digestOf(m_catalog);
    // Two unreadable catalogs would both give an empty digest and compare equal, so this has to
    // come before the comparison.
    QVERIFY(!first.isEmpty());
    QCOMPARE(digestOf(again), first);
    QVERIFY(digestOf(other) != first);
}

// Each row names a table and the string fieldList must return for it. The order matters beyond
// this test, since the tests below address fields by position.
void TestCatalogGenerator::fieldsInOrder_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("fields");
    QTest::newRow("FILES") << "FILES.DB"
                           << "FileName:alpha:120,FileID:autoinc,ORVDir:alpha:17,FileCatID:long,"
                              "D10:logical,D20:logical,D30:logical,D40:logical,C10:logical,C30:logical,J10:logical,"
                              "FileVersion:alpha:20,Created:date,Changed:date,FileSize:long,Free:logical,"
                              "WithSource:logical,Description:memo,Condition:alpha:255";
    QTest::newRow("AUTHORS") << "AUTHORS.DB"
                             << "AuthorName:alpha:80,AuthorID:autoinc,URL:alpha:100,PageTitle:alpha:120,"
                                "Contact:alpha:40,Email:alpha:80,SiteCatID:long,Property:memo";
    QTest::newRow("FILESAUT") << "FILESAUT.DB" << "FileID:long,AuthorID:long";
    QTest::newRow("FILESCAT") << "FILESCAT.DB" << "FileCatID:autoinc,FileCatName:alpha:40";
}

void TestCatalogGenerator::fieldsInOrder()
{
    QFETCH(QString, table);
    QFETCH(QString, fields);
    const Table t = Table::open(QDir(m_catalog).filePath(table));
    QCOMPARE(fieldList(t), fields);
    QCOMPARE(t.info().codePage, 1252);
    // fieldList leaves out the size of memo fields, so their leader, the part kept in the record
    // itself, is checked here.
    for (const Field &f : t.fields()) {
        if (f.type == FieldType::Memo)
            QCOMPARE(f.leaderSize(), 1);
    }
}

void TestCatalogGenerator::categoriesAreNumberedInOrder()
{
    const Table t = Table::open(QDir(m_catalog).filePath(QStringLiteral("FILESCAT.DB")));
    QVERIFY(t.recordCount() >= 15);
    qint64 expected = 1;
    bool longName = false;
    // The expected number moves on in the loop header, after each record has been compared, so the
    // ids must run 1, 2, 3 without a gap in the order the cursor delivers them.
    for (Cursor c = t.cursor(); c.next(); ++expected) {
        QCOMPARE(c.integer(0), expected);
        QVERIFY(!c.text(1).isEmpty());
        longName = longName || c.text(1).size() > 24;
    }
    QVERIFY(longName);
}

void TestCatalogGenerator::filesLookReal()
{
    const Table t = Table::open(QDir(m_catalog).filePath(QStringLiteral("FILES.DB")));
    QCOMPARE(t.recordCount(), 3000u);
    QSet<QString> names;
    int mixedCase = 0, blankFlags = 0, trueFlags = 0, falseFlags = 0, longDescriptions = 0;
    qint64 id = 0;
    for (Cursor c = t.cursor(); c.next();) {
        const QString name = c.text(0);
        QVERIFY2(name.endsWith(QLatin1String(".zip")), qPrintable(name));
        // Names are collected in lower case, so "Abc.zip" and "abc.zip" count as one and the size
        // check after the loop fails on names that differ only in case.
        names.insert(name.toLower());
        mixedCase += name != name.toLower();
        QCOMPARE(c.integer(1), ++id);
        QVERIFY(!c.text(2).isEmpty() && c.text(2).size() <= 17);
        QVERIFY(c.integer(3) >= 1 && c.integer(3) <= 20);
        // Positions in the FILES field list: 4 to 10 are D10 to J10, 15 and 16 are Free and
        // WithSource. That makes 9 flags per record, 27000 in all.
        for (int flag : {4, 5, 6, 7, 8, 9, 10, 15, 16}) {
            // A blank logical is a third state, so it is counted apart before the value is read as
            // true or false.
            if (c.isNull(flag))
                ++blankFlags;
            else
                ++(c.logical(flag) ? trueFlags : falseFlags);
        }
        QVERIFY(!c.text(11).isEmpty());
        QVERIFY(c.date(12).isValid() && c.date(13) >= c.date(12));
        QVERIFY(c.integer(14) > 0);
        const QString description = c.text(17);
        QVERIFY(description.count(QLatin1Char('.')) >= 2);
        longDescriptions += description.size() > 2048;
    }
    QCOMPARE(names.size(), 3000);
    QVERIFY(mixedCase > 100 && mixedCase < 2900);
    // All three states must occur, with blanks rarer than either true or false.
    QVERIFY(blankFlags > 0 && trueFlags > blankFlags && falseFlags > blankFlags);
    QVERIFY(longDescriptions > 0);
}

void TestCatalogGenerator::filesHaveZeroOneOrTwoAuthors()
{
    const Table t = Table::open(QDir(m_catalog).filePath(QStringLiteral("FILESAUT.DB")));
    QCOMPARE(quint64(t.recordCount()), m_summary.links);
    std::map<qint64, int> perFile;
    for (Cursor c = t.cursor(); c.next();) {
        ++perFile[c.integer(0)];
        QVERIFY(c.integer(1) >= 1 && quint64(c.integer(1)) <= m_summary.authors);
    }
    // A file without authors has no record in this table, so it can only be counted by
    // subtraction: with 2800 different file ids found, 200 files have none.
    int counts[3] = {3000 - int(perFile.size()), 0, 0};
    for (const auto &[file, n] : perFile) {
        QVERIFY(file >= 1 && file <= 3000);
        // This also keeps the index into counts within its three entries, because a failed check
        // leaves the function.
        QVERIFY(n == 1 || n == 2);
        ++counts[n];
    }
    QVERIFY(counts[0] > 0 && counts[1] > 0 && counts[2] > 0);
}

void TestCatalogGenerator::authorsHaveAddresses()
{
    const Table t = Table::open(QDir(m_catalog).filePath(QStringLiteral("AUTHORS.DB")));
    QCOMPARE(quint64(t.recordCount()), m_summary.authors);
    int withMail = 0;
    for (Cursor c = t.cursor(); c.next();) {
        QVERIFY(c.text(2).startsWith(QLatin1String("http://")));
        if (!c.isNull(5)) {
            QVERIFY(c.text(5).contains(QLatin1Char('@')));
            ++withMail;
        }
    }
    // Both kinds of author must occur, with and without a mail address.
    QVERIFY(withMail > 0 && withMail < int(t.recordCount()));
}

QTEST_GUILESS_MAIN(TestCatalogGenerator)
#include "tst_cataloggenerator.moc"
