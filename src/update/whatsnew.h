// What is new in a catalog: the files added, removed and changed between the store of the
// previous catalog and the store of the new one. The update records every change in the new
// store, with the catalog's date, before it puts that store in place; the window and orvcat
// read it back from there, right after the update or at any later time (until the store is
// built anew from its tables).
//
// In the store: orv_whatsnew, one row per file added, removed or changed (its name, its
// category's name, and for a change a line saying what changed, as shown); and
// orv_whatsnew_fields, one row per changed field of a changed file, its old and new values
// as the stores keep them. The counts and the date are meta data ("whatsnew:…").
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include "db/dbtypes.h"

#include <memory>

class TStore;
class TWorkControl;

enum class TChangeKind { Added = 1, Removed = 2, Changed = 3 };

struct TCatalogChanges {
    bool hadPreviousCatalog = false;   // false: everything counts as added
    qint64 added = 0, removed = 0, changed = 0, unchanged = 0;
    QDateTime catalogDate;             // the new catalog's FILES.DB time: its publication
    qint64 count(TChangeKind kind) const
    {
        return kind == TChangeKind::Added ? added : kind == TChangeKind::Removed ? removed : changed;
    }
};

// One field of a changed file.
struct TFieldChange {
    QString field;                  // the store's name: "D30"
    QString label;                  // the grid's: "Delphi 3"
    TFieldType type = TFieldType::ftString;
    QVariant oldValue, newValue;    // as the stores keep them; null for blank
    QString oldText, newText;       // as shown: flags "Yes"/"No", blank ""
};

// Compares the FILES records of two stores by file name (letter case ignored, as the
// catalog's index orders them; several records of one name are paired in their order). A
// record has changed when any field but its record numbers differs (FileID and the
// category's number are the catalog's own keys; the category compares by name). oldStore
// may be empty or missing: everything is added then. Walks both indexes once, side by side,
// and records every change in newStore, which is written (it is the update's own, not yet in
// place); oldStore is only read. control (may be nullptr) hears of the files compared of the
// files of both, and may cancel (EOperationCancelled). Throws EUpdateError when a store
// cannot be read or written.
TCatalogChanges recordCatalogChanges(const QString &oldStore, const QString &newStore, const QDateTime &catalogDate,
                                     TWorkControl *control = nullptr);

// "FileVersion: 1.0 → 1.0a; Delphi 3: No → Yes": what a change's line says.
QString describeFieldChanges(const QList<TFieldChange> &fields);

// What an update recorded in a store, read on a connection of its own that only reads (the
// store may be replaced meanwhile: this goes on reading the one it opened).
class TWhatsNew
{
public:
    // nullptr when the store holds no record of an update; throws EDatabaseError when the
    // store cannot be read.
    static std::unique_ptr<TWhatsNew> open(const QString &storePath);
    ~TWhatsNew();
    TWhatsNew(const TWhatsNew &) = delete;
    TWhatsNew &operator=(const TWhatsNew &) = delete;

    const TCatalogChanges &summary() const { return m_summary; }
    // The store it reads: a search on another thread opens its own TWhatsNew on it.
    QString storePath() const;

    enum class TColumn { File, Category, Changes };
    struct TRow {
        qint64 id = 0;
        TChangeKind kind = TChangeKind::Added;
        QString fileName, category;
        QString changes;   // for a change: describeFieldChanges() of its fields
    };
    // The changes of one kind whose file name, category or line holds text (letters A to Z
    // compared without case; empty: all), in the order of a column (the file name breaks
    // ties). All of them: a list of row ids, read row by row with row().
    QList<qint64> find(TChangeKind kind, const QString &text = QString(), TColumn order = TColumn::File,
                       Qt::SortOrder direction = Qt::AscendingOrder) const;
    // An empty row (id 0) when there is none of that id.
    TRow row(qint64 id) const;
    QList<TFieldChange> fields(qint64 id) const;

private:
    explicit TWhatsNew(std::unique_ptr<TStore> store);
    std::unique_ptr<TStore> m_store;
    TCatalogChanges m_summary;
};
