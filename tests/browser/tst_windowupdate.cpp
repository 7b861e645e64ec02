// File › "Update Catalog Now" in a running window, against a server on the loopback address
// that the settings name: the new catalog comes in with progress shown and what is new told,
// the window keeps what the user chose; the window stays usable on the old catalog while the
// update runs, and its own search delays the reopening; Cancel during a slow download keeps
// the window working and the old catalog as it was; closing asks; a failure and an unchanged
// catalog get one line in a box; a second window (of another program or of this one) notices
// the new catalog and opens it again before it would write. "What Is New" browses every
// change, searched and sorted, goes to a file, and comes back after a restart.
#include "../update/updatefixture.h"
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/dbfieldlist.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "browser/updatedialogs.h"
#include "browser/whatsnewdialog.h"
#include "db/session.h"
#include "grid/kxvgrid2.h"
#include "update/updateerror.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeView>

#include <atomic>
#include <thread>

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

// A column of a list of the what-is-new box, in the order shown.
QStringList columnIn(QTreeView *view, int column)
{
    QStringList texts;
    const QAbstractItemModel *m = view->model();
    for (int i = 0; i < m->rowCount(); ++i)
        texts << m->index(i, column).data().toString();
    return texts;
}

// The first column of a list of the what-is-new box, and whether every file has a category.
QStringList namesIn(QTreeView *view, bool *allCategorised)
{
    *allCategorised = !columnIn(view, 1).contains(QString());
    return sorted(columnIn(view, 0));
}

void writeSettings(const QString &ini, const QString &archive)
{
    QDir().mkpath(QFileInfo(ini).absolutePath());
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(ini));
    f.write("[Addresses]\nCatalogArchive=" + archive.toUtf8() + "\n");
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
    void windowStaysUsableDuringTheUpdate();
    void writesWaitForTheUpdate();
    void deleteQuestionAcrossAReopen_data();
    void deleteQuestionAcrossAReopen();
    void reopeningWaitsForTheWindowsSearch_data();
    void reopeningWaitsForTheWindowsSearch();
    void closingDuringTheUpdateAsks_data();
    void closingDuringTheUpdateAsks();
    void silentServerIsToldInTheBox();
    void addressIsReadAtEachUpdate();
    void whatIsNewBrowsesEveryChange();
    void whatIsNewAgainAfterARestart();
    void whatIsNewKeepsTheChosenChange();
    void whatIsNewListsAreReadBesideTheBox();
    void whatIsNewTellsAScreenReader();
    void oneLineInABox_data();
    void oneLineInABox();
    void secondWindowReopensBeforeWriting_data();
    void secondWindowReopensBeforeWriting();

private:
    QString catalog() const { return m_work->filePath(QStringLiteral("catalog")); }
    QString url() const { return m_server->url(kArchivePath); }
    QString settingsFile() const { return m_base.filePath(QStringLiteral("XDG_CONFIG_HOME/orvbrow/orvbrow.ini")); }
    std::unique_ptr<TForm1> openWindow();
    void serve(const Route &route) { m_server->routes.insert(kArchivePath, route); }
    // Runs the menu command to its end; the progress box's texts go to stages and details.
    void runMenuUpdate(TForm1 *form, QStringList *stages = nullptr, QStringList *details = nullptr);

    QTemporaryDir m_base;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    QByteArray m_archive, m_archiveFewerCategories, m_archiveMany;
    Edit m_edit, m_editMany;
    int m_categories = 0;
};

void TstWindowUpdate::initTestCase()
{
    // The settings of this run name the server; nothing else of the user's is touched.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, m_base.filePath(QString::fromLatin1(var)).toUtf8());
    m_server = std::make_unique<Server>();
    writeSettings(settingsFile(), url());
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
    // 30,000 new files beside the edits.
    m_editMany = editCatalog(m_base.filePath(QStringLiteral("old")), m_base.filePath(QStringLiteral("many")), 30000);
    m_archiveMany = zip(catalogEntries(m_base.filePath(QStringLiteral("many"))));
}

void TstWindowUpdate::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    copyFolder(m_base.filePath(QStringLiteral("old")), catalog());
    TCatalogImport::importCatalog(catalog(), catalogfiles::storePath(catalog()));
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_server->routes.clear();
    m_server->bodiesSent = 0;
}

void TstWindowUpdate::cleanup()
{
    m_boxes.reset();
}

