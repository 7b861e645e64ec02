// Flag masks: some boolean columns of a table kept together as the bits of one integer
// column, so that a filter asking for several of them to be true can read just the rows
// whose mask has all those bits, through an index that leads with the mask, instead of
// walking the table in the order of its view and testing every row. The store counts the
// rows of each (group value, mask), so that the cheaper of the two ways is known per filter
// in microseconds.
//
// Bit i of a row's mask is set where flags[i] holds 1, exactly where a filter's test of that
// flag passes: false and no value give 0.
//
// Who keeps the mask and the counts: triggers for rows inserted and deleted; writers that
// change a flag or the group of a row in place call rowChanging() and rowChanged() around
// it. An update trigger would make every bulk rewrite of flags read the table twice (SQLite
// updates in two passes when a trigger watches the columns), and the one bulk rewrite there
// is, "Prepare", turns blanks into false and never changes a mask.
#pragma once

#include "db/store.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct TFlagMaskDef {
    QString table;
    QStringList flags;        // bit i: flags[i]; at most TFlagMask::kMaxFlags
    QString group;            // a column filters often ask to equal a value; may be empty
    QString order;            // the column the table's views are read in the order of
    bool orderNoCase = false; // ... compared as COLLATE NOCASE
};

class TFlagMask
{
public:
    static constexpr int kMaxFlags = 16;
    // The mask's column, beside the table's declared fields (no field object reads it).
    static QString column();

public: // schema
    // Gives the table its mask: the column and its values, the indexes by (mask, order) and
    // by (group, mask, order), the counts, the triggers, and the declaration that declared()
    // reads. With rowsFilled every row holds its mask already (an import wrote it with the
    // row); otherwise the rows without one get it, in steps that progress(done, total) hears
    // of (an exception it throws stops the work: run it inside a transaction to keep
    // nothing then). A table that has its mask keeps it.
    static void create(TStore *store, const TFlagMaskDef &def, bool rowsFilled,
                       const TStore::Progress &progress = {});
    // Adds the column alone, for a writer that fills it as the rows go in (an import:
    // before its rows, then create() with rowsFilled).
    static void addColumn(TStore *store, const TFlagMaskDef &def);
    static bool hasColumn(TStore *store, const QString &table);
    // The table's mask as create() declared it; none when the store has none for it (a
    // store made before, or one whose mask was never completed).
    static std::optional<TFlagMaskDef> declared(TStore *store, const QString &table);

    // The mask of a row as SQL; operand(i) is flag i's value as SQL (a column, old.x,
    // a parameter).
    static QString maskSql(const TFlagMaskDef &def, const std::function<QString(int flag)> &operand);
    // The index by (mask, order), or by (group, mask, order) when grouped.
    static QString indexName(const TFlagMaskDef &def, bool grouped);
    static QString countsTable(const TFlagMaskDef &def);

public: // writers that change rows in place
    // Before a row's flags or group change: takes the row out of the counts.
    static void rowChanging(TStore *store, const TFlagMaskDef &def, qint64 rowid);
    // After: computes the row's mask afresh and counts it.
    static void rowChanged(TStore *store, const TFlagMaskDef &def, qint64 rowid);

public: // counts
    // Rows per mask, for one group value or for all rows.
    struct Counts {
        qint64 rows = 0;
        std::vector<std::pair<quint32, qint64>> masks;   // mask, rows; only masks with rows
        // Rows whose mask has every bit of wanted.
        qint64 passing(quint32 wanted) const;
    };
    struct Table {
        QHash<qint64, Counts> byNumber;   // groups of a whole number
        QHash<QString, Counts> byText;    // the others, by the value as text
        Counts all;
        // The rows whose group equals value (a filter's literal), as SQL compares them.
        const Counts &group(const QVariant &value) const;
    };
    static Table readCounts(TStore *store, const TFlagMaskDef &def);

public: // choosing how to read a filter's rows
    enum class Plan : quint8 {
        Walk,    // the view's order index, testing each row: many rows pass
        Masks,   // the rows of the masks with the wanted bits, by the mask index: few pass
    };
    // For a fetch of limit rows of a view of rows rows of which passing pass, and masks
    // masks that have the wanted bits.
    static Plan choose(qint64 rows, qint64 passing, int masks, int limit);
    // Every mask of flagCount bits that has the bits of wanted, ascending.
    static std::vector<quint32> masksWith(quint32 wanted, int flagCount);
};
