// Links and web commands: what the window asks, what it hands the desktop shell, and what it
// says when the shell refuses; the web addresses and their settings; the xdg-open shell, what
// it hands the opener and how it waits for the opener's verdict.
#include "browserfixture.h"
#include "testmain.h"
#include "windowfixture.h"

#include "browser/desktopshell.h"
#include "browser/orvbrowse1.h"
#include "grid/kxvgrid2.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using dialogs::TDialogKind;

namespace {

// The openers the application still owns: the ones that have not ended yet.
QList<QProcess *> openers()
{
    // Only direct children of the application are looked at, so a QProcess owned by some other
    // object is not taken for an opener. An entry goes when its object is deleted, not at the
    // moment the process exits, so the callers poll for an empty list instead of checking once.
    return QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
}

// Every box of one action, in order, as the user sees them.
QStringList shown(const TScriptedDialogs &boxes)
{
    // Each box becomes a tag, a blank and its text, so one list comparison checks kind, order and
    // wording together. A Confirm with OkCancel and the text "Open: x ?" gives "ask/ok Open: x ?".
    // A Confirm with other buttons gives "ask/yes", and a kind that is neither Confirm nor Message
    // gives "error".
    QStringList out;
    for (const auto &c : boxes.calls) {
        const char *kind = c.kind == TDialogKind::Confirm ? (c.buttons == dialogs::TConfirmButtons::OkCancel ? "ask/ok" : "ask/yes")
                                                          : c.kind == TDialogKind::Message ? "say" : "error";
        out << QLatin1String(kind) + QLatin1Char(' ') + c.text;
    }
    return out;
}

} // namespace

// Drives a real TForm1 over a small catalog while a recording shell and scripted dialogs take the
// place of the desktop and the user. Qt Test calls init() and cleanup() around every data row, so
// no row sees what another left behind. The data functions run before init() has made the window
// and may not touch the members. The last two cases swap in or use a TXdgOpenShell that starts
// real processes.
class TstLinks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openLink_data();
    void openLink();
    void openLink_showsHostileTextLiterally_data();
    void openLink_showsHostileTextLiterally();
    void fileLink_data();
    void fileLink();
    void fileLink_flagRowsNeverOpen_data();
    void fileLink_flagRowsNeverOpen();
    void authorLink_data();
    void authorLink();
    void menuCommands_data();
    void menuCommands();
    void getNewDatabaseOpensTheArchiveTheUpdateFetches();

    void addresses_data();
    void addresses();

    void xdgOpen_oneArgument_data();
    void xdgOpen_oneArgument();
    void xdgOpen_verdicts_data();
    void xdgOpen_verdicts();

private:
    // Valid only between init() and cleanup(), while m_form exists.
    TCatalogTables &t() { return m_form->tables(); }
    void gotoFile(const QString &name);
    void pressButton(TKXVGrid2 *grid, TField *field);

    // The order of these four matters if the object is destroyed with them still set: members go
    // in reverse, so the window goes before the dialogs, the shell and the catalog it works with.
    std::unique_ptr<TBrowserCatalog> m_catalog;
    std::unique_ptr<TRecordingShell> m_shell;
    std::unique_ptr<TScriptedDialogs> m_boxes;
    std::unique_ptr<TForm1> m_form;
};

// ---------------------------------------------------------------- fixture

