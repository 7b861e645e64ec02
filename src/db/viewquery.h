// A table's view as SQL, taken as a value: its order and its condition. Work on another
// thread uses it with a connection of its own while the table goes on.
#pragma once

#include "db/dbtypes.h"

#include <QString>
#include <QVariant>
#include <vector>

struct TViewQuery {
    QString table;        // the table's name as SQL
    QString tableName;    // the table's name as the store knows it
    QString key;          // the ordering column as SQL, with its collation; empty: the row id
    QString keyColumn;    // that column as SQL, without the collation
    TFieldType keyType = TFieldType::ftUnknown;
    bool keyNoCase = false;
    QString condition;    // the rows of the view (master, filter); empty: every row
    std::vector<QVariant> params;

    // One stretch of the view in one query: a condition on the key (and the row id, which
    // breaks ties), and the direction to read in.
    struct Segment {
        QString where;
        std::vector<QVariant> params;
        bool descending = false;
    };
    enum class Side { After, AtOrAfter, Before };
    // The stretches of the view on one side of the record with this id and key value (in
    // its field's form), nearest first.
    std::vector<Segment> around(Side side, qint64 id, const QVariant &keyValue) const;
    QString orderBy(bool descending) const;
    // The view's condition and the segment's, as SQL; their values appended to params.
    QString where(const Segment *seg, std::vector<QVariant> &params) const;
};
