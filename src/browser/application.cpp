/*
 * Turns exceptions into messages for the user and keeps two settings of the running program.
 * Whatever escapes an event handler is caught in notify, goes through reportException and becomes
 * text in exceptionText. Separately, the help file and bundled catalog paths live in
 * function-local statics that plain getters and setters share, and two helpers work out where the
 * help file lies on disk.
 */
#include "browser/application.h"

#include "db/dbtypes.h"
#include "grid/dialogs.h"

#include <QDir>
#include <QFileInfo>

QString exceptionText(std::exception_ptr error)
{
    // Rethrowing is the way to get at the type behind the pointer. The pointer must hold an
    // exception: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const EDatabaseError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

void reportException(std::exception_ptr error)
{
    // The user stopped it: nothing to report.
    if (isCancellation(error))
        return;
    // Fetched before the try, so that the handler below can still log it when the message box
    // fails.
    const QString text = exceptionText(error);
    // A failure inside the report itself must not escape into Qt either.
    try {
        dialogs::showError(QApplication::activeWindow(), text);
    } catch (...) {
        qWarning("%s", qUtf8Printable(text));
    }
}

TOrvApplication::TOrvApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TOrvApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        // The receiver did not finish with the event, so it counts as not handled, and the event
        // loop goes on.
        return false;
    }
}

namespace {

QString &helpFileSetting()
{
    // Created on the first call, so it is ready however early a caller asks; the reference lets
    // the setter write to the same string.
    static QString file;
    return file;
}

QString &bundledCatalogSetting()
{
    static QString folder;
    return folder;
}

} // namespace

QString applicationHelpFile()
{
    return helpFileSetting();
}

void setApplicationHelpFile(const QString &file)
{
    helpFileSetting() = file;
}

QString bundledCatalogFolder()
{
    return bundledCatalogSetting();
}

void setBundledCatalogFolder(const QString &folder)
{
    bundledCatalogSetting() = folder;
}

QString helpFileInFolder(const QString &programFolder)
{
    QString folder = QDir::fromNativeSeparators(programFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("orvbrow.hlp");
}

QString programHelpFile(const QString &programFolder)
{
    const QString beside = helpFileInFolder(programFolder);
    if (QFileInfo(beside).isFile())
        return beside;
    // Packages keep data out of bin: /usr/bin/orvbrow reads /usr/share/orvbrow/orvbrow.hlp.
    const QString installed =
        QDir::cleanPath(QDir::fromNativeSeparators(programFolder) + QStringLiteral("/../share/orvbrow/orvbrow.hlp"));
    // Neither file found: the path beside the program is returned although nothing is there, so
    // the result is never empty.
    return QFileInfo(installed).isFile() ? installed : beside;
}