void TstLinks::init()
{
    // The recorders exist before the window does, so whatever its first activation asks or opens
    // is already caught; the last check of this function relies on that.
    m_shell = std::make_unique<TRecordingShell>();
    m_boxes = std::make_unique<TScriptedDialogs>();
    m_catalog = std::make_unique<TBrowserCatalog>();
    TBrowserCatalog &c = *m_catalog;
    c.addCategory(1, QStringLiteral("Grids"));
    c.addAuthor(1, QStringLiteral("Ann"));
    // Author 2 is written field by field and gets neither URL nor Email, which the two blank rows
    // of authorLink need. Author 1 supplies the filled ones.
    insertCatalogRecord(c.store.get(), QStringLiteral("AUTHORS"),
                        {{"AuthorName", QStringLiteral("Nobody")}, {"AuthorID", 2}, {"Contact", QStringLiteral("none")}});
    // The expected addresses put this file in the folder "dir1". The next one has a complete web
    // address as its file name, so no download root or folder may be put in front of it.
    c.addFile({QStringLiteral("alpha.zip"), 1, 1, {{"D30", true}}, QStringLiteral("a grid")});
    c.addFile({QStringLiteral("http://mirror.example/b.zip"), 2, 1, {}, QString()});
    // Writes a FILES record directly so that name and folder can be chosen freely, null included:
    // a default QVariant leaves the field blank. The lambda holds c by reference and is used only
    // inside this function.
    auto file = [&c](int id, const QVariant &name, const QVariant &dir) {
        insertCatalogRecord(c.store.get(), QStringLiteral("FILES"),
                            {{"FileName", name}, {"FileID", id}, {"ORVDir", dir}, {"FileCatID", 1}});
    };
    file(3, QStringLiteral("noroot.zip"), QVariant());
    // The blanks at both ends of the folder are deliberate: fileLink expects them unchanged in the
    // address.
    file(4, QStringLiteral("spaced.zip"), QStringLiteral(" sub dir "));
    // With a null name the field reads as an empty string, so gotoFile("") finds this record.
    file(5, QVariant(), QStringLiteral("dir5"));
    // Name and folder both hold shell syntax, to show that the address built from them stays plain
    // text all the way to the shell.
    file(6, QStringLiteral("x; touch /tmp/pwned"), QStringLiteral("$(id)"));
    // The first number is the file and the second the author: alpha.zip belongs to Ann, the mirror
    // file to the author without addresses. The other four files have no author at all.
    c.link(1, 1);
    c.link(2, 2);
    c.done();
    // A catalog written just now: the first activation asks nothing.
    QVERIFY(touchFile(c.dir.filePath(QStringLiteral("FILES.DB")), QDateTime::currentDateTime()));

    // The window opens the catalog by its directory, so the tables have to be complete and dated
    // by now. Waiting for it to become active lets the work of the first activation run here and
    // not in the middle of a test.
    m_form = std::make_unique<TForm1>(m_catalog->dir.path());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QVERIFY(m_boxes->calls.empty());
}

// Waiting for the openers comes first. The longest script of this file sleeps three seconds, so
// thirty leave ample room on a slow machine, and a process that never ends is reported as a
// failure of the case that started it.
void TstLinks::cleanup()
{
    // No opener of one case runs on into the next.
    QTRY_VERIFY_WITH_TIMEOUT(openers().isEmpty(), 30000);
    // The window goes first because it works on the catalog's directory and may still use the
    // dialogs and the shell while it closes.
    m_form.reset();
    m_catalog.reset();
    m_boxes.reset();
    m_shell.reset();
}

// Walks the table from the first record and stops with the cursor on the match, so the grids and
// the author table show that file afterwards. An empty name finds the record whose name is blank.
// When nothing matches, the test is marked failed with the name it looked for.
void TstLinks::gotoFile(const QString &name)
{
    TTable &files = t().Table1;
    for (files.first(); !files.eof(); files.next())
        if (t().Table1FileName->asString() == name)
            return;
    QFAIL(qPrintable(QStringLiteral("no file named '%1'").arg(name)));
}

