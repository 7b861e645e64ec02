// File › "Update Catalog Now" in a running window, against a server on the loopback address
// that the settings name: the new catalog comes in with progress shown and what is new told,
// the window keeps what the user chose; Cancel during a slow download keeps the window
// working and the old catalog as it was; a failure and an unchanged catalog get one line in
// a box; a second window (of another program or of this one) notices the new catalog and
// opens it again before it would write.
#include "../update/updatefixture.h"
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/dbfieldlist.h"
#include "browser/orvbrowse1.h"
#include "browser/updatedialogs.h"
#include "db/session.h"
#include "grid/kxvgrid2.h"
#include "update/updateerror.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace fixture;
using dialogs::TDialogKind;

namespace {

const QString kArchivePath = QStringLiteral("/resource/orv_db.zip");
const QString kReopened = QStringLiteral("The catalog was updated by another program; it is opened again.");

void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

QStringList sorted(QStringList list)
{
    list.sort(Qt::CaseInsensitive);
    return list;
}

// The first column of a list of the what-is-new box, and whether every file has a category.
QStringList namesIn(QTreeWidget *tree, bool *allCategorised)
{
    QStringList names;
    *allCategorised = true;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        names << tree->topLevelItem(i)->text(0);
        *allCategorised = *allCategorised && !tree->topLevelItem(i)->text(1).isEmpty();
    }
    return sorted(names);
}

int fieldIndex(TTable &t, const QString &name)
{
    for (int i = 0; i < t.fieldCount(); ++i)
        if (t.field(i)->fieldName() == name)
            return i;
    return -1;
}

// What a store holds of FILES: the records and the flags Prepare would fill in.
QPair<qint64, qint64> filesAndBlankFlags(const QString &folder)
{
    auto store = TStore::openForReading(catalogfiles::storePath(folder));
    TQuery q(store.get(), QStringLiteral("SELECT count(*), sum(D10 IS NULL) + sum(Free IS NULL) FROM FILES"));
    q->step();
    return {q->int64(0), q->int64(1)};
}

} // namespace

class TstWindowUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuItemComesAfterGetNewDatabase();
    void menuCommandBringsTheNewCatalog_data();
    void menuCommandBringsTheNewCatalog();
    void missingBlobFileIsToldAfterTheUpdate();
    void captionStaysWithoutAFilter();
    void cancelDuringASlowDownload();
    void oneLineInABox_data();
    void oneLineInABox();
    void secondWindowReopensBeforeWriting_data();
    void secondWindowReopensBeforeWriting();

private:
    QString catalog() const { return m_work->filePath(QStringLiteral("catalog")); }
    QString url() const { return m_server->url(kArchivePath); }
    std::unique_ptr<TForm1> openWindow();
    void serve(const Route &route) { m_server->routes.insert(kArchivePath, route); }
    // Runs the menu command to its end; the progress box's texts go to stages and details.
    void runMenuUpdate(TForm1 *form, QStringList *stages = nullptr, QStringList *details = nullptr);

    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    QByteArray m_archive, m_archiveFewerCategories;
    Edit m_edit;
    int m_categories = 0;
};

void TstWindowUpdate::initTestCase()
{
    // The settings of this run name the server; nothing else of the user's is touched.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, m_base.filePath(QString::fromLatin1(var)).toUtf8());
    m_server = std::make_unique<Server>();
    const QString ini = m_base.filePath(QStringLiteral("XDG_CONFIG_HOME/orvbrow/orvbrow.ini"));
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Addresses]\nCatalogArchive=" + url().toUtf8() + "\n");
    f.close();
    QCOMPARE(catalogArchiveUrl().toString(), url());

    m_categories = int(orvcat::generateCatalog(m_base.filePath(QStringLiteral("old")), {300, 7}).categories);
    m_edit = editCatalog(m_base.filePath(QStringLiteral("old")), m_base.filePath(QStringLiteral("new")), 5);
    m_archive = zip(catalogEntries(m_base.filePath(QStringLiteral("new"))));
    // The same, with the last category gone.
    const QString fewer = m_base.filePath(QStringLiteral("fewer"));
    copyFolder(m_base.filePath(QStringLiteral("new")), fewer);
    QVERIFY(QFile::remove(QDir(fewer).filePath(QStringLiteral("FILESCAT.DB"))));
    paradox::TableWriter w(QDir(fewer).filePath(QStringLiteral("FILESCAT.DB")),
                           {{QStringLiteral("FileCatID"), paradox::FieldType::AutoInc},
                            {QStringLiteral("FileCatName"), paradox::FieldType::Alpha, 40}});
    for (int i = 0; i < m_categories - 1; ++i) {
        w.setText(1, orvcat::catalogCategoryNames().at(i));
        w.appendRecord();
    }
    w.finish();
    m_archiveFewerCategories = zip(catalogEntries(fewer));
}

