// The files of a catalog store evaluated plainly, in memory, against a filter of a
// category and flag rows, and compared with what the files table shows under that filter:
// its list in order, every move, the first window, the key search and the description
// search inside it. Also the flag mask and its counts checked against the rows.
#pragma once

#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/flagmask.h"
#include "db/store.h"
#include "db/textmatch.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <array>
#include <limits>

namespace flagcheck {

inline const std::array<const char *, 9> kFlags = {"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"};

struct File {
    qint64 rowid = 0;
    QVariant name;
    qint64 fileId = 0;
    QVariant category;
    std::array<QVariant, 9> flags;
    QString description;
};

// A filter as the window builds it, with an optional further term the engine must keep.
struct Filter {
    int category = 0;      // 0: all categories
    quint32 flags = 0;     // bit i: kFlags[i] checked
    bool largeFiles = false;   // " AND FileSize > 2000000"

    QString text() const
    {
        QStringList terms;
        if (category > 0)
            terms << QStringLiteral("(filecatid=%1)").arg(category);
        for (size_t i = 0; i < kFlags.size(); ++i)
            if (flags & (1u << i))
                terms << QLatin1String(kFlags[i]);
        if (largeFiles)
            terms << QStringLiteral("FileSize > 2000000");
        return terms.join(QStringLiteral(" AND "));
    }
};

struct Row {
    File file;
    qint64 size = 0;
};

// Every file of the store, read on a connection of its own.
inline std::vector<Row> readFiles(const QString &storePath)
{
    auto store = TStore::openForReading(storePath);
    QString flags;
    for (const char *f : kFlags)
        flags += QStringLiteral(", \"%1\"").arg(QLatin1String(f));
    TQuery q(store.get(), QStringLiteral("SELECT rowid, FileName, FileID, FileCatID, FileSize, Description%1 FROM FILES")
                              .arg(flags));
    std::vector<Row> rows;
    while (q->step()) {
        Row r;
        r.file.rowid = q->int64(0);
        r.file.name = q->isNull(1) ? QVariant() : QVariant(q->text(1));
        r.file.fileId = q->int64(2);
        r.file.category = q->isNull(3) ? QVariant() : QVariant(q->int64(3));
        r.size = q->int64(4);
        r.file.description = q->text(5);
        for (size_t i = 0; i < kFlags.size(); ++i)
            r.file.flags[i] = q->isNull(int(6 + i)) ? QVariant() : QVariant(q->int64(int(6 + i)));
        rows.push_back(std::move(r));
    }
    return rows;
}

// The filter's meaning: the category equals k, every checked flag holds true (1), and
// blank values pass nothing.
inline bool passes(const Row &r, const Filter &f)
{
    if (f.category > 0 && (r.file.category.isNull() || r.file.category.toLongLong() != f.category))
        return false;
    for (size_t i = 0; i < kFlags.size(); ++i)
        if ((f.flags & (1u << i)) && (r.file.flags[i].isNull() || r.file.flags[i].toLongLong() != 1))
            return false;
    return !f.largeFiles || r.size > 2000000;
}

// The file-name order: blank names first, then names as COLLATE NOCASE orders them, the row
// id breaking ties.
inline bool before(const File &a, const File &b)
{
    if (a.name.isNull() != b.name.isNull())
        return a.name.isNull();
    if (!a.name.isNull()) {
        const int c = TStoreKey::compareText(a.name.toString().toUtf8(), b.name.toString().toUtf8(), true);
        if (c != 0)
            return c < 0;
    }
    return a.rowid < b.rowid;
}

inline std::vector<File> expectedView(const std::vector<Row> &rows, const Filter &f)
{
    std::vector<File> view;
    for (const Row &r : rows)
        if (passes(r, f))
            view.push_back(r.file);
    std::sort(view.begin(), view.end(), before);
    return view;
}

inline QList<qint64> ids(const std::vector<File> &files)
{
    QList<qint64> out;
    for (const File &f : files)
        out << f.fileId;
    return out;
}

// Applies the filter as the window's ApplyFilter does and compares the view with the plain
// evaluation: the walk forward and back, the first window, the record count, key searches
// inside the filter and a description search inside it.
inline void compareView(TCatalogTables &cat, const std::vector<Row> &rows, const Filter &filter, QRandomGenerator &rng)
{
    TTable &files = cat.Table1;
    const QString text = filter.text();
    const std::vector<File> expected = expectedView(rows, filter);
    const QList<qint64> expectedIds = ids(expected);
    files.setFiltered(false);
    files.setFilter(text);
    files.setFiltered(true);

    QList<qint64> walked;
    for (; !files.eof(); files.next())
        walked << files.fieldByName(QStringLiteral("FileID"))->asInteger();
    QVERIFY2(walked == expectedIds, qPrintable(QStringLiteral("forward walk of \"%1\"").arg(text)));
    QList<qint64> back;
    for (files.last(); !files.bof(); files.prior())
        back.prepend(files.fieldByName(QStringLiteral("FileID"))->asInteger());
    QVERIFY2(back == expectedIds, qPrintable(QStringLiteral("backward walk of \"%1\"").arg(text)));
    QCOMPARE(files.recordCount(), qint64(expected.size()));

    // The first window as the file list reads it after the filter is switched on.
    files.first();
    const auto window = files.peek(0, 20, {cat.Table1FileID});
    QList<qint64> firstWindow;
    for (const auto &values : window.rows)
        firstWindow << values[0].toLongLong();
    QCOMPARE(firstWindow, expectedIds.mid(0, 21));

    // Jumps from the first record, and back.
    if (expected.size() > 2) {
        const int by = 1 + int(rng.bounded(int(expected.size()) - 1));
        files.first();
        QCOMPARE(files.moveBy(by), by);
        QCOMPARE(files.fieldByName(QStringLiteral("FileID"))->asInteger(), expectedIds[by]);
        QCOMPARE(files.moveBy(-by), -by);
        QCOMPARE(files.fieldByName(QStringLiteral("FileID"))->asInteger(), expectedIds[0]);
    }

    // The file-name search: the first record at or after the lower-case text, or the last
    // record when none is.
    QStringList keys{QStringLiteral("!"), QStringLiteral("zzzz")};
    for (int i = 0; i < 3 && !expected.empty(); ++i) {
        const QString name = expected[rng.bounded(quint32(expected.size()))].name.toString();
        if (!name.isEmpty())
            keys << name.left(1 + int(rng.bounded(quint32(name.size())))).toLower();
    }
    for (const QString &key : keys) {
        files.setKey();
        cat.Table1FileName->setAsString(key);
        files.gotoNearest();
        if (expected.empty()) {
            QVERIFY(files.eof());
            continue;
        }
        File probe;
        probe.name = key;
        probe.rowid = std::numeric_limits<qint64>::min();
        const auto at = std::lower_bound(expected.begin(), expected.end(), probe, before);
        const qint64 want = at == expected.end() ? expected.back().fileId : at->fileId;
        QVERIFY2(files.fieldByName(QStringLiteral("FileID"))->asInteger() == want,
                 qPrintable(QStringLiteral("key search for \"%1\" in \"%2\"").arg(key, text)));
    }

    // The description search from the first record forward: the next record whose
    // description holds a text taken from one of the view's records.
    if (expected.size() > 1) {
        const File &source = expected[1 + rng.bounded(quint32(expected.size() - 1))];
        const QString needle = source.description.mid(0, 12);
        if (needle.size() >= 3) {
            const TTextMatcher matcher(needle);
            files.first();
            const auto hit = std::find_if(expected.begin() + 1, expected.end(),
                                          [&](const File &f) { return matcher.matches(f.description); });
            const bool found = files.findText(true, cat.Table1Description, matcher);
            QCOMPARE(found, hit != expected.end());
            if (found)
                QCOMPARE(files.fieldByName(QStringLiteral("FileID"))->asInteger(), hit->fileId);
        }
    }
}

// Random filters as the window builds them: a category or none, one to nine flags; now
// and then a further term.
inline Filter randomFilter(QRandomGenerator &rng, int categories, bool withOtherTerms = true)
{
    Filter f;
    if (rng.bounded(2) == 1)
        f.category = 1 + int(rng.bounded(quint32(std::max(1, categories))));
    const int count = 1 + int(rng.bounded(9));
    std::array<int, 9> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < count; ++i)
        f.flags |= 1u << order[size_t(i)];
    f.largeFiles = withOtherTerms && rng.bounded(8) == 0;
    return f;
}