// A press on the row's button cell, as the user makes it.
void TstLinks::pressButton(TKXVGrid2 *grid, TField *field)
{
    // Rows of the grid are numbered like the fields, so the field's index picks the row, and
    // column 3 is the cell that takes the press. An empty rectangle means the row is not on
    // screen; its centre would then be a point that belongs to something else, so this is checked
    // before the click.
    QVERIFY(grid->HasButton(field->index()));
    const QRect cell = grid->cellRect(3, field->index()).toQRect();
    QVERIFY2(!cell.isEmpty(), qPrintable(field->fieldName() + QStringLiteral(" row is scrolled out")));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// ---------------------------------------------------------------- OpenLink

void TstLinks::openLink_data()
{
    // Each value streamed into a row must have exactly the type its column was declared with,
    // which is why the shell's enumerators are turned into int here and in the rows below.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("shellResult");
    QTest::addColumn<QString>("opened");       // what the shell got; empty: not called
    QTest::addColumn<QStringList>("boxes");

    const int ok = TDesktopShell::kAccepted;
    QTest::newRow("web address") << "https://example.org/a/" << true << ok << "https://example.org/a/"
                                 << QStringList{"ask/ok Open: https://example.org/a/ ?"};
    QTest::newRow("e-mail gets the prefix") << "ann@example.org" << true << ok << "MAILTO:ann@example.org"
                                            << QStringList{"ask/ok Open: MAILTO:ann@example.org ?"};
    QTest::newRow("web address with a user name gets it too")
        << "ftp://guest@files.example/" << true << ok << "MAILTO:ftp://guest@files.example/"
        << QStringList{"ask/ok Open: MAILTO:ftp://guest@files.example/ ?"};
    QTest::newRow("an address already prefixed gets it again")
        << "mailto:bob@example.org" << true << ok << "MAILTO:mailto:bob@example.org"
        << QStringList{"ask/ok Open: MAILTO:mailto:bob@example.org ?"};
    QTest::newRow("cancel opens nothing, says nothing") << "https://example.org/" << false << ok << QString()
                                                        << QStringList{"ask/ok Open: https://example.org/ ?"};
    QTest::newRow("refused: the message has the prefixed form")
        << "ann@example.org" << true << int(TDesktopShell::kRefused) << "MAILTO:ann@example.org"
        << QStringList{"ask/ok Open: MAILTO:ann@example.org ?", "say Cannot open MAILTO:ann@example.org!"};
    // Results above 32 count as success, so this row and the next stand on the two sides of the
    // limit: 32 brings the "Cannot open" message and 33 brings none.
    QTest::newRow("32 is a failure") << "https://example.org/" << true << 32 << "https://example.org/"
                                     << QStringList{"ask/ok Open: https://example.org/ ?", "say Cannot open https://example.org/!"};
    QTest::newRow("33 is success") << "https://example.org/" << true << 33 << "https://example.org/"
                                   << QStringList{"ask/ok Open: https://example.org/ ?"};
    // A program that never started is reported to the user with the same words as one that
    // refused.
    QTest::newRow("not started") << "https://example.org/" << true << int(TDesktopShell::kNotStarted)
                                 << "https://example.org/"
                                 << QStringList{"ask/ok Open: https://example.org/ ?", "say Cannot open https://example.org/!"};
}

void TstLinks::openLink()
{
    QFETCH(QString, link);
    QFETCH(bool, answer);
    QFETCH(int, shellResult);
    QFETCH(QString, opened);
    QFETCH(QStringList, boxes);
    // One scripted answer for the one question expected. A refusal message asks nothing and uses
    // up no answer.
    m_boxes->answers = {answer};
    m_shell->result = shellResult;
    m_form->OpenLink(link);
    // An empty expectation stands for "the shell was not called" and must become an empty list; a
    // list with one empty string would mean a call with an empty address. No waiting is needed,
    // because the recording shell gives its result before OpenLink returns.
    QCOMPARE(m_shell->opened, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(shown(*m_boxes), boxes);
}

void TstLinks::openLink_showsHostileTextLiterally_data()
{
    // Only the link varies here. The texts are chosen for what could change on the way: shell
    // syntax, line breaks, markup that a message box might render as rich text, an option-like
    // start and repeated blanks.
    QTest::addColumn<QString>("link");
    QTest::newRow("command after a semicolon") << "x; touch /tmp/pwned";
    QTest::newRow("command substitution") << "$(touch /tmp/pwned)";
    QTest::newRow("backquotes and quotes") << "`id` 'a' \"b\"";
    QTest::newRow("line breaks") << "https://example.org/\nrm -rf ~\r\nsecond line";
    QTest::newRow("leading dashes") << "--help";
    QTest::newRow("file scheme") << "file:///etc/passwd";
    QTest::newRow("other scheme") << "javascript:alert(1)";
    QTest::newRow("markup") << "<b>bold</b> &amp; <a href=\"https://evil.example/\">safe.example</a>";
    QTest::newRow("markup in an e-mail address") << "<img src=x>@example.org";
    QTest::newRow("runs of blanks") << "https://a.example/   tail";
}

void TstLinks::openLink_showsHostileTextLiterally()
{
    QFETCH(QString, link);
    // Answering yes and then refusing makes both boxes appear, so the address is checked three
    // times: in the question, in the shell's call and in the refusal.
    m_boxes->answers = {true};
    m_shell->result = TDesktopShell::kRefused;
    m_form->OpenLink(link);
    // Applies the "@" rule of OpenLink to build the expected text: "<img src=x>@example.org"
    // becomes "MAILTO:<img src=x>@example.org", while "--help" stays as it is.
    const QString address = link.contains(QLatin1Char('@')) ? QStringLiteral("MAILTO:") + link : link;
    // One call, the whole text as one argument, exactly the text confirmed.
    QCOMPARE(m_shell->opened, QStringList{address});
    QCOMPARE(shown(*m_boxes), (QStringList{QStringLiteral("ask/ok Open: ") + address + QStringLiteral(" ?"),
                                           QStringLiteral("say Cannot open ") + address + QLatin1Char('!')}));
}

// ---------------------------------------------------------------- the file-name row

void TstLinks::fileLink_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("shellResult");
    QTest::addColumn<QString>("address");   // empty: nothing asked
    QTest::addColumn<bool>("refused");

    const int ok = TDesktopShell::kAccepted;
    // The expected address is this root, then the folder, a slash and the file name. For alpha.zip
    // that is the root followed by "dir1/alpha.zip"; a name that is itself a complete address
    // replaces the whole of it.
    const QString root = DownloadRoot();
    QTest::newRow("below the file's folder") << "alpha.zip" << true << ok << root + "dir1/alpha.zip" << false;
    QTest::newRow("a complete address stays") << "http://mirror.example/b.zip" << true << ok
                                              << "http://mirror.example/b.zip" << false;
    // The slash after the folder is added even when the folder is blank. With a root ending in
    // "ftp/" the result therefore ends in "ftp//noroot.zip".
    QTest::newRow("blank folder: double slash") << "noroot.zip" << true << ok << root + "/noroot.zip" << false;
    QTest::newRow("folder used untrimmed") << "spaced.zip" << true << ok << root + " sub dir /spaced.zip" << false;
    // The empty file name selects the record with the null name, and the empty address tells the
    // test to expect neither a question nor a call.
    QTest::newRow("blank name: nothing asked") << "" << true << ok << QString() << false;
    QTest::newRow("cancel") << "alpha.zip" << false << ok << root + "dir1/alpha.zip" << false;
    QTest::newRow("refused by the shell") << "alpha.zip" << true << int(TDesktopShell::kRefused)
                                          << root + "dir1/alpha.zip" << true;
    QTest::newRow("hostile name and folder") << "x; touch /tmp/pwned" << true << ok
                                             << root + "$(id)/x; touch /tmp/pwned" << false;
}

void TstLinks::fileLink()
{
    QFETCH(QString, file);
    QFETCH(bool, answer);
    QFETCH(int, shellResult);
    QFETCH(QString, address);
    QFETCH(bool, refused);
    gotoFile(file);
    m_boxes->answers = {answer};
    m_shell->result = shellResult;
    TKXVGrid2 *grid = m_form->KXVGrid1;
    const int row = t().Table1FileName->index();
    // Stays without a value if no question is ever asked, so the comparison below tells "not
    // asked" from "asked while the row was unmarked".
    std::optional<bool> checkedWhileAsked;
    // The hook runs while the question is up, the only moment at which the row's temporary mark
    // can be seen; once the press has been handled the mark is gone again. It refers to locals of
    // this function, so it must not be called after the test has ended.
    m_boxes->onCall = [&](const dialogs::TDialogCall &call) {
        if (call.kind == TDialogKind::Confirm)
            checkedWhileAsked = grid->GetChecked(row);
    };
    pressButton(grid, t().Table1FileName);

    if (address.isEmpty()) {
        QVERIFY(m_boxes->calls.empty());
        QVERIFY(m_shell->opened.isEmpty());
    } else {
        QStringList expected{QStringLiteral("ask/ok Open: ") + address + QStringLiteral(" ?")};
        if (refused)
            expected << QStringLiteral("say Cannot open ") + address + QLatin1Char('!');
        QCOMPARE(shown(*m_boxes), expected);
        // The question is shown in either case, but a cancelled one must leave the shell uncalled.
        QCOMPARE(m_shell->opened, answer ? QStringList{address} : QStringList());
        QCOMPARE(checkedWhileAsked, std::optional<bool>(true));
    }
    // The mark goes on every path; the press neither filters nor moves.
    QVERIFY(!grid->GetChecked(row));
    QVERIFY(!t().Table1.filtered());
    // Reading the name again shows that the cursor is still on the same record. For the record
    // without a name both sides are empty strings.
    QCOMPARE(t().Table1FileName->asString(), file);
}

void TstLinks::fileLink_flagRowsNeverOpen_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("D30") << "D30";
    QTest::newRow("Free") << "Free";
    QTest::newRow("WithSource") << "WithSource";
}

