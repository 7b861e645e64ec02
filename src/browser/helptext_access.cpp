/*
 * Puts a tree of parts over a text browser's document, so that assistive technology can walk
 * headings, paragraphs and tables as well as read the plain text. factory() makes a THelpDocument
 * for the browser and a watcher beside it. The first question about structure walks the document's
 * frames once into a flat list of records, and a THelpPart is made for a record only when somebody
 * asks for it. Parts keep just an index into that list, and all offsets are positions in the
 * QTextDocument. When the text changes the watcher drops list and parts together, and the next
 * question builds them anew.
 */
#include "browser/helptext_access.h"

#include "grid/accessnotify.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QWindow>

#include <algorithm>
#include <vector>

THelpText::THelpText(QWidget *parent)
    : QTextBrowser(parent)
{
    // A caret the arrow keys move, so that a screen reader can read the text line by line
    // and word by word; the text stays read-only.
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
}

namespace helptextaccess {
namespace {

// The text of a stretch of the document as it reads: the engine marks paragraph ends, line
// breaks and the starts and ends of table cells with characters of its own; they read as
// line ends. One character for one, so that offsets stay those of the document.
QString readableText(QTextDocument *doc, int first, int last)
{
    // selectedText() gives the characters between the two positions whichever is the greater, so
    // first and last may come in either order.
    QTextCursor cursor(doc);
    cursor.setPosition(first);
    cursor.setPosition(last, QTextCursor::KeepAnchor);
    QString s = cursor.selectedText();
    for (QChar &c : s) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0:   // QTextBeginningOfFrame
        case 0xfdd1:   // QTextEndOfFrame
            c = u'\n';
            break;
        // A no-break space is swapped for a plain blank, again one for one, so a word search by
        // the reader finds its blanks.
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return s;
}

// One part of the page's structure.
struct TPartInfo {
    QAccessible::Role role = QAccessible::NoRole;
    int first = 0;   // document positions [first, last)
    int last = 0;
    // A containing part is added before its contents, so this index is lower than the part's own.
    int parent = -1; // index of the containing part; -1: the document
    // Indices into the same flat list, in document order. Pointers would not do, because the list
    // moves in memory as it grows.
    std::vector<int> children;
    // Guarded, because the document owns the table and may delete it; readers test it before use.
    QPointer<QTextTable> table;   // of a table, or of a cell
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    int level = 0;   // of a heading
};

class THelpDocument;

// One class serves headings, paragraphs, tables and cells; the role in the record decides which
// interfaces it admits to. It holds no data of the page itself and looks its record up through
// info() at each call. THelpDocument::part() makes it and registers it with QAccessible, and
// dropParts() has it deleted.
class THelpPart : public QAccessibleInterface,
                  public QAccessibleTableInterface,
                  public QAccessibleTableCellInterface
{
public:
    THelpPart(THelpDocument *doc, int index)
        : m_doc(doc)
        , m_index(index)
    {
    }

    bool isValid() const override;
    // A part has no QObject behind it, so QAccessible can find it only by the id it was registered
    // under.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override { return int(info().children.size()); }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return info().role; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        // rect() is already cut to the viewport, so an empty one means that nothing of the part
        // shows at the present scroll position.
        if (rect().isEmpty())
            s.invisible = s.offscreen = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The casts matter: with several base classes each interface lies at its own address, and
        // the caller takes the void pointer for exactly the type it asked for. The role test keeps
        // paragraphs and headings from passing as tables.
        if (type == QAccessible::TableInterface && role() == QAccessible::Table)
            return static_cast<QAccessibleTableInterface *>(this);
        if (type == QAccessible::TableCellInterface && role() == QAccessible::Cell)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableInterface (a table)
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    // The table pointer is null for headings and paragraphs, and once the table is gone; the count
    // is then 0.
    int columnCount() const override { return info().table ? info().table->columns() : 0; }
    int rowCount() const override { return info().table ? info().table->rows() : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // QAccessibleTableCellInterface (a cell)
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return info().column; }
    int rowIndex() const override { return info().row; }
    int columnExtent() const override { return info().columnSpan; }
    int rowExtent() const override { return info().rowSpan; }
    // Cells are added only by addTable(), directly under their table, so the parent is the table.
    QAccessibleInterface *table() const override { return parent(); }

private:
    // The reference points into the document's list and must not be kept past a dropParts().
    const TPartInfo &info() const;

    THelpDocument *m_doc;   // owns us
    int m_index;
};

// The root of the tree and the text interface in one. The list of parts is a cache filled from
// const methods, which is why its fields are mutable; whatever needs the structure must go through
// parts(), topLevel() or part(), so that it is built first.
class THelpDocument : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit THelpDocument(THelpText *text)
        : QAccessibleWidget(text, QAccessible::Document)
    {
    }
    // The parts hold a plain pointer to this object, so they have to go before it does.
    ~THelpDocument() override { dropParts(); }

