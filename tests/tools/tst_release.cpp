// What a release says about itself. The manual pages and the programs' --help say the same
// things: the same usage lines, and in each section the same terms in the same order, each
// page paragraph starting with the help's text. --version, the package's changelog and the
// AppStream metadata's newest release name the project's version.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// One item of a section. Usage lines are stored as terms with an empty text.
struct TEntry
{
    QString term;
    QString text;   // blanks collapsed
};
using TSections = QMap<QString, QList<TEntry>>;   // by the page's section name, upper case

// The status stays -1 when the program did not start, ran too long or crashed, so it cannot be
// taken for an exit code.
struct TRun
{
    int status = -1;
    QString out, err;
};

TRun run(const QString &program, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display, --help and --version of orvbrow must still work, and the tests behave
    // alike in a desktop session and on a build machine.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    TRun r;
    if (!p.waitForFinished(60000)) {
        // The second wait lets the killed process end before p is destroyed.
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The help: "Title:" lines open sections ("usage:" is the page's SYNOPSIS); a term is
// indented by two blanks, its text by six.
TSections parseHelp(const QString &help)
{
    TSections sections;
    // Points at the open section's list inside sections. It is null until the first title, so
    // lines before that are dropped.
    QList<TEntry> *current = nullptr;
    for (const QString &line : help.split(u'\n')) {
        if (line.isEmpty())
            continue;
        // A title starts in the first column and ends in a colon, so "Exit status:" opens EXIT
        // STATUS. The test for six blanks comes before the one for two, because a line indented by
        // six also begins with two and would be taken for a term.
        if (!line.startsWith(u' ') && line.endsWith(u':')) {
            QString title = line.chopped(1).toUpper();
            if (title == QLatin1String("USAGE"))
                title = QStringLiteral("SYNOPSIS");
            current = &sections[title];
        } else if (current && line.startsWith(QLatin1String("      "))) {
            // A text may run over several lines; they are joined with single blanks, so the help's
            // line breaks do not matter in the comparison.
            if (!current->isEmpty())
                current->last().text = (current->last().text + u' ' + line).simplified();
        } else if (current && line.startsWith(QLatin1String("  "))) {
            current->append({line.simplified(), QString()});
        }
    }
    return sections;
}

// Turns the escapes the pages use into the plain characters the help prints. Font changes simply
// vanish.
QString unescapeRoff(QString s)
{
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
    s.remove(font);
    s.replace(QLatin1String("\\-"), QLatin1String("-"));
    s.replace(QLatin1String("\\(aq"), QLatin1String("'"));
    s.replace(QLatin1String("\\(dq"), QLatin1String("\""));
    s.replace(QLatin1String("\\&"), QString());
    s.replace(QLatin1String("\\ "), QLatin1String(" "));
    // Has to be last: it yields a bare backslash, which an earlier step could read as the start of
    // another escape. Done first, \e- would become \- and then lose its backslash.
    s.replace(QLatin1String("\\e"), QLatin1String("\\"));
    return s;
}

// The page: ".SH" opens a section; in SYNOPSIS every text line is an entry, elsewhere ".TP"
// opens an entry whose first line is the term and whose next lines, up to the next
// paragraph macro, are its text.
TSections parsePage(const QString &source)
{
    TSections sections;
    QString section;
    // Term means .TP was just seen and the next text line is the term; Text means further lines
    // belong to that entry; in Outside, text lines are ignored except in SYNOPSIS.
    enum class TState { Outside, Term, Text } state = TState::Outside;
    for (const QString &raw : source.split(u'\n')) {
        if (raw.startsWith(QLatin1String(".\\\"")) || raw.isEmpty())
            continue;
        QString line = raw;
        if (line.startsWith(u'.')) {
            const QString macro = line.section(u' ', 0, 0);
            const QString rest = line.section(u' ', 1);
            if (macro == QLatin1String(".SH")) {
                // The quotes go because a title of two words may be written with them, as in .SH
                // "EXIT STATUS".
                section = QString(rest).remove(u'"').toUpper();
                state = TState::Outside;
                continue;
            }
            if (macro == QLatin1String(".TP")) {
                state = TState::Term;
                continue;
            }
            if (macro == QLatin1String(".B") || macro == QLatin1String(".I")) {
                // These macros carry text of their own, so the line goes on to the text handling
                // below without its macro.
                line = QString(rest).remove(u'"');
            } else {
                // .PP, .SS, .RS and the like end an entry; .nf, .fi and .br change nothing here.
                if (macro != QLatin1String(".nf") && macro != QLatin1String(".fi") && macro != QLatin1String(".br"))
                    state = TState::Outside;
                continue;
            }
        }
        const QString text = unescapeRoff(line).simplified();
        QList<TEntry> &entries = sections[section];
        // Tested before the state, as usage lines stand there without .TP.
        if (section == QLatin1String("SYNOPSIS")) {
            entries.append({text, QString()});
        } else if (state == TState::Term) {
            entries.append({text, QString()});
            state = TState::Text;
        } else if (state == TState::Text) {
            // There is an entry to extend here: Text follows only after a term was appended, and
            // .SH resets the state when the section changes.
            entries.last().text = (entries.last().text + u' ' + text).simplified();
        }
    }
    return sections;
}

// An unreadable file gives an empty string, and callers that need the text check for that.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

QString programPath(const QString &name)
{
    return name == QLatin1String("orvcat") ? QStringLiteral(ORVCAT_PATH) : QStringLiteral(ORVBROW_PATH);
}

QString pagePath(const QString &name)
{
    return QStringLiteral(ORV_SOURCE_DIR "/docs/man/%1.1").arg(name);
}

QStringList terms(const QList<TEntry> &entries)
{
    QStringList out;
    for (const TEntry &e : entries)
        out << e.term;
    return out;
}

} // namespace

// Runs the built programs and reads the manual pages, changelog and metadata from the source tree,
// so what a user is told is compared in its final form.
class TstRelease : public QObject
{
    Q_OBJECT

private slots:
    void helpAndPageAgree_data();
    void helpAndPageAgree();
    void wrongUsageShowsTheSynopsis_data();
    void wrongUsageShowsTheSynopsis();
    void versionIsTheProjects_data();
    void versionIsTheProjects();
    void pagesRenderWithoutWarnings_data();
    void pagesRenderWithoutWarnings();
    void packageAndMetadataNameTheVersion_data();
    void packageAndMetadataNameTheVersion();
};

// orvbrow has no COMMANDS row.
void TstRelease::helpAndPageAgree_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("section");
    for (const char *section : {"SYNOPSIS", "COMMANDS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS"})
        QTest::addRow("orvcat %s", section) << "orvcat" << section;
    for (const char *section : {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS"})
        QTest::addRow("orvbrow %s", section) << "orvbrow" << section;
}

void TstRelease::helpAndPageAgree()
{
    QFETCH(QString, program);
    QFETCH(QString, section);
    const TRun help = run(programPath(program), {QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    const QString source = readFile(pagePath(program));
    QVERIFY2(!source.isEmpty(), qPrintable(pagePath(program)));

    // A missing section comes back as an empty list. The check on the help's list below keeps two
    // missing sections from counting as agreement.
    const QList<TEntry> fromHelp = parseHelp(help.out).value(section);
    const QList<TEntry> fromPage = parsePage(source).value(section);
    QVERIFY2(!fromHelp.isEmpty(), qPrintable(help.out));
    // Also ensures that both lists have the same length, which the indexing of fromPage below
    // relies on.
    QCOMPARE(terms(fromPage), terms(fromHelp));
    for (qsizetype i = 0; i < fromHelp.size(); ++i) {
        // The page may say more, after what the help says.
        QVERIFY2(fromPage[i].text.startsWith(fromHelp[i].text),
                 qPrintable(QStringLiteral("%1\n  page: %2\n  help: %3")
                                .arg(fromHelp[i].term, fromPage[i].text, fromHelp[i].text)));
    }
}

// A folder that is not there makes list end with status 1 in tst_orvcatlist.cpp. The 2 expected
// here shows that the usage is judged before the folder is looked at.
void TstRelease::wrongUsageShowsTheSynopsis_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"show"};
    QTest::newRow("dump without a file") << QStringList{"dump"};
    QTest::newRow("sample without --files") << QStringList{"sample", "/nonexistent"};
    QTest::newRow("list with an unknown option") << QStringList{"list", "/nonexistent", "--sort"};
    QTest::newRow("update without a folder") << QStringList{"update"};
    QTest::newRow("fetch without a name") << QStringList{"fetch", "/nonexistent"};
    QTest::newRow("library with an unknown option") << QStringList{"library", "/nonexistent", "--all"};
}

void TstRelease::wrongUsageShowsTheSynopsis()
{
    QFETCH(QStringList, args);
    const TRun r = run(programPath(QStringLiteral("orvcat")), args);
    QCOMPARE(r.status, 2);
    // The usage goes to the error output only, so a pipe reading the normal output gets nothing.
    QVERIFY(r.out.isEmpty());
    const QStringList synopsis = terms(parsePage(readFile(pagePath(QStringLiteral("orvcat")))).value("SYNOPSIS"));
    QVERIFY(!synopsis.isEmpty());
    // Every usage line the error output shows is one of the page's.
    int shown = 0;
    for (QString line : r.err.split(u'\n', Qt::SkipEmptyParts)) {
        line = line.simplified();
        // 7 is the length of "usage: "; what remains is compared with the page's synopsis line.
        if (line.startsWith(QLatin1String("usage: ")))
            line = line.mid(7);
        // Other lines, such as the message about what was wrong, are passed over.
        if (!line.startsWith(QLatin1String("orvcat ")))
            continue;
        QVERIFY2(synopsis.contains(line), qPrintable(line));
        ++shown;
    }
    // Without this, output in which no usage line was recognised would pass.
    QVERIFY2(shown > 0, qPrintable(r.err));
}

void TstRelease::versionIsTheProjects_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("orvbrow") << "orvbrow";
    QTest::newRow("orvcat") << "orvcat";
}

void TstRelease::versionIsTheProjects()
{
    QFETCH(QString, program);
    // No display needed: a terminal without one can ask.
    const TRun r = run(programPath(program), {QStringLiteral("--version")});
    QCOMPARE(r.status, 0);
    // The line is compared whole, with its line end, so nothing may be printed before or after it.
    QCOMPARE(r.out, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(ORV_PROJECT_VERSION)));
}

void TstRelease::pagesRenderWithoutWarnings_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("orvbrow") << "orvbrow";
    QTest::newRow("orvcat") << "orvcat";
}