void TstWindowUpdate::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    copyFolder(m_base.filePath(QStringLiteral("old")), catalog());
    TCatalogImport::importCatalog(catalog(), catalogfiles::storePath(catalog()));
    qputenv("ORVBROW_ALIAS_ORVALIS", catalog().toUtf8());
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_server->routes.clear();
    m_server->bodiesSent = 0;
}

void TstWindowUpdate::cleanup()
{
    m_boxes.reset();
    qunsetenv("ORVBROW_ALIAS_ORVALIS");
}

std::unique_ptr<TForm1> TstWindowUpdate::openWindow()
{
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window was not activated");
    return form;
}

void TstWindowUpdate::runMenuUpdate(TForm1 *form, QStringList *stages, QStringList *details)
{
    form->UpdateCatalogNow1->trigger();
    QPointer<TUpdateProgressDialog> box = form->updateProgressDialog();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    if (stages)
        *stages << box->stageText();
    // After the box's own slots: what it shows at each step.
    TWork *u = form->catalogUpdate();
    QVERIFY(u);
    connect(u, &TWork::progressed, box, [box, stages, details] {
        if (stages && stages->value(stages->size() - 1) != box->stageText())
            *stages << box->stageText();
        if (details && !box->detailText().isEmpty() && details->value(details->size() - 1) != box->detailText())
            *details << box->detailText();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 120000);
    QTRY_VERIFY(!box || !box->isVisible());
}

// ---------------------------------------------------------------- a new catalog

void TstWindowUpdate::menuItemComesAfterGetNewDatabase()
{
    auto form = openWindow();
    QStringList items;
    for (const QAction *a : form->File1->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, (QStringList{"&Get New ORV Database", "&Update Catalog Now", "&ORV Web Site", "-",
                                 "&Tamberlin Web Site", "-", "&Prepare", "-", "&Exit"}));
    QVERIFY(form->UpdateCatalogNow1->shortcut().isEmpty());
}

void TstWindowUpdate::menuCommandBringsTheNewCatalog_data()
{
    QTest::addColumn<bool>("categoryGone");
    QTest::newRow("the category is still there") << false;
    QTest::newRow("the category is gone") << true;
}

void TstWindowUpdate::menuCommandBringsTheNewCatalog()
{
    QFETCH(bool, categoryGone);
    serve(Route{200, categoryGone ? m_archiveFewerCategories : m_archive, "application/zip", "\"v1\""});
    auto form = openWindow();
    TCatalogTables &t = form->tables();

    // The user's choices: the last category, the Free flag row, a file that stays.
    const int category = m_categories;
    form->combo1->setCurrentIndex(category);
    form->combo1Change(form->combo1);
    const int free = fieldIndex(t.Table1, QStringLiteral("Free"));
    QVERIFY(free > 0);
    form->KXVGrid1->SetChecked(free, true);
    form->ApplyFilter();
    QCOMPARE(form->windowTitle(), QStringLiteral("(filecatid=%1) AND Free").arg(category));
    // Not the first file of the view, which the window would show anyway.
    QString current;
    const QStringList view = namesInView(t.Table1);
    for (qsizetype i = 1; i < view.size() && current.isEmpty(); ++i)
        if (!m_edit.removedNames.contains(view[i]))
            current = view[i];
    QVERIFY2(!current.isEmpty(), qPrintable(view.join(u',')));
    t.Table1.setKey();
    t.Table1FileName->setAsString(current);
    t.Table1.gotoNearest();
    QCOMPARE(t.Table1FileName->asString(), current);

    QStringList stages, details;
    runMenuUpdate(form.get(), &stages, &details);
    QVERIFY2(m_boxes->calls.empty(), qPrintable(m_boxes->calls.empty() ? QString() : m_boxes->calls.front().text));

    // The progress box said what went on, with bytes, rate and records.
    QVERIFY2(stages.value(0).startsWith(QStringLiteral("Downloading ") + url()), qPrintable(stages.join(u'|')));
    for (const char *stage : {"Unpacking the catalog archive", "Reading the new catalog", "Replacing the catalog"})
        QVERIFY2(stages.contains(QLatin1String(stage)), qPrintable(stages.join(u'|')));
    const QString total = formatBytes((categoryGone ? m_archiveFewerCategories : m_archive).size());
    QVERIFY2(details.filter(QStringLiteral(" of %1 received").arg(total)).size() > 0, qPrintable(details.join(u'|')));
    QVERIFY2(details.filter(QRegularExpression(QStringLiteral("^[\\d,.]+ of [\\d,.]+ records$"))).size() > 0,
             qPrintable(details.join(u'|')));

    // The tables read the new catalog, without a restart.
    QCOMPARE(tableFingerprint(catalog()), tableFingerprint(m_base.filePath(categoryGone ? QStringLiteral("fewer")
                                                                                        : QStringLiteral("new"))));
    QVERIFY(!t.Table1.database()->store()->fileWasReplaced());
    {
        TQuery q(t.Table1.database()->store(), QStringLiteral("SELECT count(*) FROM FILES"));
        QVERIFY(q->step());
        QCOMPARE(q->int64(0), 300 - m_edit.removed + m_edit.added);
    }
    // The category list is the new one; the choices are kept where they still exist.
    QCOMPARE(form->combo1->count(), 1 + m_categories - (categoryGone ? 1 : 0));
    if (categoryGone) {
        QCOMPARE(form->combo1->currentIndex(), 0);
        QCOMPARE(form->windowTitle(), QStringLiteral("Free"));
    } else {
        QCOMPARE(form->combo1->currentIndex(), category);
        QVERIFY(form->combo1->currentText().startsWith(QStringLiteral("%1 ").arg(category)));
        QCOMPARE(form->windowTitle(), QStringLiteral("(filecatid=%1) AND Free").arg(category));
    }
    for (int i = 1; i < t.Table1.fieldCount(); ++i)
        QCOMPARE(form->KXVGrid1->GetChecked(i), i == free);
    QCOMPARE(t.Table1.filter(), form->windowTitle());
    QCOMPARE(t.Table1FileName->asString(), current);

    // What is new, by name and category, with the counts and the catalog's date.
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    QTRY_VERIFY(news->isVisible());
    QVERIFY2(news->summaryText().contains(QStringLiteral("The catalog is dated 2001-02-03")), qPrintable(news->summaryText()));
    QVERIFY(news->movedText().isEmpty());
    bool categorised = false;
    QCOMPARE(namesIn(news->list(TWhatsNewDialog::TList::Added), &categorised), sorted(m_edit.addedNames));
    QCOMPARE(namesIn(news->list(TWhatsNewDialog::TList::Removed), &categorised), sorted(m_edit.removedNames));
    QVERIFY(categorised);
    QTreeWidget *changed = news->list(TWhatsNewDialog::TList::Changed);
    QStringList changedNames = namesIn(changed, &categorised);
    if (categoryGone) {
        // The files of the category that is gone changed too: they have none now.
        for (int i = 0; i < changed->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = changed->topLevelItem(i);
            if (m_edit.changedNames.contains(item->text(0)))
                continue;
            QCOMPARE(item->text(1), QString());
            QCOMPARE(item->text(2), QStringLiteral("Category"));
            changedNames.removeOne(item->text(0));
        }
        QVERIFY(changedNames.size() < changed->topLevelItemCount());
    } else {
        QVERIFY(categorised);
    }
    QCOMPARE(changedNames, sorted(m_edit.changedNames));
    const int changedCount = changed->topLevelItemCount();
    QVERIFY2(news->summaryText().contains(QStringLiteral("%1 files added, %2 removed, %3 changed")
                                              .arg(m_edit.added)
                                              .arg(m_edit.removed)
                                              .arg(changedCount)),
             qPrintable(news->summaryText()));
    QCOMPARE(news->tabs()->tabText(0), QStringLiteral("Added (%1)").arg(m_edit.added));
    QCOMPARE(news->tabs()->tabText(1), QStringLiteral("Removed (%1)").arg(m_edit.removed));
    QCOMPARE(news->tabs()->tabText(2), QStringLiteral("Changed (%1)").arg(changedCount));
    news->accept();
    QTRY_VERIFY(!form->whatsNewDialog());
}

// An archive without FILES.MB brings the files with blank descriptions, said once in a box
// before what is new.
void TstWindowUpdate::missingBlobFileIsToldAfterTheUpdate()
{
    QList<Entry> entries = catalogEntries(m_base.filePath(QStringLiteral("new")));
    QVERIFY(entries.removeIf([](const Entry &x) { return x.path == QLatin1String("FILES.MB"); }) == 1);
    serve(Route{200, zip(entries), "application/zip", "\"v2\""});
    auto form = openWindow();
    runMenuUpdate(form.get());
    const QStringList told = m_boxes->texts(TDialogKind::Message);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith(QLatin1String("FILES.DB: the blob file FILES.MB is missing")), qPrintable(told[0]));
    QCOMPARE(m_boxes->calls.size(), size_t(1));
    TCatalogTables &t = form->tables();
    QCOMPARE(t.Table1.recordCount(), qint64(300 - m_edit.removed + m_edit.added));
    QVERIFY(!t.Table1FileName->asString().isEmpty());
    QVERIFY(t.Table1Description->isNull());
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    news->accept();
    QTRY_VERIFY(!form->whatsNewDialog());
}