    // The cast holds because factory() makes this object only for a THelpText.
    THelpText *browser() const { return static_cast<THelpText *>(widget()); }
    QTextDocument *document() const { return browser()->document(); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // The structure, from the top level of the page down.
    int childCount() const override { return int(topLevel().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<int> &top = topLevel();
        return index >= 0 && index < int(top.size()) ? part(top[size_t(index)]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const std::vector<int> &top = topLevel();
        // Comparing pointers works because part() returns the same object for an index until the
        // parts are dropped. The search makes any part it passes that did not exist yet.
        for (size_t i = 0; i < top.size(); ++i)
            if (part(top[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Only the top level is searched, so a point in a table gives the table, whose own
        // childAt() then finds the cell.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *c = child(i);
            if (c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    // The parts, made once per page.
    const std::vector<TPartInfo> &parts() const
    {
        // A flag and not a test for an empty list, or a page without any parts would be walked
        // again at every call.
        if (!m_built)
            build();
        return m_parts;
    }
    const std::vector<int> &topLevel() const
    {
        parts();
        return m_topLevel;
    }
    QAccessibleInterface *part(int index) const
    {
        // The call to parts() must come before m_ids is touched, since building the list is what
        // gives m_ids its size.
        if (index < 0 || index >= int(parts().size()))
            return nullptr;
        QAccessible::Id &id = m_ids[size_t(index)];
        // An id of 0 means the part was not made yet. Registering hands the new object to
        // QAccessible, so it is deleted through its id and never with delete.
        if (!id)
            id = QAccessible::registerAccessibleInterface(new THelpPart(const_cast<THelpDocument *>(this), index));
        return QAccessible::accessibleInterface(id);
    }
    // The page changed: its parts go, and are made again when asked for.
    void dropParts()
    {
        // The ids are the only hold on the registered parts, so the parts are deleted before the
        // list of ids is emptied.
        for (QAccessible::Id id : m_ids)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        m_ids.clear();
        m_parts.clear();
        m_topLevel.clear();
        m_built = false;
    }

    // Where a stretch of the document shows, on the screen.
    QRect screenRect(const QRectF &documentRect) const
    {
        if (documentRect.isEmpty())
            return QRect();
        // The layout counts from the top of the page, the viewport from what is scrolled into
        // view: a block at y 900 with the vertical bar at 800 lands at y 100.
        const QPoint scrolled(browser()->horizontalScrollBar()->value(), browser()->verticalScrollBar()->value());
        const QRect inViewport = documentRect.toAlignedRect().translated(-scrolled);
        // A block half scrolled out reports its visible half only, and one wholly out gives an
        // empty rectangle, which THelpPart::state() turns into offscreen.
        const QRect shown = inViewport.intersected(browser()->viewport()->rect());
        if (shown.isEmpty())
            return QRect();
        return QRect(browser()->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }

    // QAccessibleTextInterface, over the document as it reads
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const QTextCursor c = browser()->textCursor();
        // The browser has one selection at most, so any index but 0 leaves both offsets at 0.
        if (selectionIndex == 0 && c.hasSelection()) {
            *startOffset = c.selectionStart();
            *endOffset = c.selectionEnd();
        }
    }
    int selectionCount() const override { return browser()->textCursor().hasSelection() ? 1 : 0; }
    // With room for a single selection, adding one replaces the one there is.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        // textCursor() returns a copy; the change takes effect only when the copy is set back.
        QTextCursor c = browser()->textCursor();
        c.clearSelection();
        browser()->setTextCursor(c);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor c = browser()->textCursor();
        // The start becomes the anchor and the end the caret, so cursorPosition() afterwards gives
        // endOffset, clamped to the text.
        c.setPosition(clamped(startOffset));
        c.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
        browser()->setTextCursor(c);
    }
    int cursorPosition() const override { return browser()->textCursor().position(); }
    void setCursorPosition(int position) override
    {
        QTextCursor c = browser()->textCursor();
        c.setPosition(clamped(position));
        browser()->setTextCursor(c);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return readableText(document(), clamped(startOffset), clamped(endOffset));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        // Finds the unit around offset, then the one holding the character just before it. With
        // lines [0, 12) and [12, 30), offset 15 gives the second line, and position 11 leads to
        // the first. In the first unit there is nothing before, and the offsets stay -1.
        const auto here = boundaries(offset, type);
        if (here.first <= 0)
            return QString();
        return textAround(here.first - 1, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        // The end of a unit is exclusive, so it is also the first position of the next: from
        // offset 5 in line [0, 12) the answer is the line around 12. A unit that reaches the end
        // of the text has none after it.
        const auto here = boundaries(offset, type);
        if (here.second >= characterCount())
            return QString();
        return textAround(here.second, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        // An offset equal to the count is let through, as the caret can stand behind the last
        // character.
        if (offset < 0 || offset > characterCount())
            return QString();
        return textAround(offset, type, startOffset, endOffset);
    }
    int characterCount() const override
    {
        // The last caret position leaves out the paragraph end that closes every document: a page
        // holding just "abc" counts 3, where QTextDocument::characterCount() says 4.
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        return c.position();
    }
    QRect characterRect(int offset) const override
    {
        QTextCursor c(document());
        c.setPosition(clamped(offset));
        QRect r = browser()->cursorRect(c);
        QTextCursor next = c;
        // A character reaches from its own caret to the next one, provided both carets are on the
        // same line, which equal tops show. The last character of a line has no such neighbour and
        // gets the width of a blank.
        if (next.movePosition(QTextCursor::NextCharacter) && browser()->cursorRect(next).top() == r.top())
            r.setRight(browser()->cursorRect(next).left());
        else
            r.setWidth(browser()->fontMetrics().horizontalAdvance(u' '));
        return QRect(browser()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = browser()->viewport()->mapFromGlobal(point);
        // cursorForPosition() answers with the nearest position for any point, so points outside
        // the viewport are turned away first.
        if (!browser()->viewport()->rect().contains(p))
            return -1;
        return browser()->cursorForPosition(p).position();
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        QTextCursor c(document());
        c.setPosition(clamped(endIndex));
        const QRect last = browser()->cursorRect(c);
        c.setPosition(clamped(startIndex));
        const QRect first = browser()->cursorRect(c);
        QScrollBar *bar = browser()->verticalScrollBar();
        const int height = browser()->viewport()->height();
        // Caret rectangles are relative to the viewport, so they serve directly as scroll
        // distances. With a height of 600, a stretch from 620 to 650 moves the bar by 50, just
        // bringing its end into view; one starting at -30 moves it back by 30. A stretch taller
        // than the viewport is aligned by its start.
        if (first.top() < 0 || last.bottom() > height)
            bar->setValue(bar->value() + (first.top() < 0 || last.bottom() - first.top() > height
                                              ? first.top()
                                              : last.bottom() - height));
    }
    // No attributes are told: the whole text is one run without any.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    // QTextCursor::setPosition() ignores a position outside the document and leaves the cursor
    // where it was, so offsets from callers are brought into range first.
    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }

    QPair<int, int> boundaries(int offset, QAccessible::TextBoundaryType type) const
    {
        QTextCursor c(document());
        c.setPosition(clamped(offset));
        if (type != QAccessible::LineBoundary)
            return QAccessible::qAccessibleTextBoundaryHelper(c, type);
        // A line as screen readers take it: from its start to the start of the next one,
        // with the blank where it wraps or the line end where its paragraph ends (they drop
        // the last character of a line).
        const QTextBlock block = c.block();
        const QTextLayout *layout = block.layout();
        // The layout counts from the start of its block, the cursor from the start of the
        // document. A block not laid out yet has no valid line, and Qt's helper answers instead.
        const QTextLine line = layout ? layout->lineForTextPosition(c.position() - block.position()) : QTextLine();
        if (!line.isValid())
            return QAccessible::qAccessibleTextBoundaryHelper(c, type);
        const int start = block.position() + line.textStart();
        int end = start + line.textLength();
        // The length of a block includes its paragraph end, that of a line does not. For a block
        // at 100 with 40 characters in lines of 25 and 15, the first line is [100, 125) and the
        // second [125, 141), where the next block starts. In the document's last block,
        // characterCount() is 140 and the end stays there.
        if (line.lineNumber() == layout->lineCount() - 1)
            end = std::min(block.position() + block.length(), characterCount());
        return {start, end};
    }
    QString textAround(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const
    {
        const auto b = boundaries(offset, type);
        *startOffset = b.first;
        *endOffset = b.second;
        return text(b.first, b.second);
    }

    void build() const
    {
        m_built = true;
        m_parts.clear();
        m_topLevel.clear();
        addFrame(document()->rootFrame(), -1);
        // One id per part under the same index, all 0 until part() fills them in.
        m_ids.assign(m_parts.size(), 0);
    }
    // The blocks and tables of a frame (the page, or a table cell), as parts under parent.
    void addFrameContents(QTextFrame::iterator it, int parent) const
    {
        for (; !it.atEnd(); ++it) {
            // The table test has to come first: a QTextTable is a QTextFrame too and would
            // otherwise be unfolded like a plain frame.
            if (auto *table = qobject_cast<QTextTable *>(it.currentFrame())) {
                addTable(table, parent);
            } else if (QTextFrame *frame = it.currentFrame()) {
                // A plain frame gets no part of its own; its contents join the parts of the parent
                // around it.
                addFrame(frame, parent);
            } else {
                const QTextBlock block = it.currentBlock();
                // Blocks with nothing but white space, such as those the engine puts around
                // tables, get no part, so a reader does not stop at blanks.
                if (block.text().trimmed().isEmpty())
                    continue;
                TPartInfo p;
                p.level = block.blockFormat().headingLevel();
                p.role = p.level > 0 ? QAccessible::Heading : QAccessible::Paragraph;
                p.first = block.position();
                // The block's length counts the paragraph end, which is left out here: "Hello" at
                // 100 has length 6 and becomes [100, 105).
                p.last = block.position() + block.length() - 1;
                add(std::move(p), parent);
            }
        }
    }
    void addFrame(QTextFrame *frame, int parent) const { addFrameContents(frame->begin(), parent); }
    void addTable(QTextTable *table, int parent) const
    {
        TPartInfo t;
        t.role = QAccessible::Table;
        t.first = table->firstPosition();
        t.last = table->lastPosition();
        t.table = table;
        // The table goes in ahead of its cells, which need its index as their parent.
        const int index = add(std::move(t), parent);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                // Every grid position under a spanned cell returns that same cell. If one covers
                // columns 0 and 1 of row 2, position (2, 1) reports column 0 and is passed over,
                // so the cell is added once, at its top left corner.
                const QTextTableCell cell = table->cellAt(row, column);
                if (cell.row() != row || cell.column() != column)
                    continue;   // the rest of a spanned cell
                TPartInfo c;
                c.role = QAccessible::Cell;
                c.first = cell.firstPosition();
                c.last = cell.lastPosition();
                c.table = table;
                c.row = row;
                c.column = column;
                c.rowSpan = cell.rowSpan();
                c.columnSpan = cell.columnSpan();
                // A cell is a leaf: paragraphs inside it get no parts and are read through the
                // cell's range.
                add(std::move(c), index);
            }
        }
    }
    int add(TPartInfo p, int parent) const
    {
        p.parent = parent;
        const int index = int(m_parts.size());
        // The push may move the whole list, so the parent's children are looked up only after it.
        m_parts.push_back(std::move(p));
        (parent >= 0 ? m_parts[size_t(parent)].children : m_topLevel).push_back(index);
        return index;
    }

    mutable bool m_built = false;
    mutable std::vector<TPartInfo> m_parts;
    mutable std::vector<int> m_topLevel;
    mutable std::vector<QAccessible::Id> m_ids;
};

// ---------------------------------------------------------------- the parts

const TPartInfo &THelpPart::info() const
{
    // Stands in for an index beyond the list, with no role and an empty range, so that callers
    // need no check. It is static because a reference to it is returned.
    static const TPartInfo none = [] {
        TPartInfo p;
        p.role = QAccessible::NoRole;
        return p;
    }();
    const auto &all = m_doc->parts();
    return m_index < int(all.size()) ? all[size_t(m_index)] : none;
}

bool THelpPart::isValid() const
{
    return m_index < int(m_doc->parts().size());
}

QWindow *THelpPart::window() const
{
    return m_doc->window();
}

QAccessibleInterface *THelpPart::parent() const
{
    const int p = info().parent;
    return p >= 0 ? m_doc->part(p) : static_cast<QAccessibleInterface *>(m_doc);
}

QAccessibleInterface *THelpPart::child(int index) const
{
    const auto &children = info().children;
    // Turns a place among the children into an index of the flat list: with children {4, 5, 6},
    // child(1) is part 5.
    return index >= 0 && index < int(children.size()) ? m_doc->part(children[size_t(index)]) : nullptr;
}

int THelpPart::indexOfChild(const QAccessibleInterface *child) const
{
    const auto &children = info().children;
    for (size_t i = 0; i < children.size(); ++i)
        if (m_doc->part(children[i]) == child)
            return int(i);
    return -1;
}

QAccessibleInterface *THelpPart::childAt(int x, int y) const
{
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface *c = child(i);
        if (c->rect().contains(x, y))
            return c;
    }
    return nullptr;
}

QString THelpPart::text(QAccessible::Text t) const
{
    const TPartInfo &s = info();
    // The name of a part is its whole text. A table has none, or its full contents would be read
    // out before the cells are.
    if (t != QAccessible::Name || s.role == QAccessible::Table)
        return QString();
    // Line ends and runs of blanks shrink to single blanks here, so positions in this string are
    // not document offsets.
    return readableText(m_doc->document(), s.first, s.last).simplified();
}

QRect THelpPart::rect() const
{
    const TPartInfo &s = info();
    QAbstractTextDocumentLayout *layout = m_doc->document()->documentLayout();
    QRectF area;
    if (s.role == QAccessible::Table && s.table) {
        area = layout->frameBoundingRect(s.table);
    } else {
        // The comparison includes last so that an empty cell, whose first and last are equal,
        // still finds its block. It takes in no neighbour of a paragraph: for [100, 105) the next
        // block starts at 106.
        for (QTextBlock b = m_doc->document()->findBlock(s.first); b.isValid() && b.position() <= s.last; b = b.next())
            area |= layout->blockBoundingRect(b);
    }
    return m_doc->screenRect(area);
}

QAccessibleInterface *THelpPart::cellAt(int row, int column) const
{
    const TPartInfo &s = info();
    if (!s.table || row < 0 || column < 0 || row >= s.table->rows() || column >= s.table->columns())
        return nullptr;
    // A position covered by a span leads to the cell's top left corner, the only place its part is
    // recorded under, so all positions of a spanned cell give the same part.
    const QTextTableCell cell = s.table->cellAt(row, column);
    for (int i = 0; i < childCount(); ++i) {
        auto *c = static_cast<THelpPart *>(child(i));
        if (c->rowIndex() == cell.row() && c->columnIndex() == cell.column())
            return c;
    }
    return nullptr;
}

// Drops the parts of a page the text no longer shows.
class THelpWatcher : public QObject
{
public:
    explicit THelpWatcher(THelpText *text)
        : QObject(text)
    {
        connect(text, &QTextEdit::textChanged, this, [text] {
            // The interface is asked for anew at each change and no pointer to it is kept, since
            // QAccessible may have deleted it meanwhile. The cast gives null for none or for
            // another kind.
            if (auto *doc = dynamic_cast<THelpDocument *>(QAccessible::queryAccessibleInterface(text)))
                doc->dropParts();
        });
    }
};

} // namespace

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // QAccessible tries the names of an object's base classes as well, so the name is compared
    // too, and only the turn of THelpText itself is answered.
    auto *text = qobject_cast<THelpText *>(object);
    if (!text || className != QLatin1String(THelpText::staticMetaObject.className()))
        return nullptr;
    // The watcher is a child of the text and is deleted with it.
    new THelpWatcher(text);
    return new THelpDocument(text);
}

void install()
{
    installAccessibleFactory(&factory);
}

} // namespace helptextaccess
