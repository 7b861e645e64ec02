// Stand-ins for what the window hands its work to: the desktop shell, the message boxes and
// the clock; and a catalog row writer that leaves unnamed fields blank.
#pragma once

#include "browser/desktopshell.h"
#include "browser/links.h"
#include "browser/orvbrowse1.h"
#include "catalog/catalogfiles.h"
#include "catalog/catalogschema.h"
#include "catalog/catalogtables.h"
#include "db/store.h"
#include "grid/dialogs.h"

#include <QFile>
#include <QHash>
#include <QTextDocument>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// Records every address instead of opening it and answers with a fixed result code.
class TRecordingShell : public TDesktopShell
{
public:
    TRecordingShell() { setDesktopShell(this); }
    ~TRecordingShell() override { setDesktopShell(nullptr); }
    void open(const QString &address, TVerdict verdict) override
    {
        opened << address;
        verdict(result);
    }
    QStringList opened;
    int result = kAccepted;
};

// Answers the questions in turn from a list (then with defaultAnswer) and records every box.
class TScriptedDialogs
{
public:
    TScriptedDialogs()
    {
        dialogs::setDialogHook([this](const dialogs::TDialogCall &call) {
            calls.push_back(call);
            if (onCall)
                onCall(call);
            if (call.kind != dialogs::TDialogKind::Confirm)
                return true;
            return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
        });
    }
    ~TScriptedDialogs() { dialogs::setDialogHook({}); }
    TScriptedDialogs(const TScriptedDialogs &) = delete;
    TScriptedDialogs &operator=(const TScriptedDialogs &) = delete;

    QStringList texts(dialogs::TDialogKind kind) const
    {
        QStringList out;
        for (const auto &c : calls)
            if (c.kind == kind)
                out << c.text;
        return out;
    }

    QList<bool> answers;
    bool defaultAnswer = false;   // No / Cancel
    std::vector<dialogs::TDialogCall> calls;
    std::function<void(const dialogs::TDialogCall &)> onCall;
};

// The window's catalog-age check reads this clock from now on.
inline void setClock(TForm1 &form, TDateTime now)
{
    form.links().setClock([now] { return now; });
}

// Inserts a record into a catalog table of the store, by field name; fields not named stay
// blank (the fixture's own helpers fill every field).
inline void insertCatalogRecord(TStore *store, const QString &table, const QHash<QString, QVariant> &values)
{
    const catalogschema::TTableDecl *t = catalogschema::table(table);
    if (!t)
        return;
    std::vector<QVariant> row;
    const QList<TFieldDef> fields = t->storeFields();
    for (const TFieldDef &f : fields)
        row.push_back(values.value(f.name));
    store->insertRow(t->name, fields, row);
}

// Creates (or rewrites) a file and sets its modification time.
inline bool touchFile(const QString &path, const QDateTime &modified)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("catalog");
    // Written out first: a write at closing would date the file again.
    if (!f.flush())
        return false;
    return f.setFileTime(modified, QFileDevice::FileModificationTime);
}