std::unique_ptr<TForm1> TstWindowUpdate::openWindow()
{
    auto form = std::make_unique<TForm1>(catalog());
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
    // Beside the window, which stays usable.
    QCOMPARE(box->windowModality(), Qt::NonModal);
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
    QCOMPARE(items, (QStringList{"&Get New ORV Database", "&Update Catalog Now", "&What Is New…", "&ORV Web Site", "-",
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
    QTreeView *changed = news->list(TWhatsNewDialog::TList::Changed);
    QStringList changedNames = namesIn(changed, &categorised);
    const QStringList lastCategory = {orvcat::catalogCategoryNames().at(m_categories - 1)};
    if (categoryGone) {
        // The files of the category that is gone changed too: they have none now.
        const QStringList names = columnIn(changed, 0), categories = columnIn(changed, 1), what = columnIn(changed, 2);
        for (int i = 0; i < names.size(); ++i) {
            if (m_edit.changedNames.contains(names[i]))
                continue;
            QCOMPARE(categories[i], QString());
            QCOMPARE(what[i], QStringLiteral("Category: %1 → (blank)").arg(lastCategory.first()));
            changedNames.removeOne(names[i]);
        }
        QVERIFY(changedNames.size() < names.size());
    } else {
        QVERIFY(categorised);
    }
    QCOMPARE(changedNames, sorted(m_edit.changedNames));
    // Each change by the grid's label, from what to what.
    for (const QString &what : columnIn(changed, 2))
        QVERIFY2(what.startsWith(QLatin1String("FileVersion: ")) || what.startsWith(QLatin1String("Description: "))
                     || what.startsWith(QLatin1String("Category: ")),
                 qPrintable(what));
    const int changedCount = changed->model()->rowCount();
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
    QTRY_VERIFY_WITH_TIMEOUT(box->detailText().contains(QRegularExpression(
                                 QStringLiteral(" of [0-9.]+ MB received, [0-9.]+ (bytes|kB|MB)/s(, .+ left)?$"))),
                             20000);
    // And, once the pace is known, the time left.
    QTRY_VERIFY2_WITH_TIMEOUT(box->detailText().contains(QRegularExpression(QStringLiteral(", about [0-9.]+ (min|h) left$"))),
                              qPrintable(box->detailText()), 20000);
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

// ---------------------------------------------------------------- beside the window

// While the archive comes in slowly, the window answers on the old catalog: a click on a file,
// typing in the incremental search, a category, a description search; only Prepare, which
// would write into the catalog being replaced, waits. Then the new catalog comes in.
void TstWindowUpdate::windowStaysUsableDuringTheUpdate()
{
    serve(Route{200, m_archive, "application/zip", "\"v1\"", Route::Mode::Slow});
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    const QStringList oldNames = namesInView(t.Table1);
    t.Table1.first();
    form->UpdateCatalogNow1->trigger();
    QPointer<TUpdateProgressDialog> box = form->updateProgressDialog();
    QVERIFY(box);
    QTRY_VERIFY_WITH_TIMEOUT(box->detailText().contains(QLatin1String("received")), 20000);
    QVERIFY(m_server->sending());
    QCOMPARE(form->session().activity(), TCatalogSession::TActivity::Updating);
    QVERIFY(!form->booleans1->isEnabled());

    // The user comes back to the window from the box.
    QApplication::setActiveWindow(form.get());
    QTRY_COMPARE(QApplication::activeWindow(), form.get());
    // A click on the second file of the list.
    TDBFieldList *list = form->DBGrid1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(list->viewport()->width() / 2, list->rowHeight() + list->rowHeight() / 2));
    QCOMPARE(t.Table1FileName->asString(), oldNames.value(1));
    // Typing in the incremental search, after one click into it.
    QTest::mouseClick(form->Edit2, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->Edit2);
    const QString wanted = oldNames.value(oldNames.size() / 2);
    QTest::keyClicks(form->Edit2, wanted.toLower());
    QCOMPARE(t.Table1FileName->asString(), wanted);
    // A category.
    form->combo1->setCurrentIndex(2);
    form->combo1Change(form->combo1);
    QCOMPARE(form->windowTitle(), QStringLiteral("(filecatid=2)"));
    const QStringList inCategory = namesInView(t.Table1);
    QVERIFY(!inCategory.isEmpty());
    t.Table1.first();
    // A description search, beside the update.
    form->Edit1->setText(QStringLiteral("a"));
    QVERIFY(form->nextbtn->isEnabled());
    form->nextbtn->click();
    QTRY_COMPARE(form->session().activity(), TCatalogSession::TActivity::Updating);
    QVERIFY(m_boxes->calls.empty());
    // All of it on the old catalog, which the update has not touched.
    QVERIFY(m_server->sending());
    QVERIFY(!t.Table1.database()->store()->fileWasReplaced());

    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 120000);
    QVERIFY2(m_boxes->calls.empty(), qPrintable(m_boxes->calls.empty() ? QString() : m_boxes->calls.front().text));
    QTRY_VERIFY(form->whatsNewDialog());
    QCOMPARE(t.Table1.recordCount() >= 0, true);
    QVERIFY(!t.Table1.database()->store()->fileWasReplaced());
    QCOMPARE(form->combo1->currentIndex(), 2);
    t.Table1.setFiltered(false);
    QCOMPARE(t.Table1.recordCount(), qint64(300 - m_edit.removed + m_edit.added));
    QVERIFY(form->booleans1->isEnabled());
}

// No write spans a swap: while the update runs, Ctrl+Delete says why it waits and deletes
// nothing, Prepare and Update Catalog Now are disabled with the reason in their tips.
void TstWindowUpdate::writesWaitForTheUpdate()
{
    serve(Route{200, m_archive, "application/zip", "\"v1\"", Route::Mode::Slow});
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    const qint64 files = t.Table1.recordCount();
    const auto saysUpdating = [](const QAction *a) { return a->toolTip().startsWith(QLatin1String("The catalog is being updated")); };
    QVERIFY(form->UpdateCatalogNow1->isEnabled());
    QVERIFY(!saysUpdating(form->UpdateCatalogNow1));
    form->UpdateCatalogNow1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form->updateProgressDialog()->detailText().contains(QLatin1String("received")), 20000);
    QVERIFY(!form->UpdateCatalogNow1->isEnabled());
    QVERIFY2(form->UpdateCatalogNow1->toolTip().startsWith(QLatin1String("The catalog is being updated")),
             qPrintable(form->UpdateCatalogNow1->toolTip()));
    QVERIFY(!form->booleans1->isEnabled());
    QVERIFY(form->booleans1->toolTip().contains(QLatin1String("Prepare waits")));

    form->DBGrid1->setFocus();
    m_boxes->defaultAnswer = true;
    QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), QStringList());
    QCOMPARE(m_boxes->texts(TDialogKind::Message),
             QStringList{"The catalog is being updated; files can be deleted once the update has ended."});
    QCOMPARE(t.Table1.recordCount(), files);

    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 120000);
    QTRY_VERIFY(form->UpdateCatalogNow1->isEnabled());
    QVERIFY(!saysUpdating(form->UpdateCatalogNow1) && !saysUpdating(form->booleans1));
}

