// The Downloads window: the queue of downloads with what each does (state, bytes of the total,
// rate, time left) and its commands, and the library of fetched components with what the
// catalog now says of each. A window of its own, apart from the main window: it stays usable
// while the main window is used, and when the main window is closed while downloads run it
// stays open, and the program with it, until they are done or stopped.
//
// It shows and forwards: the queue (TDownloadQueue) does the downloads and keeps the library;
// the catalog session gives the catalog the library is compared with.
#pragma once

#include "update/downloadqueue.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TCatalogSession;

class TDownloadsWindow : public QWidget
{
    Q_OBJECT

public:
    // Neither is owned; the queue must outlive the window, the session may go first.
    TDownloadsWindow(TDownloadQueue *queue, TCatalogSession *session, QWidget *parent = nullptr);

    TDownloadQueue &queue() const { return *m_queue; }

    // The page shown: the queue or the library.
    void showQueue();
    void showLibrary();
    // Reads the library and the catalog again, beside the window; the page shows them once
    // read (at once when that is quick).
    void refreshLibrary();
    bool readingLibrary() const { return m_reading != nullptr; }
    // The queue page with these downloads chosen, the first of them current: what the
    // buttons act on.
    void choose(const QList<qint64> &ids);

public: // controls
    QTabWidget *Pages;
    QWidget *QueuePage;
    QTreeWidget *QueueList;
    QPushButton *PauseBtn, *ResumeBtn, *CancelBtn, *RetryBtn, *QueueFolderBtn, *ClearBtn;
    QWidget *LibraryPage;
    QTreeWidget *LibraryList;
    QLabel *LibrarySummary;
    QPushButton *ShowInCatalogBtn, *LibraryFolderBtn, *RemoveBtn, *FetchUpdatesBtn;
    QPushButton *CloseBtn;

    // The columns of the two lists.
    enum TQueueColumn { qcFile, qcState, qcReceived, qcRate, qcTimeLeft, qcCount };
    enum TLibraryColumn { lcName, lcVersion, lcDate, lcSize, lcFolder, lcChecksum, lcStatus, lcCount };

    // The queue's items chosen in the list, and the library's entries.
    QList<qint64> chosenDownloads() const;
    QList<TLibraryEntry> chosenEntries() const;
    // What the library page shows of each entry, in the list's order.
    QList<std::pair<TLibraryEntry, TLibraryStatus>> libraryRows() const { return m_rows; }

public: // commands, as the buttons run them
    void PauseClick();
    void ResumeClick();
    void CancelClick();
    void RetryClick();
    void ClearFinishedClick();
    void ShowQueueFolderClick();
    void ShowInCatalogClick();
    void ShowLibraryFolderClick();
    void RemoveClick();
    // Queues the catalog's records of every fetched file that has an update.
    void FetchUpdatesClick();

signals:
    // The main window goes to this file of the catalog.
    void showInCatalog(const TLibraryEntry &entry);

protected: // QWidget
    // Closing the last window of the program while downloads run asks whether to stop them.
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void itemAdded(qint64 id);
    void itemChanged(qint64 id);
    void itemsChanged(const QList<qint64> &ids);
    void itemRemoved(qint64 id);
    QTreeWidgetItem *rowOf(qint64 id) const;
    void queueButtonsDue();
    void resumeChosen(TDownloadQueue::TState state);   // Resume or Retry
    void fillRow(QTreeWidgetItem *row, const TDownloadQueue::TItem &item);
    void tellState(QTreeWidgetItem *row, const TDownloadQueue::TItem &item);
    void updateQueueButtons();
    void updateLibraryButtons();
    void openFolder(const QString &folder);
    bool isLastWindow() const;

    TDownloadQueue *m_queue;
    QHash<qint64, QTreeWidgetItem *> m_queueRows;   // the queue's rows by download
    bool m_queueButtonsDue = false;
    QPointer<TCatalogSession> m_session;
    struct TLibraryRead {
        QList<TLibraryEntry> entries;
        QList<TLibraryStatus> states;
        bool compared = false;
    };
    void showLibraryRead(const TLibraryRead &read);
    TWorkRunner *m_runner;
    QPointer<TWork> m_reading;
    bool m_readAgain = false;
    QList<std::pair<TLibraryEntry, TLibraryStatus>> m_rows;
};

// "12.3 MB of 45.6 MB", "1.2 MB/s", "2 min 5 s": how the window and its tests show counts.
QString downloadedText(qint64 received, qint64 total);
QString rateText(double bytesPerSecond);
QString timeLeftText(qint64 seconds);
QString downloadStateText(TDownloadQueue::TState state);
