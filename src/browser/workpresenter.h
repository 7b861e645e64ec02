// How the window shows work of its catalog while it runs on a worker thread: input to the
// window's own controls is held back and chosen commands are disabled until it ends, so
// nothing the user does can change the data under the work; windows still repaint, move and
// open their menus. When the work takes longer than a moment, a progress box with a Cancel
// button shows how far it is. Everything goes when the work ends.
#pragma once

#include "db/work.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

class QAction;
class QProgressDialog;
class QWidget;

class TWorkPresenter : public QObject
{
    Q_OBJECT

public:
    struct Options {
        // The box's text for the work's progress; its note, while it has one, is shown instead.
        std::function<QString(const TWorkProgress &)> label;
        std::chrono::milliseconds showAfter{400};   // 0: the box shows at once
        QWidget *window = nullptr;                   // its input is held back; the box's parent
        bool holdInput = true;
        std::vector<QAction *> disabled;             // disabled during the work, restored afterwards
    };

    // How long work may take before anything shows: short searches end well within it, and
    // the window cannot tell the difference.
    static constexpr std::chrono::milliseconds kQuietWait{30};

    // Waits up to kQuietWait for the work (without an event loop: nothing gets through);
    // when it has not ended by then, shows it until it ends. False when it ended.
    static bool present(TWork *work, const Options &options);

    QProgressDialog *box() const { return m_box; }

    // "<stage> N of M records", or the stage alone while the total is unknown: the label of
    // work that counts records (loading a catalog).
    static QString recordsLabel(const TWorkProgress &progress);

private:
    TWorkPresenter(TWork *work, const Options &options);
    ~TWorkPresenter() override;
    void update();
    void show(const TWorkProgress &progress);
    void end();

    QPointer<TWork> m_work;
    Options m_options;
    QProgressDialog *m_box = nullptr;
    QObject *m_hold = nullptr;
    std::vector<std::pair<QPointer<QAction>, bool>> m_actions;
};
