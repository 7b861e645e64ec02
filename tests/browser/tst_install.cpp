// The installed program: `cmake --install` of this build tree into a temporary prefix puts
// the program, its help file, orvcat, the desktop entry, the icons, the AppStream metadata,
// the manual pages, the completion and the sample catalog in their places, the validators
// of the desktop accept them, and the installed program starts on its own sample catalog.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The outcome of one child process. The status is the exit code only after a normal end; a crash,
// a timeout or a failed start leaves -1, so one comparison with 0 covers them all.
struct Run {
    int status = -1;
    QString out, err;
};

// Starts the program directly, without a shell, so each argument arrives as one word whatever
// blanks it has. An empty environment, the default, lets the child inherit the one of this
// process. A filled one replaces it whole, which is why the callers begin with systemEnvironment()
// and change only single variables.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // The wait is bounded at two minutes, and it also returns false for a program that could not
    // be started. After the kill, the second wait lets the child end before p is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out: ") + program;
        return r;
    }
    // After a crash exitCode() has no meaning, so the way the process ended is asked first.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The [Desktop Entry] group, key by key.
QHash<QString, QString> readDesktopEntry(const QString &path)
{
    // A file that cannot be opened gives an empty hash, which the callers notice as a missing key
    // or a wrong value. A key that comes twice keeps its last value.
    QHash<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!f.atEnd()) {
        // Only the first '=' splits: "Exec=/a --b=c" gives the key "Exec" and the value "/a
        // --b=c". Quotes and escapes stay as written, and a localised "Name[de]" is a key of its
        // own. Each line that starts with '[' decides the group again, so the keys of a later
        // group do not overwrite these.
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'['))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.contains(u'=') && !line.startsWith(u'#'))
            keys.insert(line.section(u'=', 0, 0).trimmed(), line.section(u'=', 1).trimmed());
    }
    return keys;
}

} // namespace

// The test functions share the one installation that initTestCase makes in m_prefix; only
// desktopEntryStaged makes another, in a folder of its own. A function that changes the shared
// tree has to put it back, because the functions after it look at the same files.
class TstInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesAreInPlace_data();
    void filesAreInPlace();
    void nothingElseInBin();
    void validatorsAccept_data();
    void validatorsAccept();
    void desktopEntry_data();
    void desktopEntry();
    void desktopEntryStaged_data();
    void desktopEntryStaged();
    void iconsHaveTheirSizes_data();
    void iconsHaveTheirSizes();
    void sampleCatalogIsInstalledWithoutStore();
    void installedProgramStartsOnItsSample();
    void installedProgramOpensTheSampleInPlaceWhenTheCopyFails();

private:
    // A home of its own for one start of the installed program.
    QProcessEnvironment programEnvironment(const QString &home) const;

    // Made together with the test object, so the data functions can build expected paths from it.
    // The folder and all in it are removed when the object is destroyed.
    QTemporaryDir m_prefix;
};

void TstInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // Both ORV_ macros have to be string literals, since QStringLiteral takes nothing else. When
    // this step fails, Qt Test skips the test functions, so none of them reports missing files as
    // a second fault.
    const Run r = run(QStringLiteral(ORV_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(ORV_BINARY_DIR), QStringLiteral("--prefix"),
                       m_prefix.path()});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
}

void TstInstall::filesAreInPlace_data()
{
    // Paths are relative to the prefix. The flag is compared in both directions: a data file with
    // an execute bit fails just as a program without one does.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "bin/orvbrow" << true;
    QTest::newRow("command-line tool") << "bin/orvcat" << true;
    // Data stays out of bin: packages' checkers insist.
    QTest::newRow("help file in the data folder") << "share/orvbrow/orvbrow.hlp" << false;
    QTest::newRow("desktop entry") << "share/applications/orvbrow.desktop" << false;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/orvbrow.svg" << false;
    QTest::newRow("sample catalog") << "share/orvbrow/catalog/FILES.DB" << false;
    QTest::newRow("AppStream metadata") << "share/metainfo/example.tamberlin.orvbrow.metainfo.xml" << false;
    QTest::newRow("manual page of the program") << "share/man/man1/orvbrow.1" << false;
    QTest::newRow("manual page of orvcat") << "share/man/man1/orvcat.1" << false;
    QTest::newRow("completion of orvcat") << "share/bash-completion/completions/orvcat" << false;
}

