/*
 * Settles which folder the catalog is opened from at start-up, filling the user's data folder from
 * the bundled catalog when needed. prepareCatalog() asks in order whether the alias is configured,
 * whether the data folder already holds a catalog, and whether there is a bundled one to copy.
 * copyCatalog() works in two passes, copying and then renaming, and undoes its own work on
 * failure, so the bundled folder can still serve. The alias is saved last, once the data folder
 * has its catalog; a later start then ends at the first question.
 */
#include "browser/firstrun.h"

#include "browser/application.h"
#include "db/dbtypes.h"
#include "db/session.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString &kAlias = catalogfiles::kCatalogAlias;

// The store the engine builds beside the tables (with its log and lock) is the engine's own,
// not part of a catalog.
bool isCatalogFile(const QFileInfo &fi)
{
    // A prefix test, so names that merely begin with the store's name are left out too.
    return !fi.fileName().startsWith(catalogfiles::kStoreFileName, Qt::CaseInsensitive);
}

QString copyNotice(const QString &dir)
{
    return QStringLiteral(
               "No catalog was set up yet, so the sample catalog that comes with the program has "
               "been copied to\n\n%1\n\nand is shown now. The sample is made up, for trying the "
               "program.\n\nTo browse the real catalog, download orv_db.zip (File, Get New ORV "
               "Database) and unpack it into that folder, replacing the files there. It is loaded "
               "on the next start.")
        .arg(QDir::toNativeSeparators(dir));
}

QString failureNotice(const QString &dir, const QString &reason, const QString &bundled)
{
    return QStringLiteral(
               "The sample catalog could not be copied to\n\n%1\n\n%2\n\nThe sample is opened "
               "where it was installed instead:\n\n%3\n\nTo browse the real catalog, unpack "
               "orv_db.zip into a folder you can write to and name that folder in %4 under "
               "[Aliases] as Orvalis=/path/to/folder.")
        .arg(QDir::toNativeSeparators(dir), reason, QDir::toNativeSeparators(bundled),
             QDir::toNativeSeparators(TSession::configFile()));
}

} // namespace

bool catalogAliasConfigured()
{
    // A variable that is set but empty counts as not set, and the configuration file is then
    // consulted.
    if (!qEnvironmentVariableIsEmpty("ORVBROW_ALIAS_ORVALIS"))
        return true;
    const QString file = TSession::configFile();
    if (!QFileInfo::exists(file))
        return false;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Aliases"));
    // Keys are compared one by one to ignore case, and an empty value does not count:
    // "orvalis=/data" configures the alias, "Orvalis=" does not.
    for (const QString &key : ini.childKeys())
        if (key.compare(kAlias, Qt::CaseInsensitive) == 0 && !ini.value(key).toString().isEmpty())
            return true;
    return false;
}

bool copyCatalog(const QString &from, const QString &to, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    if (!QDir().mkpath(to))
        return fail(QStringLiteral("The folder cannot be created."));

    // Each file goes to a temporary name first; only when every one is complete are they
    // renamed, so an interrupted copy never looks like a catalog.
    QStringList written;
    // Runs in step with written: finals[i] is the name that written[i] gets in the second pass.
    QStringList finals;
    auto removeWritten = [&] {
        for (const QString &f : std::as_const(written))
            QFile::remove(f);
    };
    for (const QFileInfo &fi : files) {
        if (!isCatalogFile(fi))
            continue;
        const QString target = QDir(to).filePath(fi.fileName());
        // A skipped file enters neither list, so undoing a failed copy cannot delete a file that
        // was there before.
        if (QFileInfo::exists(target))
            continue;
        const QString part = target + QStringLiteral(".part");
        // QFile::copy() does not overwrite, so a part file left by an interrupted run would make
        // this copy fail.
        QFile::remove(part);
        QFile source(fi.absoluteFilePath());
        if (!source.copy(part)) {
            removeWritten();
            // The failed part is not in written yet, so removeWritten() does not reach it.
            QFile::remove(part);
            return fail(QStringLiteral("Copying %1 failed: %2").arg(fi.fileName(), source.errorString()));
        }
        written << part;
        finals << target;
        QFile copy(part);
        // The catalog's date is the date of its files, not of the copy.
        if (copy.open(QIODevice::ReadWrite)) {
            // Setting the time needs an open file. If opening fails, the copy goes on and the file
            // keeps its new date.
            copy.setFileTime(fi.lastModified(), QFileDevice::FileModificationTime);
            copy.close();
        }
    }
    for (int i = 0; i < written.size(); ++i) {
        if (!QFile::rename(written[i], finals[i])) {
            // If the third rename fails (i = 2), finals 0 and 1 are deleted here; removeWritten()
            // then deletes the parts not yet renamed.
            for (int j = 0; j < i; ++j)
                QFile::remove(finals[j]);
            removeWritten();
            return fail(QStringLiteral("Cannot rename %1 to %2.").arg(written[i], finals[i]));
        }
    }
    return true;
}

TFirstRun prepareCatalog(const QString &bundledDir)
{
    using O = TFirstRun::TOutcome;
    TFirstRun run;
    // Holds for each early return below; only a data folder that has a catalog replaces it.
    run.catalogDirectory = bundledDir;
    if (catalogAliasConfigured()) {
        run.outcome = O::Configured;
        return run;
    }
    const QString userDir = userCatalogDirectory();
    // Asked before copying and kept, because afterwards the folder could no longer tell Adopted
    // from Copied.
    const bool userHasCatalog = folderHoldsCatalog(userDir);
    if (!userHasCatalog && bundledDir.isEmpty()) {
        run.outcome = O::NoBundledCatalog;
        return run;
    }
    if (!userHasCatalog) {
        QString why;
        if (!copyCatalog(bundledDir, userDir, &why)) {
            run.outcome = O::CopyFailed;
            run.message = failureNotice(userDir, why, bundledDir);
            return run;
        }
    }
    run.outcome = userHasCatalog ? O::Adopted : O::Copied;
    run.catalogDirectory = userDir;
    if (!userHasCatalog)
        run.message = copyNotice(userDir);
    // A failed save leaves the outcome as it is and only adds to the message, which is still empty
    // for an adopted catalog.
    try {
        TSession::saveAliasDirectory(kAlias, userDir);
    } catch (...) {
        // The copy is used for this run all the same; the next start tries again.
        run.message += (run.message.isEmpty() ? QString() : QStringLiteral("\n\n"))
                       + exceptionText(std::current_exception())
                       + QStringLiteral(": the catalog folder is used for this run only.");
    }
    return run;
}
