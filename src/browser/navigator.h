// Going about the catalog the window shows, apart from the window's controls: to a file by
// its name (the one way, for What Is New, the library and Find All alike), around a reopen of
// the catalog (what the user chose and the current file, chosen again where the new catalog
// still has them), and the current file as a component of the library.
#pragma once

#include "browser/catalogfilter.h"
#include "update/componentfile.h"

#include <QObject>
#include <optional>

class TCatalogSession;

class TNavigator : public QObject
{
    Q_OBJECT

public:
    TNavigator(TCatalogSession &session, TCatalogFilter &filter, QObject *parent = nullptr);

    // Makes the file of that name (letter case ignored) the current one, showing every file
    // first when the filter hides it. Empty when done, else why not: the window's own work
    // runs (an update or the indexing beside it does not count), the catalog is closed, or it does not hold
    // the file.
    QString goToFile(const QString &fileName);

    // Before the catalog is opened again: what the user chose, the current file, the filter
    // and the caption the window shows for it.
    void remember(const QString &caption);
    // After: chosen again. The caption to show when the filter is the one remembered (a
    // window that showed its own caption keeps it); none otherwise.
    std::optional<QString> restore();

    // The current file of the files shown as a download sees it; none when there is none.
    std::optional<TComponentFile> currentFile() const;

private:
    bool seek(const QString &fileName);

    TCatalogSession &m_session;
    TCatalogFilter &m_filter;
    struct {
        TFilterChoices choices;
        QString current;
        QString filter, caption;
    } m_remembered;
};