void TstInstall::filesAreInPlace()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo fi(QDir(m_prefix.path()).filePath(path));
    QVERIFY2(fi.isFile(), qPrintable(fi.filePath()));
    QVERIFY(fi.size() > 0);
    QCOMPARE(fi.isExecutable(), executable);
}

void TstInstall::nothingElseInBin()
{
    // entryList leaves hidden files out unless asked, so a stray dot file would otherwise pass
    // unseen. The comparison is with the complete list, so a new program in bin has to be added
    // here and in filesAreInPlace_data.
    QStringList files = QDir(m_prefix.filePath(QStringLiteral("bin"))).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, QStringList({"orvbrow", "orvcat"}));
}

void TstInstall::validatorsAccept_data()
{
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QStringList>("args");   // "PREFIX" stands for the installation's prefix
    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList{"PREFIX/share/applications/orvbrow.desktop"};
    QTest::newRow("AppStream metadata")
        << "appstreamcli" << QStringList{"validate", "--no-net", "PREFIX/share/metainfo/example.tamberlin.orvbrow.metainfo.xml"};
    // The metadata with what it names: the desktop entry of its launchable, the icon.
    QTest::newRow("AppStream tree") << "appstreamcli" << QStringList{"validate-tree", "--no-net", "PREFIX"};
}

void TstInstall::validatorsAccept()
{
    QFETCH(QString, validator);
    QFETCH(QStringList, args);
    // A validator that is not on PATH skips its row instead of failing it, so the suite still runs
    // on a machine without the desktop tools.
    const QString program = QStandardPaths::findExecutable(validator);
    if (program.isEmpty())
        QSKIP(qPrintable(validator + QStringLiteral(" is not installed (Debian: desktop-file-utils, appstream)")));
    // The replacement works inside each argument: "PREFIX/share/x" becomes the file below the
    // prefix, and the bare "PREFIX" of the tree check becomes the prefix itself.
    args.replaceInStrings(QStringLiteral("PREFIX"), m_prefix.path());
    const Run r = run(program, args);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // Warnings fail too; notes (I:) are allowed.
    QVERIFY2(!r.out.contains(QStringLiteral("W: ")) && !r.out.contains(QStringLiteral("E: ")), qPrintable(r.out));
}

void TstInstall::desktopEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: any non-empty value
    QTest::newRow("Type") << "Type" << "Application";
    // The installed program by its full path: the prefix's bin folder need not be on PATH.
    QTest::newRow("Exec") << "Exec" << m_prefix.filePath(QStringLiteral("bin/orvbrow"));
    QTest::newRow("Icon") << "Icon" << "orvbrow";
    QTest::newRow("Terminal") << "Terminal" << "false";
    QTest::newRow("Name") << "Name" << "";
    QTest::newRow("Comment") << "Comment" << "";
    QTest::newRow("Categories") << "Categories" << "";
}

void TstInstall::desktopEntry()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const auto keys = readDesktopEntry(m_prefix.filePath(QStringLiteral("share/applications/orvbrow.desktop")));
    // The presence of the key is checked first, so that a missing key is reported by its name and
    // not as an empty value.
    QVERIFY2(keys.contains(key), qPrintable(key));
    if (value.isEmpty())
        QVERIFY(!keys.value(key).isEmpty());
    else
        QCOMPARE(keys.value(key), value);
    // Categories is a list in the desktop entry format, where a semicolon ends each item, the last
    // one too.
    if (key == QLatin1String("Categories"))
        QVERIFY(keys.value(key).endsWith(u';'));
    if (key == QLatin1String("Exec")) {
        // The value is taken as a path just as it stands, which holds while the prefix has no
        // character that needs quoting; desktopEntryStaged covers those that do.
        const QFileInfo program(keys.value(key));
        QVERIFY(program.isAbsolute());
        QVERIFY(program.isExecutable());
    }
}