// ---------------------------------------------------------------- cancel

void TstWindowUpdate::captionStaysWithoutAFilter()
{
    serve(Route{200, m_archive, "application/zip", "\"v1\""});
    auto form = openWindow();
    const QString caption = form->windowTitle();
    QVERIFY(!caption.isEmpty());
    runMenuUpdate(form.get());
    QVERIFY(m_boxes->calls.empty());
    QCOMPARE(form->tables().Table1.filter(), QString());
    QCOMPARE(form->windowTitle(), caption);
}

void TstWindowUpdate::cancelDuringASlowDownload()
{
    serve(Route{200, m_archive + QByteArray(8 << 20, 'z'), "application/zip", {}, Route::Mode::Slow});
    auto form = openWindow();
    const QMap<QString, QByteArray> before = fingerprint(catalog());
    const qint64 files = form->tables().Table1.recordCount();
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(10);

    form->UpdateCatalogNow1->trigger();
    QPointer<TUpdateProgressDialog> box = form->updateProgressDialog();
    QVERIFY(box);
    // Bytes of the total, and the rate once it is known.
    QTRY_VERIFY_WITH_TIMEOUT(box->detailText().contains(QRegularExpression(QStringLiteral(" of [0-9.]+ MB received, [0-9.]+ (bytes|kB|MB)/s$"))),
                             20000);
    QCOMPARE(box->bar()->maximum(), 1000);
    QVERIFY(box->bar()->value() > 0);
    // The window's loop goes on while the download does.
    const int seen = ticks;
    QTRY_VERIFY(ticks >= seen + 5);
    QVERIFY(form->catalogUpdate());
    QVERIFY(m_server->sending());

    QElapsedTimer clock;
    clock.start();
    box->cancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 2000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(!box || !box->isVisible());
    QVERIFY(m_boxes->calls.empty());
    QVERIFY(!form->whatsNewDialog());
    QCOMPARE(fingerprint(catalog()), before);
    // The window goes on with the old catalog.
    QVERIFY(!form->tables().Table1.database()->store()->fileWasReplaced());
    form->tables().Table1.last();
    QCOMPARE(form->tables().Table1.recordCount(), files);
}

