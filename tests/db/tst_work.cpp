// The runner of long work: outcomes, progress, cancel and its interrupts, delivery on the
// owner's thread, the quick path, and the end of a runner with work under way.
#include "db/dbtypes.h"
#include "db/work.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits, looking at the cancel now and then, until cancelled.
void untilCancelled(TWorkControl &c)
{
    while (!c.cancelled())
        std::this_thread::sleep_for(1ms);
    c.checkCancelled();
}

} // namespace

class TestWork : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void progressReachesTheOwnerCoalesced();
    void cancelCallsTheInterruptsOfItsScope();
    void settleDeliversQuickWorkAtOnce();
    void workHereRunsOnThisThread();
    void runnerEndsItsWorkWhenItGoes();
};

void TestWork::outcomes_data()
{
    QTest::addColumn<int>("body");
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    using O = TWork::TOutcome;
    // body: 0 returns, 1 throws the cancel, 2 an engine error, 3 out of memory, 4 waits for a
    // cancel, 5 returns at once whatever was asked
    QTest::newRow("done") << 0 << false << int(O::Done) << QString();
    QTest::newRow("the body gives up") << 1 << false << int(O::Cancelled) << QString();
    QTest::newRow("an engine error") << 2 << false << int(O::Failed) << QStringLiteral("the disk is full");
    QTest::newRow("out of memory") << 3 << false << int(O::Failed) << QStringLiteral("Out of memory");
    QTest::newRow("cancelled while it runs") << 4 << true << int(O::Cancelled) << QString();
    QTest::newRow("a cancel that comes too late") << 5 << true << int(O::Done) << QString();
}

void TestWork::outcomes()
{
    QFETCH(int, body);
    QFETCH(bool, cancelFirst);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    TWorkRunner runner;
    std::atomic<bool> bodyEnded{false}, started{false};
    TWork *work = runner.start(QStringLiteral("test"), [&](TWorkControl &c) {
        started = true;
        struct End {
            std::atomic<bool> &ended;
            ~End() { ended = true; }
        } end{bodyEnded};
        switch (body) {
        case 1:
            throw EOperationCancelled();
        case 2:
            throw EDatabaseError(QStringLiteral("the disk is full"));
        case 3:
            throw std::bad_alloc();
        case 4:
            untilCancelled(c);
            break;
        default:
            break;
        }
    });
    QSignalSpy finished(work, &TWork::finished);
    TWork::TOutcome seen = TWork::TOutcome::Running;
    QString seenMessage;
    QThread *seenOn = nullptr;
    connect(work, &TWork::finished, this, [&] {
        seen = work->outcome();
        seenMessage = work->errorMessage();
        seenOn = QThread::currentThread();
    });
    if (cancelFirst) {
        // Waited for without the event loop: the end is not delivered meanwhile, so the work
        // is still there to cancel.
        while (!started || (body == 5 && !bodyEnded))
            std::this_thread::sleep_for(1ms);
        work->cancel();
    }
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(int(seen), outcome);
    QCOMPARE(seenMessage, message);
    QCOMPARE(seenOn, QThread::currentThread());
    QVERIFY(runner.isIdle());
}

void TestWork::progressReachesTheOwnerCoalesced()
{
    TWorkRunner runner;
    std::atomic<bool> go{false};
    runner.setStartHook([&](TWorkControl &) {
        while (!go)
            std::this_thread::sleep_for(1ms);
    });
    TWork *work = runner.start(QStringLiteral("count"), [](TWorkControl &c) {
        c.setStage(QStringLiteral("first"), 1);
        for (int i = 1; i <= 100000; ++i)
            c.setProgress(i, 100000);
        c.setNote(QStringLiteral("waiting"));
        c.setStage(QStringLiteral("second"), 2);   // counts and note start afresh
        c.setProgress(3, 7, 1.5);
    });
    int notices = 0;
    bool onWorker = false;
    connect(work, &TWork::progressed, this, [&] {
        ++notices;
        onWorker = onWorker || TWork::onWorkerThread();
    });
    QSignalSpy finished(work, &TWork::finished);
    TWorkProgress last;
    connect(work, &TWork::ending, this, [&] { last = work->progress(); });
    go = true;
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!onWorker);
    // A hundred thousand reports arrive as a few notices: one on its way at a time.
    QVERIFY2(notices >= 1 && notices < 1000, qPrintable(QString::number(notices)));
    QCOMPARE(last.stage, QStringLiteral("second"));
    QCOMPARE(last.step, 2);
    QCOMPARE(last.note, QString());
    QCOMPARE(last.done, qint64(3));
    QCOMPARE(last.total, qint64(7));
    QCOMPARE(last.rate, 1.5);
}

void TestWork::cancelCallsTheInterruptsOfItsScope()
{
    TWorkControl c;
    int inner = 0, outer = 0;
    {
        const auto keep = c.onCancel([&] { ++outer; });
        {
            const auto scoped = c.onCancel([&] { ++inner; });
        }
        c.cancel();
        QCOMPARE(inner, 0);   // its scope had ended
        QCOMPARE(outer, 1);
        // Registered after the cancel: called at once.
        const auto late = c.onCancel([&] { ++inner; });
        QCOMPARE(inner, 1);
    }
    QVERIFY(c.cancelled());
    QVERIFY_THROWS_EXCEPTION(EOperationCancelled, c.checkCancelled());
}

void TestWork::settleDeliversQuickWorkAtOnce()
{
    TWorkRunner runner;
    TWork *quick = runner.start(QStringLiteral("quick"), [](TWorkControl &) {});
    bool delivered = false;
    connect(quick, &TWork::finished, this, [&] { delivered = true; });
    QVERIFY(quick->settle(5s));
    QVERIFY(delivered);   // before settle() returned, without the event loop

    std::atomic<bool> letGo{false};
    TWork *slow = runner.start(QStringLiteral("slow"), [&](TWorkControl &) {
        while (!letGo)
            std::this_thread::sleep_for(1ms);
    });
    QSignalSpy finished(slow, &TWork::finished);
    QVERIFY(!slow->settle(20ms));
    QCOMPARE(finished.size(), 0);
    letGo = true;
    QTRY_COMPARE(finished.size(), 1);
}

void TestWork::workHereRunsOnThisThread()
{
    TWorkRunner runner;
    QThread *ranOn = nullptr;
    TWork *work = runner.start(
        QStringLiteral("here"), [&](TWorkControl &) { ranOn = QThread::currentThread(); }, TWorkRunner::TWhere::Here);
    QCOMPARE(ranOn, QThread::currentThread());
    QSignalSpy finished(work, &TWork::finished);
    QVERIFY(work->settle(0ms));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(work->outcome(), TWork::TOutcome::Done);
}

void TestWork::runnerEndsItsWorkWhenItGoes()
{
    // Quitting with work under way cancels it: the runner's end waits for no more than
    // the work takes to notice.
    std::atomic<int> ended{0};
    QElapsedTimer clock;
    {
        TWorkRunner runner;
        for (int i = 0; i < 3; ++i)
            runner.start(QStringLiteral("endless"), [&](TWorkControl &c) {
                struct Count {
                    std::atomic<int> &n;
                    ~Count() { ++n; }
                } count{ended};
                untilCancelled(c);
            });
        QTest::qWait(20);
        clock.start();
    }
    QCOMPARE(ended.load(), 3);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestWork)
#include "tst_work.moc"
