// Find All of the description search: every file of the files shown whose description holds
// the search text, in file-name order, each with its category and its description around the
// match, and their number; it follows the text as it is typed (after a short pause) and the
// filter. The search runs off the window's thread and can be stopped; Enter or a double click
// makes a file the current one of the main window, from which First, Previous, Next and Last
// go on as before. A window beside the main window.
#pragma once

#include "catalog/findall.h"
#include "db/work.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTreeView;
class TCatalogSession;

class TFindAllModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn { cFile, cCategory, cDescription, cCount };
    // The match's place in the description column's text.
    static constexpr int kMatchRole = Qt::UserRole + 1;   // QPoint(at, length)

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : cCount; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void append(QList<TDescriptionMatch> rows);
    const TDescriptionMatch &at(int row) const { return m_rows[row]; }

private:
    QList<TDescriptionMatch> m_rows;
};

class TFindAllWindow : public QWidget
{
    Q_OBJECT

public:
    // Goes to the file of that name in the main window; empty when done, else why not.
    using TGoTo = std::function<QString(const QString &fileName)>;
    TFindAllWindow(TCatalogSession &session, TGoTo goTo, QWidget *parent = nullptr);
    ~TFindAllWindow() override;

    // Lists the matches of text among the files the tables show now (at once; see follow()).
    void search(const QString &text);
    // The same after a short pause, for text that is being typed.
    void follow(const QString &text);
    // Stops the search under way; what it found stays listed.
    void stop();
    bool searching() const { return m_work != nullptr; }

    QString text() const { return m_text; }
    QLabel *summary() const { return m_summary; }
    QTreeView *list() const { return m_list; }
    TFindAllModel *model() const { return m_model; }
    QPushButton *stopButton() const { return m_stop; }
    // Goes to the file of the current row; what it said (empty: went there).
    QString goToCurrent();
    QString statusText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeFound();
    void ended(TWork *work);
    void setSummary(const QString &text);

    TCatalogSession &m_session;
    TGoTo m_goTo;
    TWorkRunner m_runner;
    QPointer<TWork> m_work;
    quint64 m_generation = 0;
    QString m_text, m_pending;
    QTimer m_pause;
    struct TFound;
    std::shared_ptr<TFound> m_found;
    TFindAllModel *m_model;
    QLabel *m_summary, *m_status;
    QTreeView *m_list;
    QPushButton *m_stop, *m_go, *m_close;
};
