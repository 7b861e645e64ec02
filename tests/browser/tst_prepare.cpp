// "&Prepare": which files are rewritten and how, what is kept when a save is refused, and
// how long a large catalog takes. Every write is watched at the store, so a record saved
// with unchanged values still counts.
#include "browserfixture.h"
#include "heldworker.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/orvbrowse1.h"
#include "catalog_generator.h"
#include "catalog/import.h"
#include "grid/cursors.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <atomic>
#include <thread>

using dialogs::TDialogKind;

namespace {

const QStringList kFlags = {"D10", "D20", "D30", "D40", "C10", "C30", "J10", "Free", "WithSource"};

// One file as "name:category:flags", the flags in kFlags order as T, F or - (blank).
void addFile(TBrowserCatalog &c, int id, const QString &layout)
{
    const QStringList parts = layout.split(QLatin1Char(':'));
    QHash<QString, QVariant> values = {{"FileName", parts[0]}, {"FileID", id},     {"ORVDir", QStringLiteral("d")},
                                       {"FileCatID", parts[1].isEmpty() ? QVariant() : QVariant(parts[1].toInt())},
                                       {"Created", QDate(2000, 1, 1)}, {"Changed", QDate(2000, 1, 2)}, {"FileSize", 10}};
    for (int i = 0; i < kFlags.size(); ++i)
        if (parts[2][i] != QLatin1Char('-'))
            values.insert(kFlags[i], parts[2][i] == QLatin1Char('T'));
    insertCatalogRecord(c.store.get(), QStringLiteral("FILES"), values);
}

// The committed state of FILES, read through a connection of its own: "name:flags" by name.
QStringList storedFlags(const QString &folder)
{
    QStringList out;
    auto store = TStore::open(catalogfiles::storePath(folder));
    QString columns;
    for (const QString &f : kFlags)
        columns += QStringLiteral(", ") + TStore::quoteIdentifier(f);
    TQuery q(store.get(), QStringLiteral("SELECT FileName%1 FROM FILES ORDER BY FileName").arg(columns));
    while (q->step()) {
        QString flags;
        for (int i = 0; i < kFlags.size(); ++i)
            flags += q->isNull(i + 1) ? QLatin1Char('-') : q->int64(i + 1) ? QLatin1Char('T') : QLatin1Char('F');
        out << q->text(0) + QLatin1Char(':') + flags;
    }
    return out;
}

// Every record written to FILES, by whichever connection: a trigger in the store logs the
// name, so that a record saved with unchanged values counts too. Also notes the cursor and
// the files table's suspension when the work starts.
struct TWriteWatch {
    TWriteWatch(TForm1 &form, const QString &folder)
        : form(form), folder(folder)
    {
        auto store = TStore::open(catalogfiles::storePath(folder));
        store->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS written (name TEXT)"));
        store->exec(QStringLiteral("DELETE FROM written"));
        store->exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS written_log AFTER UPDATE ON FILES"
                                   " BEGIN INSERT INTO written VALUES (new.FileName); END"));
        connection = QObject::connect(&form.session(), &TCatalogSession::activityChanged, [this](auto activity) {
            if (activity == TCatalogSession::TActivity::Preparing)
                starts.push_back({applicationCursor(), this->form.tables().Table1.controlsDisabled()});
        });
    }
    ~TWriteWatch() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    // The names of the files written, sorted.
    QStringList names() const
    {
        auto store = TStore::open(catalogfiles::storePath(folder));
        TQuery q(store.get(), QStringLiteral("SELECT name FROM written ORDER BY name"));
        QStringList out;
        while (q->step())
            out << q->text(0);
        return out;
    }
    struct Start {
        int cursor;
        bool suspended;
    };
    TForm1 &form;
    QString folder;
    std::vector<Start> starts;
};

// The progress box of work under way, once it shows.
QProgressDialog *progressBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QProgressDialog *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TstPrepare : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void prepare_data();
    void prepare();
    void prepare_twiceIsOnce();
    void prepare_refusedSaveStopsTheWalk();
    void prepare_largeCatalog();
    void prepare_cancelWritesNothing_data();
    void prepare_cancelWritesNothing();

private:
    void build(const QStringList &files);

    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TForm1> m_form;
};

void TstPrepare::init()
{
    m_boxes = std::make_unique<TScriptedDialogs>();
}

void TstPrepare::cleanup()
{
    m_form.reset();
    m_catalog.reset();
    m_boxes.reset();
}