// ---------------------------------------------------------------- failure, up to date

void TstWindowUpdate::oneLineInABox_data()
{
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");   // a part of the line
    QTest::newRow("not found") << Route{404, "<html>gone</html>", "text/html"} << int(TDialogKind::Error)
                               << "\"404 Not Found\"";
    QTest::newRow("a web page") << Route{200, "<!DOCTYPE html><html><body>Download here</body></html>", "text/html"}
                                << int(TDialogKind::Error) << "gives a web page, not the catalog archive";
    QTest::newRow("unchanged") << Route{200, QByteArray("never sent"), "application/zip", "\"v1\""}
                               << int(TDialogKind::Message) << "The catalog is up to date.";
}

void TstWindowUpdate::oneLineInABox()
{
    QFETCH(Route, route);
    QFETCH(int, kind);
    QFETCH(QString, text);
    serve(route);
    if (!route.etag.isEmpty()) {
        // The catalog in place came from this address in this version.
        auto store = TStore::open(catalogfiles::storePath(catalog()));
        store->setMeta(QStringLiteral("update:source"), url());
        store->setMeta(QStringLiteral("update:etag"), QString::fromUtf8(route.etag));
    }
    auto form = openWindow();
    const QMap<QString, QByteArray> before = fingerprint(catalog());
    runMenuUpdate(form.get());
    QCOMPARE(m_boxes->calls.size(), size_t(1));
    QCOMPARE(int(m_boxes->calls.front().kind), kind);
    const QString line = m_boxes->calls.front().text;
    QVERIFY2(line.contains(text), qPrintable(line));
    QCOMPARE(line.count(u'\n'), 0);
    QCOMPARE(m_server->bodiesSent, route.status == 200 && route.etag.isEmpty() ? 1 : 0);
    QVERIFY(!form->whatsNewDialog());
    QCOMPARE(fingerprint(catalog()), before);
    QVERIFY(!form->tables().Table1.database()->store()->fileWasReplaced());
}

