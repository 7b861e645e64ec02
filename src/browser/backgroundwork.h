// Long work of the engine (a description search, "&Prepare", loading the catalog) runs on a
// worker thread while this thread's event loop goes on: windows repaint, move and open
// their menus. Input to the window's own controls is held back until the work ends, and
// chosen menu commands are disabled meanwhile, so nothing the user does can change the
// data under the work. When the work takes longer than a moment, a progress box with a
// Cancel button shows how far it is.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class TBackgroundJob;

class TBackgroundWork
{
public:
    struct Options {
        // The box's text; the job's progress (done of total) is added, or replaced by the
        // job's own text while it has one.
        std::function<QString(qint64 done, qint64 total)> label;
        int showAfterMs = 400;             // 0: the box shows at once
        QWidget *window = nullptr;         // its input is held back; the box's parent
        std::vector<QAction *> disabled;   // disabled during the work, restored afterwards
    };
    enum class TOutcome { Done, Cancelled };

    // Runs job on a worker thread and returns once it has finished; throws the job's error
    // here. A job that must stay on this thread runs here, at once. Work that ends within
    // a few milliseconds shows nothing and lets no event through.
    static TOutcome run(TBackgroundJob &job, const Options &options);

    // Whether work is under way (run() has not returned).
    static bool busy();
    // Tests hold the worker thread with this before it starts the job, to watch the event
    // loop run and to cancel at a known moment; an empty function removes it.
    static void setWorkerStartHook(std::function<void()> hook);
    // The same, handed the job (to watch its progress from the worker thread).
    static void setWorkerJobHook(std::function<void(TBackgroundJob &)> hook);
};