void TstPrepare::build(const QStringList &files)
{
    m_catalog = std::make_unique<TBrowserCatalog>();
    for (int id = 1; id <= 3; ++id)
        m_catalog->addCategory(id, QStringLiteral("category %1").arg(id));
    for (int i = 0; i < files.size(); ++i)
        addFile(*m_catalog, i + 1, files[i]);
    m_catalog->done();
    QVERIFY(touchFile(m_catalog->dir.filePath(QStringLiteral("FILES.DB")), QDateTime::currentDateTime()));
    m_form = std::make_unique<TForm1>(m_catalog->dir.path());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TstPrepare::prepare_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("category");       // 0: all files
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("written");

    const QStringList files = {"a:1:TTTTTTTTT", "b:1:T-TTTTTT-", "c:1:FFFFFFFFF", "d:2:---------", "e:2:TFT-TFT-F"};
    QTest::newRow("every file")
        << files << 0
        << QStringList{"a:TTTTTTTTT", "b:TFTTTTTTF", "c:FFFFFFFFF", "d:FFFFFFFFF", "e:TFTFTFTFF"}
        << QStringList{"b", "c", "d", "e"};
    QTest::newRow("the filtered view only")
        << files << 2
        << QStringList{"a:TTTTTTTTT", "b:T-TTTTTT-", "c:FFFFFFFFF", "d:FFFFFFFFF", "e:TFTFTFTFF"}
        << QStringList{"d", "e"};
    QTest::newRow("all true, none written") << QStringList{"a:1:TTTTTTTTT", "b:2:TTTTTTTTT"} << 0
                                            << QStringList{"a:TTTTTTTTT", "b:TTTTTTTTT"} << QStringList();
    QTest::newRow("empty view") << files << 3
                                << QStringList{"a:TTTTTTTTT", "b:T-TTTTTT-", "c:FFFFFFFFF", "d:---------", "e:TFT-TFT-F"}
                                << QStringList();
    QTest::newRow("empty catalog") << QStringList() << 0 << QStringList() << QStringList();
}

