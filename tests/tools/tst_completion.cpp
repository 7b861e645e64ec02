// The bash completion of orvcat: commands, options not given yet, no guesses for values of
// the user's own, folders for DIR and --to, .DB files in any letter case for dump, .zip for
// --from.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs the completion script in a real bash process instead of judging its text. initTestCase lays
// out one folder of sample files, a row of offers_data is a command line as typed so far, and
// complete hands it to bash and returns what would be shown to the user. Rows share the folder, so
// a file added to it can change the expected list of several rows.
class TstCompletion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offers_data();
    void offers();
    void registersForOrvcat();

private:
    // What bash offers for the words typed so far, the last being the word under the cursor.
    QStringList complete(const QStringList &words, QString *error);

    // Stays empty when no bash is found; initTestCase then skips, and with it the whole test
    // class.
    QString m_bash;
    QTemporaryDir m_dir;
};

void TstCompletion::initTestCase()
{
    m_bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (m_bash.isEmpty())
        QSKIP("bash is not installed");
    QVERIFY(m_dir.isValid());
    const QDir dir(m_dir.path());
    // "cat" and "cat2" share a beginning, so the word "ca" must bring both of them and leave out
    // "data".
    for (const char *folder : {"cat", "cat2", "data"})
        QVERIFY(dir.mkdir(QString::fromLatin1(folder)));
    // Three spellings of the table suffix must be offered for dump, while notes.txt and
    // data.db.txt must not: in the latter ".db" stands in the middle of the name. FILES.MB lies
    // beside FILESCAT.DB so that completing "cat/" has something to leave out.
    for (const char *file : {"FILES.DB", "authors.db", "Mixed.Db", "notes.txt", "orv_db.zip", "cat/FILESCAT.DB",
                             "cat/FILES.MB", "data.db.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

QStringList TstCompletion::complete(const QStringList &words, QString *error)
{
    // Sets by hand the variables bash fills in when Tab is pressed. $1 is the script and $2 the
    // folder; after "shift 2" the typed words remain. For orvcat, list and an empty word $# is 3,
    // so COMP_CWORD is 2, the last word. COMP_POINT is the length of the line, which puts the
    // cursor at its end. A script that cannot be sourced or a folder that cannot be entered ends
    // with status 3.
    static const QString driver = QStringLiteral(
        "source \"$1\" || exit 3; cd \"$2\" || exit 3; shift 2; "
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
        "_orvcat 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"");
    QProcess p;
    // The two options keep the user's own startup files out of the result. The word "bash" after
    // the driver becomes $0, without which the script's path would not be $1.
    p.start(m_bash, QStringList{QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"), driver,
                                QStringLiteral("bash"), QStringLiteral(ORV_COMPLETION_FILE), m_dir.path()}
                        + words);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    // With an empty COMPREPLY printf still prints one blank line; skipping empty parts turns that
    // into an empty list.
    QStringList offered = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    offered.sort();
    return offered;
}

// The last word of a row is the one being completed, so a closing "" means the cursor stands after
// a space. offers sorts the expected list, hence a row may name its words in any order.
void TstCompletion::offers_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    const QStringList folders{"cat", "cat2", "data"};
    const QStringList commands{"--help",  "--version", "dump",   "fetch",
                               "facets", "library", "list", "sample", "update", "whatsnew"};
    QTest::newRow("commands") << QStringList{"orvcat", ""} << commands;
    QTest::newRow("a command begun") << QStringList{"orvcat", "u"} << QStringList{"update"};
    QTest::newRow("an option begun") << QStringList{"orvcat", "--v"} << QStringList{"--version"};
    QTest::newRow("dump: tables in any case, and folders")
        << QStringList{"orvcat", "dump", ""} << QStringList{"FILES.DB", "Mixed.Db", "authors.db"} + folders;
    QTest::newRow("dump: inside a folder") << QStringList{"orvcat", "dump", "cat/"} << QStringList{"cat/FILESCAT.DB"};
    QTest::newRow("dump: one table only") << QStringList{"orvcat", "dump", "FILES.DB", ""} << QStringList{};
    QTest::newRow("list: folders for DIR") << QStringList{"orvcat", "list", ""} << folders;
    QTest::newRow("list: a folder begun") << QStringList{"orvcat", "list", "ca"} << QStringList{"cat", "cat2"};
    QTest::newRow("list: options") << QStringList{"orvcat", "list", "-"}
                                   << QStringList{"--count", "--filter", "--near", "--search"};
    // "AB" is the value of --near, so the word after it is a fresh one: the two options already
    // given drop out and the other two remain.
    QTest::newRow("list: options not given yet, after DIR")
        << QStringList{"orvcat", "list", "cat", "--count", "--near", "AB", ""} << QStringList{"--filter", "--search"};
    QTest::newRow("list: no guess at an expression") << QStringList{"orvcat", "list", "cat", "--filter", ""}
                                                     << QStringList{};
    QTest::newRow("sample: options") << QStringList{"orvcat", "sample", "--"} << QStringList{"--files", "--seed"};
    QTest::newRow("sample: no guess at a number") << QStringList{"orvcat", "sample", "--files", ""} << QStringList{};
    // "10" belongs to --files and must not be taken for DIR, which is still to come.
    QTest::newRow("sample: DIR after the options") << QStringList{"orvcat", "sample", "--files", "10", ""} << folders;
    QTest::newRow("update: DIR") << QStringList{"orvcat", "update", ""} << folders;
    QTest::newRow("update: --from after DIR") << QStringList{"orvcat", "update", "cat", ""} << QStringList{"--from"};
    QTest::newRow("update: archives and folders for --from")
        << QStringList{"orvcat", "update", "cat", "--from", ""} << QStringList{"orv_db.zip"} + folders;
    QTest::newRow("whatsnew: DIR") << QStringList{"orvcat", "whatsnew", ""} << folders;
    QTest::newRow("whatsnew: options after DIR") << QStringList{"orvcat", "whatsnew", "cat", ""}
                                                 << QStringList{"--all", "--json"};
    QTest::newRow("whatsnew: an option not given yet")
        << QStringList{"orvcat", "whatsnew", "cat", "--json", ""} << QStringList{"--all"};
    QTest::newRow("fetch: DIR") << QStringList{"orvcat", "fetch", ""} << folders;
    QTest::newRow("fetch: options after DIR") << QStringList{"orvcat", "fetch", "cat", "-"}
                                              << QStringList{"--all-shown", "--to", "--unpack"};
    QTest::newRow("fetch: no guess at a name or a filter")
        << QStringList{"orvcat", "fetch", "cat", "--all-shown", ""} << QStringList{};
    // a.zip is a plain name after DIR; it must not stop the options from being offered.
    QTest::newRow("fetch: options not given yet, after names")
        << QStringList{"orvcat", "fetch", "cat", "a.zip", "--unpack", ""} << QStringList{"--all-shown", "--to"};
    QTest::newRow("fetch: folders for --to") << QStringList{"orvcat", "fetch", "cat", "--to", ""} << folders;
    QTest::newRow("library: its options after DIR") << QStringList{"orvcat", "library", "cat", ""}
                                                    << QStringList{"--clear-rejected", "--to"};
    QTest::newRow("an unknown command: nothing") << QStringList{"orvcat", "show", ""} << QStringList{};
}

void TstCompletion::offers()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    offered.sort();
    QString error;
    const QStringList got = complete(words, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(got, offered);
}

// offers calls _orvcat directly and would pass even if bash never used it. Here "complete -p"
// prints the registration made by sourcing the script, and fails if there is none.
void TstCompletion::registersForOrvcat()
{
    QProcess p;
    p.start(m_bash, {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                     QStringLiteral("source \"$1\" && complete -p orvcat"), QStringLiteral("bash"),
                     QStringLiteral(ORV_COMPLETION_FILE)});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("complete -F _orvcat orvcat"));
}

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
