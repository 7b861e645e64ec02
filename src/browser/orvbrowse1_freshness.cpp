// The catalog's freshness check: a catalog whose files table was last written more than a
// week ago brings the offer of a fresh copy.
#include "browser/orvbrowse1.h"

#include "db/catalog.h"
#include "db/session.h"
#include "grid/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// The file at path, or the one in the same folder whose name differs only in letter case:
// catalogs are made on systems that ignore case, and their table files arrive as FILES.DB,
// files.db or Files.DB alike. Empty when there is none.
QString existingFileIgnoringCase(const QString &folder, const QString &name)
{
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo(exact).isFile())
        return exact;
    QDir dir(folder);
    if (!dir.exists())
        return QString();
    // Sorted, so that a folder holding several spellings always gives the same one.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries)
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry.filePath();
    return QString();
}

} // namespace

TDateTime TForm1::GetDatabaseDate()
{
    const TTable &files = m_tables->Table1;
    QString folder = TSession::instance().describeDatabase(files.databaseName()).directory;
    // The description's folder ends at its first zero character, if it holds one.
    if (const qsizetype end = folder.indexOf(QChar(u'\0')); end >= 0)
        folder.truncate(end);
    const QString file = existingFileIgnoringCase(folder, files.tableName());
    if (file.isEmpty())
        return 0.0;
    return toDateTimeValue(QFileInfo(file).lastModified().toLocalTime());
}

TDateTime TForm1::Now() const
{
    return toDateTimeValue(QDateTime::currentDateTime());
}

void TForm1::CheckCatalogAge()
{
    const TDateTime updated = GetDatabaseDate();
    // Exactly seven days is still fresh.
    if (!(Now() - updated > 7.0))
        return;
    const QString question = QStringLiteral("ORV Database was last updated on ") + formatDateTimeC(fromDateTimeValue(updated))
                             + QStringLiteral("\r\n") + QStringLiteral("Get a fresh copy now?");
    if (dialogs::confirm(this, question, dialogs::TConfirmButtons::YesNo))
        OpenLink(freshCatalogAddress());
}
