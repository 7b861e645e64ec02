// What is new in a catalog: the files added, removed and changed between the store of the
// previous catalog and the store of the new one.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct TFileChange {
    QString fileName;
    QString category;     // the category's name in the new catalog (the old one for removals)
    QStringList fields;   // for a change: the fields that differ, e.g. "FileVersion"
};

struct TCatalogChanges {
    bool hadPreviousCatalog = false;   // false: everything counts as added
    qint64 added = 0, removed = 0, changed = 0, unchanged = 0;
    // The first files of each kind in file-name order; the counts above tell how many more.
    QList<TFileChange> addedFiles, removedFiles, changedFiles;
};

// Compares the FILES records of two stores by file name (letter case ignored, as the
// catalog's index orders them; several records of one name are paired in their order).
// A record has changed when any field but its record numbers differs (FileID and the
// category's number are the catalog's own keys; the category compares by name). Both
// stores are read, never written. oldStore may be empty or missing. Walks both indexes
// once, side by side, keeping at most listLimit files of each kind.
// Throws EUpdateError when a store cannot be read.
TCatalogChanges compareCatalogStores(const QString &oldStore, const QString &newStore, int listLimit = 1000);