// The store's mask holds every file's flags and its counts every (category, mask).
inline void verifyMaskAndCounts(const QString &storePath)
{
    auto store = TStore::openForReading(storePath);
    const auto mask = TFlagMask::declared(store.get(), QStringLiteral("FILES"));
    QVERIFY(mask);
    const QString computed = TFlagMask::maskSql(*mask, [&](int i) { return TStore::quoteIdentifier(mask->flags[i]); });
    TQuery wrong(store.get(), QStringLiteral("SELECT count(*) FROM FILES WHERE orv_flags IS NOT %1").arg(computed));
    QVERIFY(wrong->step());
    QCOMPARE(wrong->int64(0), 0);
    const QString counts = TStore::quoteIdentifier(TFlagMask::countsTable(*mask));
    for (const QString &sql :
         {QStringLiteral("SELECT grp, mask, n FROM %1 WHERE n <> 0 EXCEPT SELECT FileCatID, orv_flags, count(*) FROM FILES"
                         " GROUP BY 1, 2"),
          QStringLiteral("SELECT FileCatID, orv_flags, count(*) FROM FILES GROUP BY 1, 2 EXCEPT SELECT grp, mask, n FROM %1"
                         " WHERE n <> 0")}) {
        TQuery differ(store.get(), QStringLiteral("SELECT count(*) FROM (%1)").arg(sql.arg(counts)));
        QVERIFY(differ->step());
        QCOMPARE(differ->int64(0), 0);
    }
}

} // namespace flagcheck
