// The catalog's freshness check: dating the catalog by its files table, the question after
// a week, and the fresh copy through OpenLink.
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/orvbrowse1.h"
#include "grid/kxvgrid2.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLocale>

using dialogs::TDialogKind;

namespace {

// The clock of every case: a weekday afternoon, whole seconds.
const QDateTime kNow(QDate(2026, 3, 11), QTime(14, 30, 0));

// Builds the expected text by the rule under test: the short date, plus the time unless it is
// midnight. An update on 1 February 2026 at 09:15:42 gives date, blank and time; one at 00:00
// gives the date alone.
QString question(const QDateTime &updated)
{
    // The default locale, so the expected date follows the settings the test runs under instead of
    // one fixed format.
    const QLocale loc;
    QString date = loc.toString(updated.date(), QLocale::ShortFormat);
    if (updated.time() != QTime(0, 0))
        date += QLatin1Char(' ') + loc.toString(updated.time(), localeLongTimeFormat());
    return QStringLiteral("ORV Database was last updated on ") + date + QStringLiteral("\r\nGet a fresh copy now?");
}

} // namespace

class TstFreshness : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void age_data();
    void age();
    void databaseDate_data();
    void databaseDate();
    void answers_data();
    void answers();
    void firstActivationAsks();

private:
    std::unique_ptr<TForm1> makeForm();

    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TRecordingShell> m_shell;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TForm1> m_form;
};

// Qt Test runs this before each case and each data row, so a FILES.DB touched by one row is gone
// for the next. The catalog starts without that file; a case that needs one touches it itself.
void TstFreshness::init()
{
    m_shell = std::make_unique<TRecordingShell>();
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_catalog = std::make_unique<TBrowserCatalog>();
    m_catalog->addCategory(1, QStringLiteral("Grids"));
    m_catalog->addCategory(2, QStringLiteral("Charts"));
    m_catalog->addFile({QStringLiteral("alpha.zip"), 1, 1, {}, QString()});
    m_catalog->done();
}

// The window goes first, while the folder it was built on and the recorders of its dialogs and
// shell calls still exist.
void TstFreshness::cleanup()
{
    m_form.reset();
    m_catalog.reset();
    m_boxes.reset();
    m_shell.reset();
}

// The window built (not yet shown, so not yet activated), its clock at kNow.
std::unique_ptr<TForm1> TstFreshness::makeForm()
{
    auto form = std::make_unique<TForm1>(m_catalog->dir.path());
    // Set before a caller can run the check or show the window; the rows date their files from
    // kNow, so the age has to be counted from there too.
    setClock(*form, toDateTimeValue(kNow));
    return form;
}

void TstFreshness::age_data()
{
    QTest::addColumn<QString>("fileName");     // the files table's name in the folder; empty: none
    QTest::addColumn<QDateTime>("updated");
    QTest::addColumn<bool>("asked");

    QTest::newRow("a day old") << "FILES.DB" << kNow.addDays(-1) << false;
    // The limit itself: 4 March 14:30:00 is still fresh, and the next row's 14:29:59 is the first
    // second that asks.
    QTest::newRow("exactly seven days") << "FILES.DB" << kNow.addDays(-7) << false;
    QTest::newRow("seven days and a second") << "FILES.DB" << kNow.addDays(-7).addSecs(-1) << true;
    QTest::newRow("a time of day shows the time") << "FILES.DB" << QDateTime(QDate(2026, 2, 1), QTime(9, 15, 42)) << true;
    QTest::newRow("midnight shows the date only") << "FILES.DB" << QDateTime(QDate(2026, 2, 1), QTime(0, 0)) << true;
    // A date after the clock gives a negative age, which counts as fresh.
    QTest::newRow("in the future") << "FILES.DB" << kNow.addDays(30) << false;
    // Twenty days old on purpose: a name that was not matched would also ask, but with the 1899
    // date, so the text proves that the file was found.
    QTest::newRow("name in lower case") << "files.db" << kNow.addDays(-20) << true;
    QTest::newRow("name in mixed case, fresh") << "Files.Db" << kNow.addSecs(-60) << false;
    // A missing table counts as TDateTime 0, which is 30 December 1899 at midnight; the question
    // therefore shows a date without a time.
    QTest::newRow("missing: 30 December 1899") << "" << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << true;
    QTest::newRow("another table's file only") << "AUTHORS.DB" << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << true;
}