void TstLinks::fileLink_flagRowsNeverOpen()
{
    QFETCH(QString, field);
    gotoFile(QStringLiteral("alpha.zip"));
    // Every question would be answered with yes, so a link wrongly opened from a flag row would
    // get as far as the shell and be noticed there.
    m_boxes->defaultAnswer = true;
    TField *f = t().Table1.findField(field);
    QVERIFY(f);
    pressButton(m_form->KXVGrid1, f);
    QVERIFY(m_shell->opened.isEmpty());
    QVERIFY(m_boxes->texts(TDialogKind::Confirm).isEmpty());
    // The press was a filter toggle instead.
    QVERIFY(m_form->KXVGrid1->GetChecked(f->index()));
    // With one flag checked and no category chosen, the filter is just the field's own name: a
    // press on the D30 row gives "D30".
    QCOMPARE(t().Table1.filter(), field);
}

// ---------------------------------------------------------------- the author's rows

void TstLinks::authorLink_data()
{
    // The rows use author 1 for filled fields and author 2 for blank ones, reached through the
    // file each is linked to.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("address");   // empty: nothing asked
    QTest::newRow("web page") << "alpha.zip" << "URL" << "http://ann.example/";
    QTest::newRow("e-mail") << "alpha.zip" << "Email" << "MAILTO:ann@example.org";
    QTest::newRow("blank web page") << "http://mirror.example/b.zip" << "URL" << QString();
    QTest::newRow("blank e-mail") << "http://mirror.example/b.zip" << "Email" << QString();
}