void TstRelease::pagesRenderWithoutWarnings()
{
    QFETCH(QString, program);
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        QSKIP("groff is not installed");
    // -z suppresses the formatted page and -ww turns on all warnings, which groff writes to the
    // error output. They need not change the exit status, so that output is compared as well.
    const TRun r = run(groff, {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                               QStringLiteral("-Tutf8"), pagePath(program)});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
}

// In the sample line below, the optional group takes "1:", the capture stops at the hyphen and
// yields 2.1.0, and the last group takes "-3".
void TstRelease::packageAndMetadataNameTheVersion_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("pattern");   // the version is its first group, at its first match
    // "orvbrow (1:2.1.0-3) unstable; ...": the upstream part, without epoch and revision.
    QTest::newRow("package changelog") << "debian/changelog"
                                       << "^orvbrow \\((?:\\d+:)?([^)\\s-]+)(?:-[^)\\s]+)?\\)";
    QTest::newRow("AppStream newest release") << "resources/desktop/example.tamberlin.orvbrow.metainfo.xml"
                                              << "<release\\s[^>]*version=\"([^\"]+)\"";
}

void TstRelease::packageAndMetadataNameTheVersion()
{
    QFETCH(QString, file);
    QFETCH(QString, pattern);
    const QString text = readFile(QStringLiteral(ORV_SOURCE_DIR "/") + file);
    QVERIFY2(!text.isEmpty(), qPrintable(file));
    // The multiline option lets ^ match at the start of any line. Only the first match counts, so
    // the newest entry has to stand at the top of either file.
    const QRegularExpressionMatch m =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    QVERIFY2(m.hasMatch(), qPrintable(file));
    QCOMPARE(m.captured(1), QStringLiteral(ORV_PROJECT_VERSION));
}

QTEST_GUILESS_MAIN(TstRelease)
#include "tst_release.moc"