void TstInstall::desktopEntryStaged_data()
{
    // The third row passes through two layers. Inside the quotes of an Exec value a dollar sign
    // needs a backslash, and the file format doubles each backslash, so "a$b" is written as a, two
    // backslashes, $b. A percent sign would start a field code and is doubled: "b%c" becomes
    // "b%%c". The C++ literals here escape the backslashes once more.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("exec");   // the Exec line's value, as written in the file
    QTest::newRow("plain") << "/opt/orv" << "/opt/orv/bin/orvbrow";
    QTest::newRow("blank: quoted") << "/opt/orv browser" << "\"/opt/orv browser/bin/orvbrow\"";
    QTest::newRow("dollar and percent: escaped") << "/opt/a$b%c" << "\"/opt/a\\\\$b%%c/bin/orvbrow\"";
}

// Installed with DESTDIR, as packages are built: the files land below DESTDIR, the entry
// names the program where it will be once the package is installed.
void TstInstall::desktopEntryStaged()
{
    QFETCH(QString, prefix);
    QFETCH(QString, exec);
    QTemporaryDir stage;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the prefix when it writes files. The prefix "/opt/orv"
    // therefore lands in "<stage>/opt/orv", while the entry must still say "/opt/orv/bin/orvbrow".
    env.insert(QStringLiteral("DESTDIR"), stage.path());
    const Run r = run(QStringLiteral(ORV_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(ORV_BINARY_DIR), QStringLiteral("--prefix"), prefix,
                       QStringLiteral("--component"), QStringLiteral("desktop_entry")},
                      env);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // Plain joining works because each prefix in the table starts with a slash.
    const QString entry = stage.path() + prefix + QStringLiteral("/share/applications/orvbrow.desktop");
    QVERIFY2(QFileInfo(entry).isFile(), qPrintable(entry));
    QCOMPARE(readDesktopEntry(entry).value(QStringLiteral("Exec")), exec);
    // Nothing may land in the real prefix outside the stage.
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("/share/applications/orvbrow.desktop")));
}

void TstInstall::iconsHaveTheirSizes_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TstInstall::iconsHaveTheirSizes()
{
    QFETCH(int, size);
    // arg() replaces both places of %1, so 16 gives "16x16".
    const QString path = m_prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/orvbrow.png").arg(size));
    QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // A picture, not an empty square: the corner is clear, the middle is drawn.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The probe lies in the middle of the width and three quarters down: (8, 12) for size 16,
    // (128, 192) for size 256. New artwork has to be fully opaque there and fully clear in the top
    // left corner.
    QCOMPARE(qAlpha(image.pixel(size / 2, size * 3 / 4)), 255);

    QSvgRenderer svg(m_prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/orvbrow.svg")));
    QVERIFY(svg.isValid());
    QCOMPARE(svg.defaultSize(), QSize(256, 256));
}

void TstInstall::sampleCatalogIsInstalledWithoutStore()
{
    const QDir catalog(m_prefix.filePath(QStringLiteral("share/orvbrow/catalog")));
    // The full list, hidden files included, is compared in name order, so a store file left in the
    // source folder and installed with the rest would show up here.
    QStringList files = catalog.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files, QStringList({"AUTHORS.DB", "AUTHORS.MB", "FILES.DB", "FILES.MB", "FILESAUT.DB", "FILESCAT.DB"}));
}

