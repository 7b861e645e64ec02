// The two boxes of the catalog update in the window: the progress of an update under way,
// and what is new once it is done.
#pragma once

#include "update/catalogupdate.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// The stage of the update, the bytes received of the total and the rate while it downloads,
// the bytes unpacked and the records read after that, and a Cancel button. Shown
// window-modal with open(): the window's event loop goes on.
class TUpdateProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TUpdateProgressDialog(QWidget *parent = nullptr);

    void setStage(TCatalogUpdate::TStage stage, const QString &text);
    void setProgress(qint64 done, qint64 total, double bytesPerSecond);
    // The update has ended: the box goes.
    void finish();

    TCatalogUpdate::TStage stage() const { return m_stage; }
    QString stageText() const;
    QString detailText() const;
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    // Cancel, Esc or the title bar's close button; the box stays until the update ends.
    void cancelRequested();

protected: // QDialog
    void reject() override;

private:
    TCatalogUpdate::TStage m_stage = TCatalogUpdate::TStage::Downloading;
    bool m_finished = false;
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

private:
    QLabel *m_summary;
    QLabel *m_moved;
    QTabWidget *m_tabs;
    QTreeWidget *m_lists[3] = {};
};
