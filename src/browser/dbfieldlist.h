// A data-aware list of one field: the records around the current one, one per row, with
// a record-indicator column and the current record marked. It follows the dataset and
// moves it (mouse, cursor keys, scroll bar). Ctrl+Delete deletes the current record after
// a confirmation.
//
// It never counts or walks the table: each refresh peeks the few records around the
// current one, so it stays instant on catalogs of any size.
#pragma once

#include "db/dataset.h"
#include "db/datasource.h"

#include <QAbstractScrollArea>
#include <QVariant>

class TField;

#include <functional>
#include <memory>
#include <vector>

class TDBFieldList : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TDBFieldList(QWidget *parent = nullptr);
    ~TDBFieldList() override;

public: // binding; the list does not own the source
    void setDataSource(TDataSource *source);
    TDataSource *dataSource() const;
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_fieldName; }
    // Allows Ctrl+Delete (true at first).
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    // Asked before Ctrl+Delete asks "Delete record?"; false: nothing is asked or deleted.
    std::function<bool(QObject *sender)> OnBeforeDelete;
    // Called when the confirmed delete failed; true when it took care of the error (which
    // otherwise goes on to the general error report).
    std::function<bool(QObject *sender, std::exception_ptr error)> OnDeleteFailed;
    // After a record was deleted.
    std::function<void(QObject *sender)> OnAfterDelete;

public: // what is shown
    int visibleRowCount() const;  // whole rows that fit, at least 1
    int rowHeight() const;
    int indicatorWidth() const;
    int columnWidth() const;      // the field's display width in characters, in pixels
    int rowCount() const { flush(); return int(m_rows.size()); }
    QString rowText(int row) const;
    int currentRow() const { flush(); return m_rows.empty() ? -1 : m_current; } // -1 when empty
    int rowAt(int y) const;       // the row under a client y, -1 below the last one
    QRect rowRect(int row) const; // the row's text cell, in the viewport's coordinates
    // The record shown on a row, and the row showing a record (-1 when it is not shown).
    TBookmark rowBookmark(int row) const;
    int rowOfBookmark(TBookmark bookmark) const;
    // Where a row's record stands in the whole view (0-based) and how many records the
    // view holds, as far as the records read tell without counting; -1 otherwise.
    qint64 rowPosition(int row) const;
    qint64 viewCount() const { flush(); return m_viewCount; }
    // Records read by the last refresh: a move by a few rows reads only those that came
    // into view.
    int lastReadCount() const { flush(); return m_lastReadCount; }

public: // moving
    // Makes the record on the row current, as a click on it does.
    void selectRow(int row);

signals:
    void currentMoved();          // the rows shown were refreshed

protected: // QWidget
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class Link;
    friend class Link;

    enum class TMove { Unknown, Changed };
    void refresh(TMove how);
    // Notifications only note that the rows are out of date; they are read again once,
    // when the event loop comes round or someone looks, however many records changed.
    void scheduleRefresh(TMove how);
    void flush() const;
    // The dataset moved by distance (0: by an unknown distance).
    void noteScroll(int distance);
    // Moves the dataset by distance; the row marker moves with it as far as the view allows.
    void moveBy(int distance);
    void first();
    void last();
    void scrollAction(int action);
    void deleteCurrent();
    void updateScrollBar();

    std::unique_ptr<Link> m_link;
    QString m_fieldName;
    bool m_readOnly = false;

    // The rows on screen: the field's text and the record (to find the current record
    // again after a move whose distance we were not told).
    struct Row {
        QString text;
        TBookmark bookmark = 0;
    };
    static Row rowOf(const TDataSet::Peek &peek, int index);
    bool scrollRows(TDataSet *ds, int distance);
    std::vector<Row> m_rows;
    int m_current = 0;                 // the screen row of the current record
    qint64 m_firstPosition = -1;       // where the top row stands in the view, if known
    qint64 m_viewCount = -1;           // records in the view, if known
    bool m_ownMove = false;            // the dataset moves because this list moves it
    int m_scrolled = 0;                // records moved since the rows were read ...
    bool m_scrollKnown = true;         // ... when every move told its distance
    int m_lastReadCount = 0;
    bool m_refreshPending = false;
    TMove m_pendingHow = TMove::Unknown;
};