void TstLinks::authorLink()
{
    QFETCH(QString, file);
    QFETCH(QString, field);
    QFETCH(QString, address);
    gotoFile(file);
    // The author's grid lies on the second page. Without bringing that page to the front its cells
    // would not be visible, and the click could not reach the button.
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    m_boxes->defaultAnswer = true;
    // Table4 follows the current file, so gotoFile has already brought up the right author; the
    // field is looked up there and not in the file table.
    TField *f = t().Table4.findField(field);
    QVERIFY(f);
    pressButton(m_form->KXVGrid2, f);
    if (address.isEmpty()) {
        QVERIFY(m_boxes->calls.empty());
        QVERIFY(m_shell->opened.isEmpty());
    } else {
        QCOMPARE(shown(*m_boxes), QStringList{QStringLiteral("ask/ok Open: ") + address + QStringLiteral(" ?")});
        QCOMPARE(m_shell->opened, QStringList{address});
    }
}

// ---------------------------------------------------------------- menu

void TstLinks::menuCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("address");
    // The archive's address is derived from the download root, so the expected value is computed
    // from the same function and not written out.
    QTest::newRow("fresh catalog") << "GetNewORVDatabase1" << DownloadRoot() + "resource/orv_db.zip";
    QTest::newRow("catalog site") << "ORVWebSite1" << CatalogSiteAddress();
    QTest::newRow("maker site") << "TamberlinWebSite1" << MakerSiteAddress();
}

void TstLinks::menuCommands()
{
    QFETCH(QString, item);
    QFETCH(QString, address);
    // The data rows are built before the window exists, so they carry the item's name and the
    // action is looked up here. A name missing from this table would give a null action.
    const QHash<QString, QAction *> items = {{"GetNewORVDatabase1", m_form->GetNewORVDatabase1},
                                             {"ORVWebSite1", m_form->ORVWebSite1},
                                             {"TamberlinWebSite1", m_form->TamberlinWebSite1}};
    // The first trigger is confirmed and the second cancelled. Two questions but one opened
    // address show that the cancel was respected and that the command works a second time.
    m_boxes->answers = {true, false};
    items.value(item)->trigger();
    items.value(item)->trigger();
    QCOMPARE(shown(*m_boxes), (QStringList{QStringLiteral("ask/ok Open: ") + address + QStringLiteral(" ?"),
                                           QStringLiteral("ask/ok Open: ") + address + QStringLiteral(" ?")}));
    QCOMPARE(m_shell->opened, QStringList{address});
}

// The two File commands point at one catalog: the archive the user named, else the download
// root's.
void TstLinks::getNewDatabaseOpensTheArchiveTheUpdateFetches()
{
    // Settings of this case's own.
    QTemporaryDir config;
    // The old value is kept so the guard below can put it back even when a QVERIFY leaves the
    // function early; later cases would otherwise use a settings directory that has been deleted.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const auto restore = qScopeGuard([before] { qputenv("XDG_CONFIG_HOME", before); });
    // Asked for only after the variable has been changed, so that the path lies in the temporary
    // directory.
    const QString ini = programSettingsFile();
    QDir().mkpath(QFileInfo(ini).path());
    {
        // The inner scope closes the file, which writes the buffered text to disk before the
        // address is read.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Addresses]\nCatalogArchive=https://mirror.example/x/orv_db.zip\n");
    }
    // The first check is the address of the archive as the settings give it, the last one the
    // address the menu command opens. The window was created before this settings file existed, so
    // the command has to look the address up when it runs.
    QCOMPARE(catalogArchiveUrl().toString(), QStringLiteral("https://mirror.example/x/orv_db.zip"));
    m_boxes->answers = {true};
    m_form->GetNewORVDatabase1->trigger();
    QCOMPARE(m_shell->opened, QStringList{"https://mirror.example/x/orv_db.zip"});
}

