// The catalog's freshness check: a catalog whose files table was last written more than a
// week ago brings the offer of a fresh copy.
#include "browser/orvbrowse1.h"

#include "catalog/catalogfiles.h"
#include "catalog/catalogtables.h"
#include "db/session.h"
#include "grid/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

TDateTime TForm1::GetDatabaseDate()
{
    const TTable &files = tables().Table1;
    QString folder = TSession::instance().describeDatabase(files.databaseName()).directory;
    // The description's folder ends at its first zero character, if it holds one.
    if (const qsizetype end = folder.indexOf(QChar(u'\0')); end >= 0)
        folder.truncate(end);
    // Catalogs are made on systems that ignore case: FILES.DB, files.db and Files.DB alike.
    const QString file = findCatalogFile(folder, files.tableName());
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