void TstWindowUpdate::deleteQuestionAcrossAReopen_data()
{
    QTest::addColumn<bool>("fileRemovedByTheUpdate");
    QTest::newRow("a file the update removes") << true;
    QTest::newRow("a file the update keeps") << false;
}

// A "Delete record?" box still open when an update puts a new catalog in place: OK deletes
// nothing (not the first file the reopened window shows, nor the same name in the new
// catalog), and says so.
void TstWindowUpdate::deleteQuestionAcrossAReopen()
{
    QFETCH(bool, fileRemovedByTheUpdate);
    serve(Route{200, m_archive, "application/zip", "\"v1\""});
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    QStringList kept = namesInView(t.Table1);
    for (const QString &gone : m_edit.removedNames)
        kept.removeAll(gone);
    const QString name = fileRemovedByTheUpdate ? m_edit.removedNames.value(0) : kept.value(kept.size() / 2);
    QVERIFY(!name.isEmpty());
    QCOMPARE(form->GoToFile(name), QString());
    bool asked = false;
    m_boxes->onCall = [&](const dialogs::TDialogCall &call) {
        if (call.kind != TDialogKind::Confirm || asked)
            return;
        asked = true;
        // While the box is open, the update runs to its end and the window reopens.
        form->UpdateCatalogNow1->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 120000);
        QTRY_VERIFY(form->whatsNewDialog());
        m_boxes->answers = {true};
    };
    form->DBGrid1->setFocus();
    QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(asked);
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), QStringList{"Delete record?"});
    QVERIFY(m_boxes->texts(TDialogKind::Message)
                .contains(QStringLiteral("The catalog was opened again while the question was asked; nothing was deleted.")));
    t.Table1.setFiltered(false);
    QCOMPARE(t.Table1.recordCount(), qint64(300 - m_edit.removed + m_edit.added));
}