void TstFreshness::age()
{
    QFETCH(QString, fileName);
    QFETCH(QDateTime, updated);
    QFETCH(bool, asked);
    // Dated kNow, not by the row's date: if the check took this table for the files table, it
    // would look fresh and nothing would be asked.
    if (fileName == QLatin1String("AUTHORS.DB"))
        QVERIFY(touchFile(m_catalog->dir.filePath(fileName), kNow));
    else if (!fileName.isEmpty())
        QVERIFY(touchFile(m_catalog->dir.filePath(fileName), updated));
    m_form = makeForm();
    m_form->CheckCatalogAge();
    const QStringList expected = asked ? QStringList{question(updated)} : QStringList();
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), expected);
    // Reading the first call is possible here because the comparison above has already found one
    // question.
    if (asked)
        QCOMPARE(m_boxes->calls.front().buttons, dialogs::TConfirmButtons::YesNo);
    QVERIFY(m_shell->opened.isEmpty());
}

void TstFreshness::databaseDate_data()
{
    QTest::addColumn<QString>("entry");    // "file NAME" or "folder NAME"
    // A negative value cannot be a real expectation here, so it stands for "compare with the time
    // the file was given".
    QTest::addColumn<double>("expected");  // < 0: the modification time set
    QTest::newRow("the file") << "file FILES.DB" << -1.0;
    QTest::newRow("lower-case name") << "file files.db" << -1.0;
    QTest::newRow("nothing") << "" << 0.0;
    QTest::newRow("a folder of that name") << "folder FILES.DB" << 0.0;
    QTest::newRow("a longer name") << "file FILES.DB.bak" << 0.0;
}

void TstFreshness::databaseDate()
{
    QFETCH(QString, entry);
    QFETCH(double, expected);
    // The half second shows that milliseconds survive both the file's time stamp and the
    // conversion to TDateTime and back.
    const QDateTime when(QDate(2025, 7, 4), QTime(8, 9, 10, 500));
    // Takes everything after the first blank: "folder FILES.DB" gives "FILES.DB", and an empty
    // entry gives an empty name and creates nothing.
    const QString name = entry.section(QLatin1Char(' '), 1);
    if (entry.startsWith(QLatin1String("file")))
        QVERIFY(touchFile(m_catalog->dir.filePath(name), when));
    else if (entry.startsWith(QLatin1String("folder")))
        QVERIFY(QDir(m_catalog->dir.path()).mkdir(name));
    m_form = makeForm();
    const TDateTime date = m_form->GetDatabaseDate();
    if (expected < 0) {
        QCOMPARE(date, toDateTimeValue(when));
        QCOMPARE(fromDateTimeValue(date), when);
    } else {
        QCOMPARE(date, expected);
    }
}

void TstFreshness::answers_data()
{
    QTest::addColumn<QList<bool>>("answers");
    // How many of the two possible questions appear: No ends it after the first, Yes brings the
    // second.
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("opened");
    QTest::newRow("No") << QList<bool>{false} << 1 << false;
    QTest::newRow("Yes, then Cancel") << QList<bool>{true, false} << 2 << false;
    QTest::newRow("Yes, then OK") << QList<bool>{true, true} << 2 << true;
}

void TstFreshness::answers()
{
    QFETCH(QList<bool>, answers);
    QFETCH(int, questions);
    QFETCH(bool, opened);
    // Eight days is past the limit of seven, so the first question is certain to come.
    QVERIFY(touchFile(m_catalog->dir.filePath(QStringLiteral("FILES.DB")), kNow.addDays(-8)));
    m_form = makeForm();
    // Used in order: the first answers the age question, the second the confirmation before
    // opening.
    m_boxes->answers = answers;
    m_form->CheckCatalogAge();
    const QString address = DownloadRoot() + QStringLiteral("resource/orv_db.zip");
    const QStringList all{question(kNow.addDays(-8)), QStringLiteral("Open: ") + address + QStringLiteral(" ?")};
    // Cuts the full list to the row's count, so an extra question fails as surely as a missing
    // one.
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), all.mid(0, questions));
    if (questions == 2)
        QCOMPARE(m_boxes->calls.back().buttons, dialogs::TConfirmButtons::OkCancel);
    QCOMPARE(m_shell->opened, opened ? QStringList{address} : QStringList());
}

// Showing the window runs the check once, between filling the category list and giving
// the author grid its memo lines.
void TstFreshness::firstActivationAsks()
{
    m_form = makeForm();
    // Stays -1 if no dialog is ever called, which tells that failure from an empty list.
    int categoriesWhenAsked = -1;
    m_boxes->onCall = [&](const dialogs::TDialogCall &) { categoriesWhenAsked = m_form->combo1->count(); };
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // This catalog has no files table, so the question carries the date of TDateTime 0.
    QCOMPARE(m_boxes->texts(TDialogKind::Confirm), QStringList{question(fromDateTimeValue(0))});
    // init() adds two categories, and the list has one more entry of its own.
    QCOMPARE(categoriesWhenAsked, 3);
    QCOMPARE(m_form->KXVGrid2->MemoLines(), 12);
}

ORV_BROWSER_TEST_MAIN(TstFreshness)
#include "tst_freshness.moc"