// ---------------------------------------------------------------- the addresses

void TstLinks::addresses_data()
{
    // A "-" means that no file is written at all, while an empty text still writes the group's
    // heading with nothing under it. Both have to give the defaults.
    QTest::addColumn<QString>("ini");   // the [Addresses] group's lines; "-" for no file
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("maker");

    // The default download root is the catalog site with "ftp/" appended. It follows a changed
    // CatalogSite but gives way to a DownloadRoot of its own, so changing the site moves two of
    // the three results.
    const QString cat = QStringLiteral("https://www.orvalis.example/");
    const QString maker = QStringLiteral("https://www.tamberlin.example/");
    QTest::newRow("no settings file") << "-" << cat << cat + "ftp/" << maker;
    QTest::newRow("empty group") << "" << cat << cat + "ftp/" << maker;
    QTest::newRow("catalog site moves the download root")
        << "CatalogSite=https://mirror.example/orv/" << "https://mirror.example/orv/"
        << "https://mirror.example/orv/ftp/" << maker;
    QTest::newRow("download root of its own")
        << "DownloadRoot=https://dl.example/pub/" << cat << "https://dl.example/pub/" << maker;
    QTest::newRow("maker site") << "MakerSite=http://maker.example/" << cat << cat + "ftp/" << "http://maker.example/";
    // The slash matters because further parts are appended directly: without it, "orv" and "ftp/"
    // would run together into "orvftp/".
    QTest::newRow("closing slash added") << "CatalogSite=https://mirror.example/orv" << "https://mirror.example/orv/"
                                         << "https://mirror.example/orv/ftp/" << maker;
    // The quotes make the surrounding blanks part of the stored value, so dropping them is left to
    // the loading code.
    QTest::newRow("blanks around are dropped") << "MakerSite=\"  https://maker.example/  \"" << cat << cat + "ftp/"
                                               << "https://maker.example/";
    QTest::newRow("a file address is ignored") << "CatalogSite=file:///etc/" << cat << cat + "ftp/" << maker;
    QTest::newRow("a script address is ignored") << "MakerSite=javascript:alert(1)" << cat << cat + "ftp/" << maker;
    // Here the scheme is acceptable but nothing stands between the second and third slash. An
    // address refused for any reason leaves the default in place, and the other two entries are
    // not affected.
    QTest::newRow("no host is ignored") << "DownloadRoot=https:///pub/" << cat << cat + "ftp/" << maker;
    QTest::newRow("text that is no address is ignored") << "CatalogSite=the usual place" << cat << cat + "ftp/" << maker;
}

void TstLinks::addresses()
{
    QFETCH(QString, ini);
    QFETCH(QString, catalog);
    QFETCH(QString, download);
    QFETCH(QString, maker);
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("orvbrow.ini"));
    // The file is closed at the end of this block, before it is loaded. With "-" the path is still
    // passed on but names a file that does not exist.
    if (ini != QLatin1String("-")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Addresses]\n" + ini.toUtf8() + "\n");
    }
    const TWebAddresses a = loadWebAddresses(file);
    QCOMPARE(a.CatalogSiteAddress, catalog);
    QCOMPARE(a.DownloadRoot, download);
    QCOMPARE(a.MakerSiteAddress, maker);
}

// ---------------------------------------------------------------- the xdg-open shell

namespace {

// An executable shell script in dir; empty when it cannot be written.
QString writeScript(const QTemporaryDir &dir, const char *name, const QByteArray &body)
{
    // The body becomes a complete script by getting a "#!/bin/sh" line in front, so QProcess can
    // start the file directly. The caller gets the full path and must keep dir alive while the
    // script is needed.
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("#!/bin/sh\n" + body + "\n");
    // Closed before anyone runs it: Linux refuses to execute a file that is still open for
    // writing, and the text must have reached the disk.
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Every message Qt and the program print while it lives, passed on as well.
class TMessageLog
{
public:
    // The pointer is set before the handler is installed, because a message may arrive as soon as
    // Qt knows the handler. One static pointer serves the class, so only one log may exist at a
    // time.
    TMessageLog()
    {
        s_log = this;
        m_previous = qInstallMessageHandler(&TMessageLog::handle);
    }
    // The reverse order of the constructor: the earlier handler is put back first, and only then
    // does the pointer go.
    ~TMessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_log = nullptr;
    }
    QStringList lines;

private:
    // Static because Qt takes a plain function pointer; s_log leads back to the object. The check
    // of m_previous covers a message that arrives between the installation and the assignment of
    // its result.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_log) {
            s_log->lines << text;
            if (s_log->m_previous)
                s_log->m_previous(type, context, text);
        }
    }
    static inline TMessageLog *s_log = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