void TstWindowUpdate::reopeningWaitsForTheWindowsSearch_data()
{
    QTest::addColumn<bool>("searchedBefore");
    QTest::newRow("the search reads the catalog it began on") << true;
    QTest::newRow("the search finds the catalog replaced") << false;
}

// The update ends while the window's own description search runs: the search ends on the
// catalog it read (or, when it had not read it yet, finds it replaced and says nothing), and
// only then are the tables opened on the new one, once, as the update's own.
void TstWindowUpdate::reopeningWaitsForTheWindowsSearch()
{
    QFETCH(bool, searchedBefore);
    serve(Route{200, m_archive});
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    const qint64 before = t.Table1.recordCount();
    if (searchedBefore)
        t.database()->useWorkerConnection([](TStore *) {});
    // The first work to start is the update, the second the search; each waits for its gate.
    std::atomic<int> started{0};
    std::atomic<bool> updateGoes{false}, searchGoes{false};
    form->session().runner().setStartHook([&](TWorkControl &c) {
        std::atomic<bool> &gate = started++ == 0 ? updateGoes : searchGoes;
        while (!gate && !c.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const auto noHook = qScopeGuard([&] { form->session().runner().setStartHook({}); });
    QStringList events;
    connect(&form->session(), &TCatalogSession::reopened, this, [&] { events << QStringLiteral("reopened"); });
    form->UpdateCatalogNow1->trigger();
    QTRY_COMPARE(started.load(), 1);
    form->Edit1->setText(QStringLiteral("a"));
    form->nextbtn->click();
    QTRY_COMPARE(started.load(), 2);
    QCOMPARE(form->session().activity(), TCatalogSession::TActivity::Searching);
    TWork *search = form->session().currentWork();
    QVERIFY(search);
    // Told before anything continues from its end.
    connect(search, &TWork::ending, this, [&] { events << QStringLiteral("search ended"); });

    updateGoes = true;
    QTRY_VERIFY_WITH_TIMEOUT(!form->catalogUpdate(), 60000);
    // The new catalog is in place, but the window goes on reading the old one meanwhile.
    QVERIFY(t.Table1.database()->store()->fileWasReplaced());
    QCOMPARE(t.Table1.recordCount(), before);
    QVERIFY(events.isEmpty());
    QVERIFY(!form->whatsNewDialog());

    searchGoes = true;
    QTRY_VERIFY(form->session().isIdle());
    QCOMPARE(events, (QStringList{QStringLiteral("search ended"), QStringLiteral("reopened")}));
    QVERIFY(!t.Table1.database()->store()->fileWasReplaced());
    QCOMPARE(t.Table1.recordCount(), qint64(300 - m_edit.removed + m_edit.added));
    QVERIFY(form->whatsNewDialog());
    // Opened by the update itself: no word of another program, nor of the search.
    QVERIFY2(m_boxes->calls.empty(), qPrintable(m_boxes->calls.empty() ? QString() : m_boxes->calls.front().text));
}

void TstWindowUpdate::closingDuringTheUpdateAsks_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("No: the update goes on") << false;
    QTest::newRow("Yes: it is cancelled and the window closes") << true;
}

void TstWindowUpdate::closingDuringTheUpdateAsks()
{
    QFETCH(bool, answer);
    serve(Route{200, m_archive + QByteArray(8 << 20, 'z'), "application/zip", {}, Route::Mode::Slow});
    auto form = openWindow();
    const QMap<QString, QByteArray> before = fingerprint(catalog());
    form->UpdateCatalogNow1->trigger();
    QPointer<TUpdateProgressDialog> box = form->updateProgressDialog();
    QTRY_VERIFY_WITH_TIMEOUT(box->detailText().contains(QLatin1String("received")), 20000);
    m_boxes->answers = {answer};
    QElapsedTimer clock;
    clock.start();
    form->close();
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm),
             QStringList{QStringLiteral("The catalog is being updated. Cancel the update and close the window?")});
    if (!answer) {
        QVERIFY(form->isVisible());
        QVERIFY(form->catalogUpdate());
        QVERIFY(!form->catalogUpdate()->cancelRequested());
        QVERIFY(m_server->sending());
        box->cancelButton()->click();
        QTRY_VERIFY(!form->catalogUpdate());
        QVERIFY(form->isVisible());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 2000);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(form->session().isIdle());
    }
    QCOMPARE(m_boxes->calls.size(), size_t(1));
    QCOMPARE(fingerprint(catalog()), before);
}

