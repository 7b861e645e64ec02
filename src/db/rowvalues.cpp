/*
 * Keeps one record as a compact block and turns single columns into QVariants when asked. read()
 * packs a statement row into cells followed by the text and blob bytes; slot() later returns the
 * cached value of a column, calling make() to decode its cell the first time. Once a slot is made
 * the block is not consulted again for that column, so a value set by a caller wins over the
 * stored one.
 */
#include "db/rowvalues.h"

#include <cstring>

namespace {
bool hasBytes(TStoreCell::Kind kind)
{
    return kind == TStoreCell::Kind::Text || kind == TStoreCell::Kind::Blob;
}
} // namespace

void TRowValues::resize(size_t count)
{
    m_size = count;
    if (!m_slots.empty())
        m_slots.resize(count);
}

void TRowValues::assign(size_t count, const QVariant &value)
{
    m_block.reset();
    m_cells = 0;
    m_size = count;
    m_slots.assign(count, Slot{value, true});
}

QVariant &TRowValues::slot(size_t column) const
{
    // The cache gets its full length at the first access, which is why resize() can leave an empty
    // one alone.
    if (m_slots.empty())
        m_slots.resize(m_size);
    Slot &s = m_slots[column];
    if (!s.made) {
        s.value = make(column);
        s.made = true;
    }
    return s.value;
}

QVariant TRowValues::make(size_t column) const
{
    if (!m_block || column >= m_cells)
        return QVariant();
    Cell cell;
    std::memcpy(&cell, m_block.get() + column * sizeof(Cell), sizeof(Cell));
    TStoreCell c;
    c.kind = cell.kind;
    if (hasBytes(cell.kind)) {
        // Offsets count from the end of the cells: with 3 cells, a text at offset 5 starts at 3 *
        // sizeof(Cell) + 5.
        if (!cell.nullBytes)
            c.bytes = QByteArrayView(m_block.get() + m_cells * sizeof(Cell) + cell.offset, qsizetype(cell.size));
    } else {
        c.integer = cell.integer;   // a real's bits alike
    }
    return TStatement::cellValue(c, cell.type);
}

TRowValues TRowValues::read(const TStatement &q, int first, const std::vector<TFieldType> &types,
                            const std::vector<bool> &skip)
{
    // Gathered here, then copied into a block of the size they take: one allocation a record.
    thread_local std::vector<Cell> cells;
    thread_local std::string bytes;
    const size_t n = types.size();
    cells.resize(n);
    bytes.clear();
    for (size_t c = 0; c < n; ++c) {
        const TStoreCell read = skip[c] ? TStoreCell() : q.cell(first + int(c), types[c]);
        Cell &cell = cells[c];
        cell.kind = read.kind;
        cell.type = types[c];
        cell.nullBytes = read.bytes.isNull();
        cell.size = quint32(read.bytes.size());
        if (hasBytes(read.kind)) {
            // An offset, not a pointer, because appending may move the buffer. Texts of 3 and 2
            // bytes get offsets 0 and 3.
            cell.offset = bytes.size();
            if (cell.size > 0)
                bytes.append(read.bytes.data(), size_t(cell.size));
        } else {
            cell.integer = read.integer;   // a real's bits alike
        }
    }
    const size_t head = n * sizeof(Cell);
    auto block = std::make_shared_for_overwrite<char[]>(head + bytes.size());
    std::memcpy(block.get(), cells.data(), head);
    if (!bytes.empty())
        std::memcpy(block.get() + head, bytes.data(), bytes.size());
    TRowValues r;
    r.m_size = n;
    r.m_cells = n;
    r.m_block = std::move(block);
    return r;
}