void TstLinks::xdgOpen_oneArgument_data()
{
    // In both texts %1 stands for the case's temporary directory, so a command that was really
    // executed would leave a file there. An empty second column means that the address must arrive
    // unchanged.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("received");   // what the opener gets; empty: the address as it is
    QTest::newRow("semicolon") << "x; touch %1/pwned" << "";
    QTest::newRow("substitution") << "$(touch %1/pwned)" << "";
    QTest::newRow("backquotes") << "`touch %1/pwned`" << "";
    QTest::newRow("quotes and blanks") << "a 'b' \"c\"  d" << "";
    QTest::newRow("line break") << "https://example.org/\ntouch %1/pwned" << "";
    QTest::newRow("pipe and redirection") << "a | touch %1/pwned > %1/out" << "";
    QTest::newRow("leading dash") << "-x --touch=%1/pwned" << "";
    QTest::newRow("mail address") << "MAILTO:ann@example.org" << "mailto:ann@example.org";
    QTest::newRow("web address: only the scheme changes")
        << "HTTP://Example/Page?Q=ABC#Top" << "http://Example/Page?Q=ABC#Top";
    QTest::newRow("mixed case") << "Https://A.example/" << "https://A.example/";
    QTest::newRow("prefixed web address") << "MAILTO:FTP://guest@files.example/" << "mailto:FTP://guest@files.example/";
    QTest::newRow("scheme with digits, plus, dash, dot") << "X-Orv+Link.2:Some/THING" << "x-orv+link.2:Some/THING";
    QTest::newRow("scheme alone") << "MAILTO:" << "mailto:";
    QTest::newRow("lower case already") << "mailto:ann@example.org" << "";
    QTest::newRow("no scheme") << "WWW.Example.org/Page" << "";
    QTest::newRow("starts with a digit: no scheme") << "1HTTP://example.org/" << "";
    QTest::newRow("blank before the colon: no scheme") << "NOT A:scheme" << "";
    QTest::newRow("letter outside ASCII: no scheme") << "MAİLTO:ann@example.org" << "";
    QTest::newRow("colon first: no scheme") << ":HTTP" << "";
    QTest::newRow("hostile text after a scheme") << "JAVASCRIPT:$(touch %1/pwned); `id`"
                                                 << "javascript:$(touch %1/pwned); `id`";
}

void TstLinks::xdgOpen_oneArgument()
{
    QFETCH(QString, address);
    QFETCH(QString, received);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    address = address.arg(dir.path());
    // When nothing else is given, the expectation is the address with its directory already filled
    // in; arg() replaces each occurrence of %1, which the redirection row needs for its two paths.
    received = received.isEmpty() ? address : received.arg(dir.path());
    const QString args = dir.filePath(QStringLiteral("args"));
    // A stand-in opener that writes its arguments, each ended by a zero byte.
    const QString opener = writeScript(dir, "opener",
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args.toUtf8() + "'");
    QVERIFY(!opener.isEmpty());

    TXdgOpenShell shell(opener);
    // Longer than the thirty seconds the test waits, so an accepted verdict can come only from the
    // opener's exit status and never from the waiting time running out.
    shell.verdictTimeoutMs = 60000;
    // Empty until the callback has run, which keeps "no verdict yet" apart from every possible
    // code. The callback writes to this local by reference.
    std::optional<int> verdict;
    shell.open(address, [&verdict](int code) { verdict = code; });
    QTRY_COMPARE_WITH_TIMEOUT(verdict, std::optional<int>(TDesktopShell::kAccepted), 30000);
    QFile written(args);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray got = written.readAll();
    // One zero byte at the very end proves a single argument: had the address been split at its
    // blanks or line breaks, the file would hold a zero byte after every piece.
    QCOMPARE(got, received.toUtf8() + '\0');
    // The directory must hold the script and its output and nothing more. A file named "pwned" or
    // "out" would mean that some shell had interpreted the address.
    const QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(present, (QStringList{QStringLiteral("args"), QStringLiteral("opener")}));
}

