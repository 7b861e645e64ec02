// The values of one record, one per buffer column.
#pragma once

#include "db/dbtypes.h"
#include "db/store.h"

#include <QVariant>
#include <memory>
#include <string>
#include <vector>

// A record read from the store keeps its values as the store gave them (numbers as numbers,
// texts as their UTF-8 bytes, all in one block) and makes each QVariant on its first read:
// a list shows one or two fields of most records it reads, and dropping a window of such
// records frees a block a record instead of a string a text. A new record starts blank; a
// value set on any record is kept as it was given.
//
// Reading a value changes what the record caches, so a record is read on one thread at a
// time; copies share the block, which never changes, and cache their own values.
class TRowValues
{
public:
    TRowValues() = default;
    explicit TRowValues(size_t count) : m_size(count) {}   // blank values

    size_t size() const { return m_size; }
    // New values are blank; those that stay keep what they hold.
    void resize(size_t count);
    void assign(size_t count, const QVariant &value);
    const QVariant &operator[](size_t column) const { return slot(column); }
    QVariant &operator[](size_t column) { return slot(column); }

    // Reads the current row of a statement: column c of the record from statement column
    // first + c, as a field of types[c], or left blank where skip[c] (blobs, read later).
    static TRowValues read(const TStatement &q, int first, const std::vector<TFieldType> &types,
                           const std::vector<bool> &skip);

private:
    struct Cell {
        TStoreCell::Kind kind;
        TFieldType type;
        bool nullBytes;   // a text or blob the store gave no bytes for
        quint32 size;
        union {
            qint64 integer;
            double real;
            quint64 offset;   // of the bytes, after the cells
        };
    };
    struct Slot {
        QVariant value;
        bool made = false;
    };
    QVariant &slot(size_t column) const;
    QVariant make(size_t column) const;

    size_t m_size = 0;
    // The cells, then the bytes of the texts and blobs.
    std::shared_ptr<const char[]> m_block;
    size_t m_cells = 0;   // cells in the block (columns beyond are blank)
    mutable std::vector<Slot> m_slots;   // empty until a value is read or set
};
