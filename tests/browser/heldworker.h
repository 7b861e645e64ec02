// Holds the worker thread of a runner's work before it starts its body until release(), and
// counts the ticks of this thread's event loop meanwhile: a test sees the window's loop run
// while the work waits, and can look at the progress box and cancel at a known moment.
#pragma once

#include "db/work.h"

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

class THeldWorker
{
public:
    explicit THeldWorker(TWorkRunner &runner) : m_runner(&runner)
    {
        runner.setStartHook([this](TWorkControl &) {
            while (!m_letGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QObject::connect(&m_tick, &QTimer::timeout, [this] { ++m_ticks; });
        m_tick.start(10);
    }
    ~THeldWorker()
    {
        m_letGo = true;
        if (m_runner)
            m_runner->setStartHook({});
    }
    THeldWorker(const THeldWorker &) = delete;
    THeldWorker &operator=(const THeldWorker &) = delete;

    void release() { m_letGo = true; }
    int ticks() const { return m_ticks; }

private:
    QPointer<TWorkRunner> m_runner;
    std::atomic<bool> m_letGo{false};
    int m_ticks = 0;
    QTimer m_tick;
};