void TstLinks::xdgOpen_verdicts_data()
{
    // An empty body makes the test use a path where no program exists. In the third column, false
    // means only that the running state is not checked, since a script that exits at once may or
    // may not have ended yet.
    QTest::addColumn<QByteArray>("opener");   // the script's body; empty: no such program
    QTest::addColumn<int>("waitMs");          // how long its exit status counts
    QTest::addColumn<bool>("stillRunning");   // still running when OpenLink has returned
    QTest::addColumn<bool>("refused");        // "Cannot open" follows

    QTest::newRow("opens") << QByteArray("exit 0") << 60000 << false << false;
    QTest::newRow("refuses") << QByteArray("exit 1") << 60000 << false << true;
    // Ended by a signal the script has no exit status of its own, and this is treated as a
    // refusal.
    QTest::newRow("dies") << QByteArray("kill -9 $$") << 60000 << false << true;
    QTest::newRow("cannot be started") << QByteArray() << 60000 << false << true;
    // Two seconds lie well inside the waiting time, so the status 3 still counts and the user is
    // told.
    QTest::newRow("refuses after a while, in time") << QByteArray("sleep 2; exit 3") << 60000 << true << true;
    // Once 300 milliseconds have passed the address counts as opened, whatever happens later. The
    // next row ends with status 1 after three seconds and is silent for the same reason.
    QTest::newRow("stays with the program it opened") << QByteArray("sleep 3") << 300 << true << false;
    QTest::newRow("refuses after the waiting time") << QByteArray("sleep 3; exit 1") << 300 << true << false;
}

// The window goes on while the opener runs; its refusal in time is said, once, with the
// address as the question showed it; nothing else is said, nothing is printed about channels.
void TstLinks::xdgOpen_verdicts()
{
    QFETCH(QByteArray, opener);
    QFETCH(int, waitMs);
    QFETCH(bool, stillRunning);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString program = opener.isEmpty() ? dir.filePath(QStringLiteral("missing")) : writeScript(dir, "opener", opener);
    QVERIFY(!program.isEmpty());
    TXdgOpenShell shell(program);
    shell.verdictTimeoutMs = waitMs;
    setDesktopShell(&shell);
    // Declared after the shell, so it runs before the shell is destroyed and the program is never
    // left pointing at a dead local. It also works when a check returns early.
    const auto restore = qScopeGuard([this] { setDesktopShell(m_shell.get()); });
    TMessageLog log;
    m_boxes->answers = {true};

    bool ticked = false;
    // A zero timer fires only when the event loop gets its turn, so this flag shows later that the
    // window's events were served.
    QTimer::singleShot(0, m_form.get(), [&ticked] { ticked = true; });
    m_form->OpenLink(QStringLiteral("ann@example.org"));
    const QString question = QStringLiteral("ask/ok Open: MAILTO:ann@example.org ?");
    // Checked straight after OpenLink for all rows: no refusal may have been shown yet, not even
    // for a program that cannot be started. Every such report comes later, through the event loop.
    QCOMPARE(shown(*m_boxes), QStringList{question});
    if (stillRunning) {
        // Not waited for: the opener runs on while the window's events are served.
        const auto openerState = [] {
            const QList<QProcess *> all = openers();
            return all.size() == 1 ? all.front()->state() : QProcess::NotRunning;
        };
        // The process may still be starting here, so anything but NotRunning is accepted. The poll
        // below then waits for Running, which requires events to be processed while the script
        // sleeps. The helper answers NotRunning unless there is exactly one opener.
        QVERIFY(openerState() != QProcess::NotRunning);
        QTRY_VERIFY(ticked);
        QTRY_COMPARE(openerState(), QProcess::Running);
    }
    QStringList expected{question};
    if (refused) {
        expected << QStringLiteral("say Cannot open MAILTO:ann@example.org!");
        // First the message is awaited, then the end of the openers, and then the list is compared
        // again. That last comparison would show a second message for the same refusal, or a late
        // one in the rows that expect silence.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*m_boxes), expected, 30000);
    }
    // Every opener ended and its object gone; nothing more was said.
    QTRY_VERIFY_WITH_TIMEOUT(openers().isEmpty(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(shown(*m_boxes), expected);
    QVERIFY(ticked);
    for (const QString &line : std::as_const(log.lines))
        QVERIFY2(!line.contains(QStringLiteral("openChannels")), qPrintable(line));
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included here, after the class.
ORV_BROWSER_TEST_MAIN(TstLinks)
#include "tst_links.moc"