// A server that says nothing: the box says what it waits for, with the seconds.
void TstWindowUpdate::silentServerIsToldInTheBox()
{
    serve(Route{200, m_archive, "application/zip", {}, Route::Mode::Silent});
    auto form = openWindow();
    form->UpdateCatalogNow1->trigger();
    QPointer<TUpdateProgressDialog> box = form->updateProgressDialog();
    QVERIFY(box);
    QTRY_COMPARE_WITH_TIMEOUT(box->stageText(), QStringLiteral("Waiting for 127.0.0.1… 2 s"), 10000);
    QCOMPARE(box->bar()->maximum(), 0);   // busy: nothing to count yet
    box->cancelButton()->click();
    QTRY_VERIFY(!form->catalogUpdate());
    QVERIFY(m_boxes->calls.empty());
}

// The archive's address comes from the settings as they are when the update starts.
void TstWindowUpdate::addressIsReadAtEachUpdate()
{
    const auto restore = qScopeGuard([this] { writeSettings(settingsFile(), url()); });
    writeSettings(settingsFile(), m_server->url(QStringLiteral("/moved/orv_db.zip")));
    serve(Route{200, m_archive, "application/zip", "\"v1\""});
    auto form = openWindow();
    runMenuUpdate(form.get());
    QCOMPARE(m_boxes->texts(TDialogKind::Error).size(), 1);
    QVERIFY2(m_boxes->texts(TDialogKind::Error).first().contains(QLatin1String("/moved/orv_db.zip")),
             qPrintable(m_boxes->texts(TDialogKind::Error).first()));
    m_boxes->calls.clear();

    writeSettings(settingsFile(), url());
    QStringList stages;
    runMenuUpdate(form.get(), &stages);
    QVERIFY2(stages.value(0).startsWith(QStringLiteral("Downloading ") + url()), qPrintable(stages.join(u'|')));
    QVERIFY(m_boxes->calls.empty());
    QVERIFY(form->whatsNewDialog());
    QCOMPARE(form->tables().Table1.recordCount(), qint64(300 - m_edit.removed + m_edit.added));
}

