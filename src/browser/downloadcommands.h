// Components fetched from the window: "&Download" the current file, "Download &All Shown" the
// files the filter passes, the Downloads window with its queue and library, the note What Is
// New gets about fetched components the update changed, and the question whether downloads
// stop with the window.
#pragma once

#include "update/componentfile.h"

#include <QObject>

#include <memory>

class QWidget;
class TCatalogSession;
class TDownloadQueue;
class TDownloadsWindow;
class TNavigator;
class TWhatsNewDialog;
class TWork;
class TWorkRunner;
struct TShownFiles;

class TDownloadCommands : public QObject
{
    Q_OBJECT

public:
    // window: the main window, beside which the Downloads window opens; announcer: the
    // control whose accessible object says where a download went.
    TDownloadCommands(TCatalogSession &session, TNavigator &navigator, QWidget *window, QWidget *announcer);
    ~TDownloadCommands() override;

    // The queue given (not owned; it outlives the window), else one of its own on the library
    // the settings name, made (and its kept queue restored) on first use.
    void setQueue(TDownloadQueue *queue) { m_queue = queue; }
    TDownloadQueue &queue();
    // The queue when one is in use already; nullptr before.
    TDownloadQueue *queueInUse() const;
    // The Downloads window, made on first use: a window of its own, not a child of this one.
    TDownloadsWindow *window();
    bool hasWindow() const { return m_window != nullptr; }
    // Shows the Downloads window beside the main window; activate: it takes the keyboard too.
    void show(bool activate);

    // Queues the current file; a file the library holds as the catalog describes it is
    // fetched again only when the user says so.
    void downloadCurrent();
    // Lists the files the filter passes (as the session's work), asks with their count and
    // total size, and queues those the library does not hold as the catalog describes them.
    void downloadAllShown();
    // Adds to What Is New the line of the fetched components the update changed, if any, once
    // worked out off the window's thread.
    void addLibraryUpdateNote(TWhatsNewDialog *box);
    // The main window closes. Downloads under way stop (when the user says
    // so) or go on in the Downloads window.
    void windowClosing();

signals:
    // The library's way back to the catalog: the main window goes to that file.
    void showInCatalog(const TComponentFile &file);

private:
    void listed(TWork &work, const TShownFiles &shown);

    TCatalogSession &m_session;
    TNavigator &m_navigator;
    QWidget *m_main;
    QWidget *m_announcer;
    TDownloadQueue *m_queue = nullptr;
    std::unique_ptr<TDownloadQueue> m_ownQueue;
    std::unique_ptr<TDownloadsWindow> m_window;   // goes before the queue
    TWorkRunner *m_sideWork = nullptr;   // reads beside the window that grow with the data
};