void TstPrepare::prepare()
{
    QFETCH(QStringList, files);
    QFETCH(int, category);
    QFETCH(QStringList, after);
    QFETCH(QStringList, written);
    build(files);
    if (category > 0) {
        m_form->combo1->setCurrentIndex(category);
        m_form->combo1Change(m_form->combo1);
    }
    TTable &t = m_form->tables().Table1;
    {
        TWriteWatch watch(*m_form, m_catalog->dir.path());
        m_form->booleans1->trigger();
        waitIdle(*m_form);
        QCOMPARE(watch.names(), written);
        // The writing on the worker thread while the views were suspended and the hourglass
        // showed.
        QCOMPARE(int(watch.starts.size()), 1);
        QCOMPARE(watch.starts[0].cursor, int(crHourGlass));
        QVERIFY(watch.starts[0].suspended);
    }
    QVERIFY(m_boxes->calls.empty());
    QCOMPARE(storedFlags(m_catalog->dir.path()), after);
    QVERIFY(t.eof());
    QCOMPARE(t.state(), TDataSetState::dsBrowse);
    QVERIFY(!t.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
}

void TstPrepare::prepare_twiceIsOnce()
{
    build({"a:1:T-F------", "b:2:---------", "c:1:TTTTTTTTT"});
    m_form->PrepareBooleans();
    waitIdle(*m_form);
    const QStringList once = storedFlags(m_catalog->dir.path());
    QCOMPARE(once, (QStringList{"a:TFFFFFFFF", "b:FFFFFFFFF", "c:TTTTTTTTT"}));
    m_form->PrepareBooleans();
    waitIdle(*m_form);
    QCOMPARE(storedFlags(m_catalog->dir.path()), once);
}

// A file without its required category is refused when saved: the walk stops there, the
// files before it keep their new values, and the error reaches the user.
void TstPrepare::prepare_refusedSaveStopsTheWalk()
{
    build({"a:1:---------", "b:2:T--------", "c::---------", "d:1:---------"});
    TTable &t = m_form->tables().Table1;
    TWriteWatch watch(*m_form, m_catalog->dir.path());
    m_form->booleans1->trigger();
    waitIdle(*m_form);
    const QStringList errors = m_boxes->texts(TDialogKind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(QStringLiteral("FileCatID"), Qt::CaseInsensitive), qPrintable(errors.front()));
    QCOMPARE(watch.names(), (QStringList{"a", "b"}));
    // Committed: another connection sees them.
    QCOMPARE(storedFlags(m_catalog->dir.path()),
             (QStringList{"a:FFFFFFFFF", "b:TFFFFFFFF", "c:---------", "d:---------"}));
    // The refused record stays in edit with its changes; views and cursor are back.
    QCOMPARE(t.state(), TDataSetState::dsEdit);
    QCOMPARE(t.fieldByName(QStringLiteral("FileName"))->asString(), QStringLiteral("c"));
    QCOMPARE(t.fieldByName(QStringLiteral("D10"))->value(), QVariant(false));
    QVERIFY(!t.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
    t.cancel();
}

// A generated catalog: every flag in view is true or false afterwards. The size comes from
// ORVBROW_PREPARE_FILES (100000 for the measurement), 3000 by default.
void TstPrepare::prepare_largeCatalog()
{
    const int count = qEnvironmentVariableIntValue("ORVBROW_PREPARE_FILES") > 0
                          ? qEnvironmentVariableIntValue("ORVBROW_PREPARE_FILES")
                          : 3000;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    orvcat::generateCatalog(dir.path(), {quint64(count), 99});
    QElapsedTimer timer;
    timer.start();
    TCatalogImport::importCatalog(dir.path(), catalogfiles::storePath(dir.path()));
    const qint64 importMs = timer.elapsed();
    {
        TForm1 form(dir.path());
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(m_boxes->calls.empty());
        TWriteWatch watch(form, dir.path());
        timer.restart();
        form.PrepareBooleans();
        waitIdle(form);
        const qint64 prepareMs = timer.elapsed();
        const QStringList written = watch.names();
        qInfo("%d files: import %lld ms, Prepare %lld ms, %lld records written", count, importMs, prepareMs,
              qint64(written.size()));
        QVERIFY(!written.isEmpty());
        QVERIFY(form.tables().Table1.eof());
    }
    const QStringList stored = storedFlags(dir.path());
    QCOMPARE(stored.size(), count);
    for (const QString &f : stored)
        QVERIFY2(!f.section(QLatin1Char(':'), -1).contains(QLatin1Char('-')), qPrintable(f));
}

void TstPrepare::prepare_cancelWritesNothing_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("the box's Cancel") << false;
    QTest::newRow("closing the window") << true;
}

// The work runs on the worker thread while the window's event loop goes on: a timer fires,
// the window takes no input, "&Prepare" is disabled. Cancelled, it writes nothing and
// leaves the table where it was; closing the window cancels it and closes afterwards.
void TstPrepare::prepare_cancelWritesNothing()
{
    QFETCH(bool, byClosing);
    const QStringList files = {"a:1:T-TTTTTTT", "b:1:---------", "c:2:TTTTTTTTT"};
    build(files);
    TTable &t = m_form->tables().Table1;
    t.next();
    const QStringList before = storedFlags(m_catalog->dir.path());
    THeldWorker worker(m_form->session().runner());
    bool prepareEnabled = true, updateEnabled = true, typedThrough = true, seen = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        QProgressDialog *box = progressBox();
        if (seen || !box || worker.ticks() < 3)
            return;
        seen = true;
        QCOMPARE(box->labelText(), QStringLiteral("Preparing the flags…"));
        prepareEnabled = m_form->booleans1->isEnabled();
        // An update would reopen the tables under the work.
        updateEnabled = m_form->UpdateCatalogNow1->isEnabled();
        m_form->Edit2->setFocus();
        QTest::keyClick(m_form->Edit2, Qt::Key_Z);
        typedThrough = !m_form->Edit2->text().isEmpty();
        if (byClosing)
            m_form->close();
        else
            box->findChild<QPushButton *>()->click();
        worker.release();
    });
    watch.start(20);
    m_form->booleans1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(seen && m_form->session().isIdle(), 30000);
    watch.stop();
    QVERIFY(worker.ticks() >= 3);
    QVERIFY(!prepareEnabled);
    QVERIFY(!updateEnabled);
    QVERIFY(!typedThrough);
    QCOMPARE(storedFlags(m_catalog->dir.path()), before);
    QVERIFY(m_boxes->calls.empty());
    QCOMPARE(t.fieldByName(QStringLiteral("FileName"))->asString(), QStringLiteral("b"));
    QVERIFY(!t.controlsDisabled());
    QCOMPARE(applicationCursor(), int(crDefault));
    QVERIFY(!progressBox());
    if (byClosing) {
        QTRY_VERIFY(!m_form->isVisible());
    } else {
        QVERIFY(m_form->isVisible());
        QVERIFY(m_form->booleans1->isEnabled());
        // And it runs to its end when not cancelled.
        m_form->booleans1->trigger();
        waitIdle(*m_form);
        QCOMPARE(storedFlags(m_catalog->dir.path()), (QStringList{"a:TFTTTTTTT", "b:FFFFFFFFF", "c:TTTTTTTTT"}));
    }
}

ORV_BROWSER_TEST_MAIN(TstPrepare)
#include "tst_prepare.moc"
