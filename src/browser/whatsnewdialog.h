// "What Is New": a browser of the changes an update recorded in a catalog's store (every
// file added, removed and changed), searched as the user types and sorted by any column.
#pragma once

#include "update/whatsnew.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class TWork;
class TWorkRunner;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeView;

// The changes of one kind as a table over the store: the row ids of those that pass the
// search, in the chosen order; each row is read when it is shown.
class TWhatsNewModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn { FileColumn, CategoryColumn, ChangesColumn };

    TWhatsNewModel(std::shared_ptr<const TWhatsNew> source, TChangeKind kind, QObject *parent = nullptr);

    TChangeKind kind() const { return m_kind; }
    // Keeps the changes whose name, category or line holds text (empty: all of them), as a
    // search elsewhere found them in the order given; when the model was sorted otherwise
    // meanwhile, they are found again in its order.
    void setFound(const QString &text, TWhatsNew::TColumn order, Qt::SortOrder direction, QList<qint64> ids);
    TWhatsNew::TColumn order() const { return m_order; }
    Qt::SortOrder direction() const { return m_direction; }
    // All of this kind, whatever the search.
    qint64 total() const { return m_source->summary().count(m_kind); }
    TWhatsNew::TRow change(int row) const;
    // The row of the change of that id; -1 when the search hides it.
    int rowOf(qint64 id) const { return int(m_ids.indexOf(id)); }
    qint64 idAt(int row) const { return row >= 0 && row < m_ids.size() ? m_ids[row] : 0; }

    // Where the finds of a new order run (off the window's thread): found comes back on this
    // thread with the ids. Without one, they run here.
    using TFound = std::function<void(QList<qint64> ids)>;
    // Gives the work that finds them, if any.
    using TFinder = std::function<TWork *(TChangeKind kind, const QString &text, TWhatsNew::TColumn order,
                                          Qt::SortOrder direction, TFound found)>;
    // Set before the rows are first asked for (fill()).
    void setFinder(TFinder finder) { m_finder = std::move(finder); }
    // The rows of the search and the order as they are now, found through the finder (its
    // work, when there is one: the model is empty until it has come), else here.
    TWork *fill();
    // Whether a new order is being found: for tests.
    bool sorting() const { return m_sortAsked != m_sortDone; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // Finds the rows of the search and order as they are now (through the finder, else here);
    // the latest asked wins. keepRows: the rows are the same in a new order, and the rows the
    // view holds on to (the current one, the selection) follow their changes; else they are
    // new rows.
    TWork *find(bool keepRows);
    void reorder(QList<qint64> ids);
    void reset(QList<qint64> ids);

    std::shared_ptr<const TWhatsNew> m_source;
    TChangeKind m_kind;
    QList<qint64> m_ids;
    QString m_text;
    TWhatsNew::TColumn m_order = TWhatsNew::TColumn::File;
    Qt::SortOrder m_direction = Qt::AscendingOrder;
    mutable QCache<qint64, TWhatsNew::TRow> m_rows{1024};
    TFinder m_finder;
    quint64 m_sortAsked = 0, m_sortDone = 0;
};

// The counts and the catalog's date, a search box, one page for each kind of change with
// its count, the selected change in full (each changed field, old and new), and a button
// that goes to the file in the main window (as do a double click and Enter). Not modal: the
// main window stays usable beside it.
class TWhatsNewDialog : public QDialog
{
    Q_OBJECT

public:
    enum class TList { Added, Removed, Changed };
    // Goes to the file of that name in the main window; empty when done, else why not.
    using TGoTo = std::function<QString(const QString &fileName)>;

    // movedNotice: where the catalog went, when the update moved it (empty: not said).
    TWhatsNewDialog(std::unique_ptr<TWhatsNew> changes, const QString &movedNotice, TGoTo goTo,
                    QWidget *parent = nullptr);

    QString summaryText() const;
    QString movedText() const;
    QLineEdit *searchBox() const { return m_search; }
    QTabWidget *tabs() const { return m_tabs; }
    QTreeView *list(TList which) const;
    TWhatsNewModel *model(TList which) const;
    QString detailText() const;
    // What the last attempt to go to a file said (empty: it went there).
    QString statusText() const;
    QPushButton *goToButton() const { return m_goTo; }
    // Goes to the file of the current row of the list shown.
    void goToCurrent();
    // A line below the lists for what another part of the program has to say of the update
    // (which of the components fetched into the library it changed).
    void addNote(const QString &text);
    QStringList notes() const;

    // The lists are read beside the window once the box is first shown: its runner, for tests.
    TWorkRunner &runner() const { return *m_runner; }

protected: // QObject
    bool eventFilter(QObject *watched, QEvent *event) override;

protected: // QWidget
    void showEvent(QShowEvent *event) override;

private:
    // Searches the three lists for text off the window's thread; they show what it found
    // once it has, unless the text changed meanwhile.
    void filter(const QString &text);
    // The pages' titles with their counts, a row current in each list.
    void showCounts();
    // Whether a search or a new order is under way: for tests.
public:
    bool searching() const;

private:
    void showCurrent();
    // The list's current row after its rows changed: the change it stood on, where it still
    // shows it, else its first row.
    void chooseKept(int list);
    void fitCategories(int list);
    QTreeView *currentList() const;

    std::shared_ptr<const TWhatsNew> m_changes;
    TWorkRunner *m_runner;
    QPointer<TWork> m_searching;
    quint64 m_searches = 0;
    TGoTo m_goToFile;
    QLabel *m_summary;
    QLabel *m_moved;
    QList<QLabel *> m_notes;
    QLineEdit *m_search;
    QTabWidget *m_tabs;
    QTreeView *m_lists[3] = {};
    TWhatsNewModel *m_models[3] = {};
    // The change each list stood on before its rows changed; -1: none to choose again.
    qint64 m_kept[3] = {-1, -1, -1};
    bool m_fitted[3] = {};
    bool m_filled = false;   // the lists were asked for (on the first show)
    QPlainTextEdit *m_detail;
    QLabel *m_status;
    QPushButton *m_goTo;
};