// "What Is New" after 30,000 new files: all of them, found by part of a name, sorted by any
// column, and each a way to its file in the main window (double click, Enter, the button),
// also past the window's filter; a removed file says it is gone.
void TstWindowUpdate::whatIsNewBrowsesEveryChange()
{
    serve(Route{200, m_archiveMany, "application/zip", "\"many\""});
    auto form = openWindow();
    TCatalogTables &t = form->tables();
    runMenuUpdate(form.get());
    QVERIFY2(m_boxes->calls.empty(), qPrintable(m_boxes->calls.empty() ? QString() : m_boxes->calls.front().text));
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    QTRY_VERIFY(news->isVisible());
    QCOMPARE(news->windowModality(), Qt::NonModal);
    const QLocale locale;
    using L = TWhatsNewDialog::TList;
    TWhatsNewModel *added = news->model(L::Added);
    QTreeView *addedList = news->list(L::Added);
    QCOMPARE(news->tabs()->tabText(0), QStringLiteral("Added (%1)").arg(locale.toString(m_editMany.added)));
    QCOMPARE(added->rowCount(), m_editMany.added);
    QCOMPARE(columnIn(addedList, 0), sorted(m_editMany.addedNames));

    // Part of a name, typed: the one file.
    QTest::keyClicks(news->searchBox(), QStringLiteral("NENT12345"));
    // Searched beside the window.
    QTRY_VERIFY(!news->searching());
    QCOMPARE(added->rowCount(), 1);
    QCOMPARE(news->tabs()->tabText(0), QStringLiteral("Added (1 of %1)").arg(locale.toString(m_editMany.added)));
    QCOMPARE(news->tabs()->tabText(1), QStringLiteral("Removed (0 of %1)").arg(locale.toString(m_editMany.removed)));
    const QRect row = addedList->visualRect(added->index(0, 0));
    // A double click, as the desktop sends it: a click, then a second press that is the double
    // click, and its release.
    QTest::mouseClick(addedList->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(addedList->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(t.Table1FileName->asString(), QStringLiteral("freshcomponent12345.zip"));
    QCOMPARE(news->statusText(), QString());
    QVERIFY(news->isVisible());

    news->searchBox()->setText(QStringLiteral("component1"));
    QTRY_VERIFY(!news->searching());
    QCOMPARE(added->rowCount(), 11111);

    // The changes sorted by category, up and down, by a click on its heading.
    news->searchBox()->clear();
    QTRY_VERIFY(!news->searching());
    news->tabs()->setCurrentIndex(int(L::Changed));
    QTreeView *changedList = news->list(L::Changed);
    TWhatsNewModel *changed = news->model(L::Changed);
    QCOMPARE(changed->rowCount(), m_editMany.changed);
    QHeaderView *header = changedList->header();
    auto clickHeading = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    auto inOrder = [](QStringList texts, Qt::SortOrder order) {
        QStringList expected = texts;
        std::stable_sort(expected.begin(), expected.end(), [order](const QString &a, const QString &b) {
            const int c = a.compare(b, Qt::CaseInsensitive);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
        return texts == expected;
    };
    clickHeading(1);
    // The new order is read beside the window, which goes on meanwhile.
    QVERIFY(changed->sorting());
    QTRY_VERIFY(!news->searching());
    QCOMPARE(header->sortIndicatorSection(), 1);
    const Qt::SortOrder first = header->sortIndicatorOrder();
    QVERIFY(inOrder(columnIn(changedList, 1), first));
    clickHeading(1);
    QTRY_VERIFY(!news->searching());
    QVERIFY(header->sortIndicatorOrder() != first);
    QVERIFY(inOrder(columnIn(changedList, 1), header->sortIndicatorOrder()));
    QVERIFY(columnIn(changedList, 1).first() != columnIn(changedList, 1).last());
    // And by what changed.
    clickHeading(2);
    QTRY_VERIFY(!news->searching());
    QCOMPARE(header->sortIndicatorSection(), 2);
    QVERIFY(inOrder(columnIn(changedList, 2), header->sortIndicatorOrder()));

    // A changed file, by Enter, past a filter that hides it; its change in full.
    changedList->setCurrentIndex(changed->index(0, 0));
    const TWhatsNew::TRow target = changed->change(0);
    QVERIFY2(news->detailText().contains(QRegularExpression(QStringLiteral("\n(FileVersion|Description): .+ → .+"))),
             qPrintable(news->detailText()));
    int other = 1;
    while (form->combo1->itemText(other).section(u' ', 1) == target.category)
        ++other;
    form->combo1->setCurrentIndex(other);
    form->combo1Change(form->combo1);
    QVERIFY(!form->windowTitle().isEmpty());
    changedList->setFocus();
    QTest::keyClick(changedList, Qt::Key_Return);
    QCOMPARE(t.Table1FileName->asString(), target.fileName);
    QCOMPARE(form->combo1->currentIndex(), 0);
    QCOMPARE(form->windowTitle(), QString());
    QVERIFY(news->isVisible());   // Enter went to the file, and did not close the box

    // A removed file is gone.
    news->tabs()->setCurrentIndex(int(L::Removed));
    QTreeView *removedList = news->list(L::Removed);
    removedList->setCurrentIndex(removedList->model()->index(0, 0));
    QVERIFY(!news->goToButton()->isEnabled());
    news->goToCurrent();
    QCOMPARE(news->statusText(), QStringLiteral("%1 is no longer in the catalog.").arg(columnIn(removedList, 0).first()));
    QCOMPARE(t.Table1FileName->asString(), target.fileName);
    QVERIFY(m_boxes->calls.empty());
}

// File › "What Is New…" shows what the last update brought, also after a restart; before any
// update one line says there is nothing.
// The change chosen stays chosen, its details shown, through sorting and searching; Enter
// in the search box goes on to the list.
void TstWindowUpdate::whatIsNewKeepsTheChosenChange()
{
    serve(Route{200, m_archive});
    auto form = openWindow();
    runMenuUpdate(form.get());
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    news->tabs()->setCurrentIndex(int(TWhatsNewDialog::TList::Changed));
    QTreeView *list = news->list(TWhatsNewDialog::TList::Changed);
    QVERIFY(list->model()->rowCount() > 3);
    list->setCurrentIndex(list->model()->index(2, 0));
    const QString chosen = list->currentIndex().data().toString();
    QVERIFY(news->detailText().startsWith(chosen));
    list->sortByColumn(TWhatsNewModel::FileColumn, Qt::DescendingOrder);
    QTRY_VERIFY(!news->searching());
    QCOMPARE(list->currentIndex().data().toString(), chosen);
    QVERIFY(list->selectionModel()->isSelected(list->currentIndex()));
    QVERIFY(news->detailText().startsWith(chosen));
    news->searchBox()->setFocus();
    QTest::keyClicks(news->searchBox(), chosen.left(chosen.size() - 1));
    QTRY_VERIFY(!news->searching());
    QCOMPARE(list->currentIndex().data().toString(), chosen);
    QVERIFY(news->detailText().startsWith(chosen));
    QTest::keyClick(news->searchBox(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), list);
    QVERIFY(news->isVisible());

    // A heading clicked while a search runs, and the other way round: the rows end as the
    // last text and the last order say.
    news->searchBox()->clear();
    news->searchBox()->setText(QStringLiteral("a"));
    list->sortByColumn(TWhatsNewModel::FileColumn, Qt::AscendingOrder);
    news->searchBox()->setText(QStringLiteral("e"));
    list->sortByColumn(TWhatsNewModel::FileColumn, Qt::DescendingOrder);
    QTRY_VERIFY(!news->searching());
    const QStringList names = columnIn(list, 0);
    QVERIFY(!names.isEmpty());
    QStringList descending = names;
    std::sort(descending.begin(), descending.end(),
              [](const QString &x, const QString &y) { return x.compare(y, Qt::CaseInsensitive) > 0; });
    QCOMPARE(names, descending);
    const int all = int(news->model(TWhatsNewDialog::TList::Changed)->total());
    news->searchBox()->clear();
    QTRY_VERIFY(!news->searching());
    QCOMPARE(list->model()->rowCount(), all);
}

// The box's lists are read beside the window once it is shown: while that takes, the box is
// there, its lists empty and its counts in their titles; then the rows come, the first current
// and its details shown.
void TstWindowUpdate::whatIsNewListsAreReadBesideTheBox()
{
    serve(Route{200, m_archive});
    auto form = openWindow();
    runMenuUpdate(form.get());
    QVERIFY(form->whatsNewDialog());
    form->whatsNewDialog()->close();
    TWhatsNewDialog box(TWhatsNew::open(catalogfiles::storePath(catalog())), QString(),
                        [](const QString &) { return QString(); });
    std::atomic<bool> letGo{false};
    box.runner().setStartHook([&](TWorkControl &c) {
        while (!letGo && !c.cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    const auto release = qScopeGuard([&] { letGo = true; });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    using L = TWhatsNewDialog::TList;
    QTreeView *added = box.list(L::Added);
    QCOMPARE(added->model()->rowCount(), 0);
    QVERIFY(box.searching());
    QCOMPARE(box.tabs()->tabText(int(L::Added)), QStringLiteral("Added (%1)").arg(m_edit.added));
    letGo = true;
    QTRY_VERIFY(!box.searching());
    QCOMPARE(added->model()->rowCount(), m_edit.added);
    box.tabs()->setCurrentIndex(int(L::Added));
    QVERIFY(added->currentIndex().isValid());
    QVERIFY(box.detailText().startsWith(added->currentIndex().data().toString()));
}

void TstWindowUpdate::whatIsNewAgainAfterARestart()
{
    {
        auto form = openWindow();
        form->WhatIsNew1->trigger();
        QCOMPARE(m_boxes->texts(TDialogKind::Message),
                 QStringList{QStringLiteral("No update of this catalog has been recorded: what is new is kept by File, "
                                            "Update Catalog Now.")});
        QVERIFY(!form->whatsNewDialog());
        m_boxes->calls.clear();
        serve(Route{200, m_archive});
        runMenuUpdate(form.get());
        QVERIFY(form->whatsNewDialog());
    }
    auto form = openWindow();
    m_boxes->calls.clear();   // the question whether to fetch a fresh copy of this old catalog
    form->WhatIsNew1->trigger();
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    QVERIFY(news->isVisible());
    QVERIFY2(news->summaryText().contains(QStringLiteral("The catalog is dated 2001-02-03")), qPrintable(news->summaryText()));
    QVERIFY2(news->summaryText().contains(
                 QStringLiteral("%1 files added, %2 removed").arg(m_edit.added).arg(m_edit.removed)),
             qPrintable(news->summaryText()));
    bool categorised = false;
    QCOMPARE(namesIn(news->list(TWhatsNewDialog::TList::Added), &categorised), sorted(m_edit.addedNames));
    QVERIFY(categorised);
    // Once more: the same box, not a second one.
    form->WhatIsNew1->trigger();
    const auto boxesOpen = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<TWhatsNewDialog *>(w) != nullptr;
        return n;
    };
    QTRY_COMPARE(boxesOpen(), 1);
    QVERIFY(m_boxes->calls.empty());
    // A window of its own, it closes with the main window.
    form->close();
    QTRY_COMPARE(boxesOpen(), 0);
}

// Every part of "What Is New" tells a screen reader what it is, its lists read as tables
// with their headings, the changed fields read whole, and the keyboard reaches each part.
void TstWindowUpdate::whatIsNewTellsAScreenReader()
{
    serve(Route{200, m_archive});
    auto form = openWindow();
    runMenuUpdate(form.get());
    TWhatsNewDialog *news = form->whatsNewDialog();
    QVERIFY(news);
    QTRY_VERIFY(news->isActiveWindow());
    using L = TWhatsNewDialog::TList;
    const QList<QPair<QWidget *, QAccessible::Role>> parts = {
        {news->searchBox(), QAccessible::EditableText}, {news->tabs()->tabBar(), QAccessible::PageTabList},
        {news->list(L::Added), QAccessible::Tree},       {news->list(L::Removed), QAccessible::Tree},
        {news->list(L::Changed), QAccessible::Tree},     {news->goToButton(), QAccessible::Button}};
    QStringList names;
    for (const auto &[w, role] : parts) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        names << iface->text(QAccessible::Name);
    }
    QCOMPARE(names, (QStringList{"Search", names[1], "Files added", "Files removed", "Files changed", "Go to File"}));
    QAccessibleInterface *details = QAccessible::queryAccessibleInterface(news->findChild<QPlainTextEdit *>());
    QCOMPARE(details->text(QAccessible::Name), QStringLiteral("Details"));

    // The changed files as a table: headings, then each row's cells.
    news->tabs()->setCurrentIndex(int(L::Changed));
    QTreeView *changed = news->list(L::Changed);
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(changed)->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->rowCount(), m_edit.changed);
    QStringList headings;
    for (int c = 0; c < 3; ++c)
        headings << table->columnDescription(c);
    QCOMPARE(headings, (QStringList{"File", "Category", "What changed"}));
    const QString what = table->cellAt(0, 2)->text(QAccessible::Name);
    QVERIFY2(what.startsWith(QLatin1String("FileVersion: ")) || what.startsWith(QLatin1String("Description: ")),
             qPrintable(what));
    changed->setCurrentIndex(changed->model()->index(0, 0));
    QVERIFY2(details->text(QAccessible::Value).contains(QStringLiteral(" → ")), qPrintable(details->text(QAccessible::Value)));

    // By the keyboard: Alt+S into the search, Tab on into the list shown, Ctrl+Tab to the next page.
    changed->setFocus();
    QTest::keyClick(news, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), news->searchBox());
    QTest::keyClick(news->searchBox(), Qt::Key_Tab);
    QVERIFY2(QApplication::focusWidget() == news->tabs()->tabBar() || QApplication::focusWidget() == changed,
             QApplication::focusWidget()->metaObject()->className());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(news->tabs()->currentIndex(), int(L::Added));

    // Typing in the search box, the user hears nothing of the lists on the pages not shown:
    // their current rows and selections (what their views tell a screen reader of) stay
    // until their pages are shown, and then stand on a row of what the search found.
    QSignalSpy removedCurrent(news->list(L::Removed)->selectionModel(), &QItemSelectionModel::currentChanged);
    QSignalSpy removedSelection(news->list(L::Removed)->selectionModel(), &QItemSelectionModel::selectionChanged);
    QSignalSpy changedCurrent(changed->selectionModel(), &QItemSelectionModel::currentChanged);
    QSignalSpy changedSelection(changed->selectionModel(), &QItemSelectionModel::selectionChanged);
    news->searchBox()->setFocus();
    QTest::keyClicks(news->searchBox(), QStringLiteral("e"));
    QTRY_VERIFY(!news->searching());
    QTest::keyClick(news->searchBox(), Qt::Key_Backspace);
    QTRY_VERIFY(!news->searching());
    QTest::keyClicks(news->searchBox(), QStringLiteral("a"));
    QTRY_VERIFY(!news->searching());
    QCOMPARE(removedCurrent.size() + removedSelection.size() + changedCurrent.size() + changedSelection.size(), 0);
    news->tabs()->setCurrentIndex(int(L::Changed));
    if (changed->model()->rowCount() > 0) {
        QVERIFY(changed->currentIndex().isValid());
        QVERIFY(changed->selectionModel()->isSelected(changed->currentIndex()));
    }
    news->close();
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
