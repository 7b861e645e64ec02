// The two boxes of the catalog update in the window: the progress of an update under way,
// and what is new once it is done.
#pragma once

#include "update/catalogupdate.h"

#include <QDialog>
#include <QPointer>

class TWork;
struct TWorkProgress;

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// The stage of an update under way (a work whose body is updateCatalog), the bytes received
// of the total and the rate while it downloads, the bytes unpacked and the records read
// after that, and a Cancel button that cancels the work. Shown window-modal with open(): the
// window's event loop goes on. It goes when the work ends.
class TUpdateProgressDialog : public QDialog
{
    Q_OBJECT

public:
    // firstStage: what it says until the update says more.
    TUpdateProgressDialog(TWork *update, const QString &firstStage, QWidget *parent = nullptr);

    TUpdateStage stage() const { return m_stage; }
    QString stageText() const;
    QString detailText() const;
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

protected: // QDialog
    // Cancel, Esc or the title bar's close button cancel the update; the box stays until it ends.
    void reject() override;

private:
    void follow(const TWorkProgress &progress);
    void setStage(TUpdateStage stage, const QString &text);
    void setProgress(qint64 done, qint64 total, double bytesPerSecond);
    void finish();

    QPointer<TWork> m_update;
    TUpdateStage m_stage = TUpdateStage::Downloading;
    bool m_finished = false;
    bool m_cancelling = false;
    QLabel *m_stageLabel;
    QLabel *m_detail;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
};

// The files added, removed and changed by an update, by name and category, with their
// counts, and the catalog's date; says where the catalog went when it moved.
class TWhatsNewDialog : public QDialog
{
    Q_OBJECT

public:
    enum class TList { Added, Removed, Changed };

    explicit TWhatsNewDialog(const TUpdateResult &result, QWidget *parent = nullptr);

    QString summaryText() const;
    QString movedText() const;
    QTabWidget *tabs() const { return m_tabs; }
    QTreeWidget *list(TList which) const;

    // A line below the lists for what another part of the program has to say of the update
    // (which of the components fetched into the library it changed).
    void addNote(const QString &text);
    QStringList notes() const;

private:
    QList<QLabel *> m_notes;
    QLabel *m_summary;
    QLabel *m_moved;
    QTabWidget *m_tabs;
    QTreeWidget *m_lists[3] = {};
};
