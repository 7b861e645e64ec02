#include "browser/updatedialogs.h"

#include "update/progresstext.h"

#include "db/work.h"
#include "grid/accessnotify.h"
#include "update/updateerror.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The bar counts in fixed steps because QProgressBar takes int values, while byte counts are
// qint64 and may exceed that range.
constexpr int kBarSteps = 1000;

QString dialogTitle(const QString &what)
{
    const QString name = QApplication::applicationDisplayName().isEmpty() ? QApplication::applicationName()
                                                                           : QApplication::applicationDisplayName();
    // With the application name "ORVBrow2" and no display name, "What Is New" becomes "ORVBrow2 -
    // What Is New"; without any name the title stands alone.
    return name.isEmpty() ? what : name + QStringLiteral(" - ") + what;
}

} // namespace

// ---------------------------------------------------------------- progress

TUpdateProgressDialog::TUpdateProgressDialog(TWork *update, const QString &firstStage, QWidget *parent)
    : QDialog(parent), m_update(update)
{
    setWindowTitle(dialogTitle(QStringLiteral("Update Catalog")));
    // Beside the window, not over it: the catalog in place stays for browsing meanwhile.
    setWindowModality(Qt::NonModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *layout = new QVBoxLayout(this);
    m_stageLabel = new QLabel(this);
    m_stageLabel->setTextFormat(Qt::PlainText);
    m_stageLabel->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("Update progress"));
    m_detail = new QLabel(this);
    m_detail->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &TUpdateProgressDialog::reject);
    layout->addWidget(m_stageLabel);
    layout->addWidget(m_bar);
    layout->addWidget(m_detail);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);
    m_stageLabel->setText(firstStage);
    m_stageClock.start();
    connect(update, &TWork::progressed, this, &TUpdateProgressDialog::follow);
    connect(update, &TWork::ending, this, &TUpdateProgressDialog::finish);
}

void TUpdateProgressDialog::follow(const TWorkProgress &p)
{
    if (p.stage.isEmpty())
        return;   // not begun
    const auto stage = TUpdateStage(p.step);
    const QString text = stage == TUpdateStage::Waiting || p.note.isEmpty() ? p.stage : p.note;
    if (stage != m_stage || text != m_stageLabel->text())
        setStage(stage, text);
    if (p.done > 0 || p.total > 0)
        setProgress(p);
}

QString TUpdateProgressDialog::stageText() const
{
    return m_stageLabel->text();
}

QString TUpdateProgressDialog::detailText() const
{
    return m_detail->text();
}

void TUpdateProgressDialog::setStage(TUpdateStage stage, const QString &text)
{
    const bool newStage = stage != m_stage;
    m_stage = stage;
    if (!m_cancelling)
        m_stageLabel->setText(text);
    // What a sighted user sees change here, said: each stage as it begins (the counts go on
    // in the bar, which a screen reader reads when asked).
    if (newStage && !m_cancelling && !text.isEmpty()) {
        QAccessibleEvent changed(m_stageLabel, QAccessible::NameChanged);
        tellAssistiveTechnology(&changed);
        announce(m_stageLabel, text);
    }
    if (newStage) {
        m_stageClock.start();
        m_detail->clear();
        // Until the first count arrives, and in the stages that have none: a busy bar.
        m_bar->setRange(0, 0);
    }
    // The renames are finished once begun.
    if (stage == TUpdateStage::Replacing)
        m_cancel->setEnabled(false);
}

void TUpdateProgressDialog::setProgress(const TWorkProgress &p)
{
    QString text = describeUpdateProgress(p, QLocale());
    if (text.isEmpty())
        return;   // the other stages say what they do and have nothing to count
    const QString left = progresstext::timeLeft(progresstext::secondsLeft(
        p.done, p.total, m_stage == TUpdateStage::Downloading ? p.rate : 0, m_stageClock.isValid() ? m_stageClock.elapsed() : 0));
    if (!left.isEmpty())
        text += QStringLiteral(", ") + left + QStringLiteral(" left");
    m_detail->setText(text);
    if (p.total > 0) {
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(int(std::clamp<qint64>(p.done * kBarSteps / p.total, 0, kBarSteps)));
    }
}

void TUpdateProgressDialog::finish()
{
    // Set before closing, so that a reject() from here on closes the box instead of asking the
    // work to stop.
    m_finished = true;
    accept();
}

void TUpdateProgressDialog::reject()
{
    if (m_finished) {
        QDialog::reject();
        return;
    }
    // The box goes when the update has ended (finish()); the old catalog stays as it was.
    if (!m_cancel->isEnabled())
        return;
    // The disabled button is also the mark tested above: a second Cancel or Escape returns there,
    // and so does one during the renames, so cancel() is requested at most once.
    m_cancel->setEnabled(false);
    m_cancelling = true;
    m_stageLabel->setText(QStringLiteral("Cancelling…"));
    if (m_update)
        m_update->cancel();
}
