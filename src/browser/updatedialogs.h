// The box of a catalog update under way in the window (what is new, once it is done, is
// whatsnewdialog.h).
#pragma once

#include "update/catalogupdate.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

class TWork;
struct TWorkProgress;

class QLabel;
class QProgressBar;
class QPushButton;

// The stage of an update under way (a work whose body is updateCatalog), its count (the
// bytes received of the total and the rate while it downloads, the bytes unpacked, the
// records read, the files indexed and compared after that) with the time left where the
// total is known, what it waits for, and a Cancel button that cancels the work. A window of
// its own beside the main window, which stays usable meanwhile. It goes when the work ends.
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
    void setProgress(const TWorkProgress &progress);
    void finish();

    QPointer<TWork> m_update;
    TUpdateStage m_stage = TUpdateStage::Downloading;
    bool m_finished = false;
    bool m_cancelling = false;
    QElapsedTimer m_stageClock;   // since the stage began
    QLabel *m_stageLabel;
    QLabel *m_detail;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
};