QProcessEnvironment TstInstall::programEnvironment(const QString &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's environment must not reach the program, as the tests
    // expect it to find its catalog by itself.
    env.remove(QStringLiteral("ORVBROW_ALIAS_ORVALIS"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // run() waits for the program to end, so a start that stayed open would use up the whole
    // waiting time.
    env.insert(QStringLiteral("ORVBROW_EXIT_AFTER_SHOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    // The three folders lie below the home of the test, which keeps the user's own settings out of
    // play and lets the tests look for "data/orvbrow/catalog" and "config/orvbrow/aliases.ini"
    // there.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    return env;
}

void TstInstall::installedProgramStartsOnItsSample()
{
    QTemporaryDir home;
    const QString program = m_prefix.filePath(QStringLiteral("bin/orvbrow"));
    const QString userCatalog = home.filePath(QStringLiteral("data/orvbrow/catalog"));

    Run first = run(program, {}, programEnvironment(home.path()));
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.out.contains(QStringLiteral("orvbrow: shown: Orvalis DataBase Browser")), qPrintable(first.out));
    // The first start says once where the sample went.
    QCOMPARE(first.err.count(QStringLiteral("orvbrow: message: ")), 1);
    QVERIFY2(first.err.contains(QStringLiteral("orvbrow: message: No catalog was set up yet")), qPrintable(first.err));
    QVERIFY(first.err.contains(userCatalog));
    QVERIFY(QFileInfo::exists(userCatalog + QStringLiteral("/FILES.DB")));
    // The sample was opened from the copy (its store lies beside it), not where it was installed.
    QVERIFY(QFileInfo::exists(userCatalog + QStringLiteral("/orvbrow-store.sqlite")));
    QVERIFY(!QFileInfo::exists(m_prefix.filePath(QStringLiteral("share/orvbrow/catalog/orvbrow-store.sqlite"))));
    QSettings ini(home.filePath(QStringLiteral("config/orvbrow/aliases.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Aliases/Orvalis")).toString(), userCatalog);

    // Same home as before: the alias and the copy of the first start are in place, so this one
    // must have nothing to say.
    Run second = run(program, {}, programEnvironment(home.path()));
    QVERIFY2(second.status == 0, qPrintable(second.out + second.err));
    QVERIFY(second.out.contains(QStringLiteral("orvbrow: shown: ")));
    QVERIFY2(!second.err.contains(QStringLiteral("orvbrow: message: ")), qPrintable(second.err));
    QVERIFY(!second.err.contains(QStringLiteral("orvbrow: error: ")));
}

void TstInstall::installedProgramOpensTheSampleInPlaceWhenTheCopyFails()
{
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data"))));
    // A plain file stands where the program's data folder would be, so "data/orvbrow/catalog"
    // cannot be created. Unlike a permission, this also stops a test run as root.
    QFile block(home.filePath(QStringLiteral("data/orvbrow")));
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    // The installed folder read-only, as under /usr: the engine keeps its store in the cache.
    const QString installed = m_prefix.filePath(QStringLiteral("share/orvbrow/catalog"));
    const QFileDevice::Permissions before = QFile(installed).permissions();
    QVERIFY(QFile(installed).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));

    const Run r = run(m_prefix.filePath(QStringLiteral("bin/orvbrow")), {}, programEnvironment(home.path()));
    // The permissions go back before the first check, because a failing QVERIFY returns at once. A
    // folder left read-only would keep m_prefix from removing its files.
    QFile(installed).setPermissions(before);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QVERIFY(r.out.contains(QStringLiteral("orvbrow: shown: ")));
    QVERIFY2(r.err.contains(QStringLiteral("could not be copied")), qPrintable(r.err));
    QVERIFY(r.err.contains(installed));
    QVERIFY(!r.err.contains(QStringLiteral("orvbrow: error: ")));
    // No alias is written for the installed folder after a failed copy.
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config/orvbrow/aliases.ini"))));
}

// The test itself runs on a QCoreApplication and needs no display; the browser it starts gets the
// offscreen platform from programEnvironment.
QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