// ---------------------------------------------------------------- a second window

void TstWindowUpdate::secondWindowReopensBeforeWriting_data()
{
    QTest::addColumn<QString>("updater");   // another program, or the first window of this one
    QTest::addColumn<QString>("action");
    QTest::newRow("another program, activation") << "program" << "activation";
    QTest::newRow("another program, Prepare") << "program" << "prepare";
    QTest::newRow("another program, Ctrl+Delete") << "program" << "delete";
    QTest::newRow("this program's other window, Prepare") << "window" << "prepare";
}

void TstWindowUpdate::secondWindowReopensBeforeWriting()
{
    QFETCH(QString, updater);
    QFETCH(QString, action);
    serve(Route{200, m_archive});
    auto second = openWindow();
    QVERIFY(second->activated());
    const qint64 before = second->tables().Table1.recordCount();

    if (updater == u"program") {
        const QString file = m_work->filePath(QStringLiteral("orv_db.zip"));
        QVERIFY(writeFile(file, m_archive));
        QProcess p;
        p.start(QStringLiteral(ORVCAT_PATH), {QStringLiteral("update"), catalog(), QStringLiteral("--from"), file});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    } else {
        auto first = openWindow();
        runMenuUpdate(first.get());
        QVERIFY(first->whatsNewDialog());
        QVERIFY(!first->tables().Table1.database()->store()->fileWasReplaced());
        first.reset();
    }
    QVERIFY(second->tables().Table1.database()->store()->fileWasReplaced());
    QVERIFY(m_boxes->calls.empty());
    const auto stored = filesAndBlankFlags(catalog());
    QCOMPARE(stored.first, 300 - m_edit.removed + m_edit.added);
    QVERIFY(stored.second > 0);   // what Prepare would change

    if (action == u"activation") {
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(second.get(), &activate);
    } else if (action == u"prepare") {
        second->booleans1->trigger();
    } else {
        second->DBGrid1->setFocus();
        QTest::keyClick(second->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    }
    QTRY_COMPARE(m_boxes->texts(TDialogKind::Message), QStringList{kReopened});
    QCOMPARE(m_boxes->calls.size(), size_t(1));   // no "Delete record?" either
    // Opened again on the new catalog; nothing was written, into the old or the new one.
    QVERIFY(!second->tables().Table1.database()->store()->fileWasReplaced());
    QCOMPARE(second->tables().Table1.recordCount(), 300 - m_edit.removed + m_edit.added);
    QVERIFY(before != second->tables().Table1.recordCount());
    QCOMPARE(filesAndBlankFlags(catalog()), stored);
    QCOMPARE(second->combo1->count(), 1 + m_categories);
    // Once it is open, the command does what it was asked to.
    m_boxes->calls.clear();
    second->booleans1->trigger();
    QCOMPARE(filesAndBlankFlags(catalog()).second, 0);
    QVERIFY(m_boxes->calls.empty());
}

ORV_BROWSER_TEST_MAIN(TstWindowUpdate)
#include "tst_windowupdate.moc"
