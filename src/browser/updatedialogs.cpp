/*
 * Two boxes around a catalog update: one follows it while it runs, the other lists what it
 * changed. The progress box is driven by the signals of its work: a report goes through follow(),
 * which first settles the stage and its text and then the count and the bar, and the end of the
 * work closes the box through finish(). Pressing Cancel asks the work to stop but leaves the box
 * up until that end comes. The result box fills its summary and three lists while it is built;
 * afterwards addNote() can put more text into it.
 */
#include "browser/updatedialogs.h"

#include "db/work.h"
#include "update/updateerror.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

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
    setWindowModality(Qt::WindowModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *layout = new QVBoxLayout(this);
    m_stageLabel = new QLabel(this);
    // Plain text, so that characters such as < or & in a stage or note show as they are instead of
    // being read as markup.
    m_stageLabel->setTextFormat(Qt::PlainText);
    m_stageLabel->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_detail = new QLabel(this);
    m_detail->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Goes to the override below, which Escape and the title bar's close button reach as well, so
    // all three ways out obey the same rules.
    connect(buttons, &QDialogButtonBox::rejected, this, &TUpdateProgressDialog::reject);
    layout->addWidget(m_stageLabel);
    layout->addWidget(m_bar);
    layout->addWidget(m_detail);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);
    m_stageLabel->setText(firstStage);
    connect(update, &TWork::progressed, this, &TUpdateProgressDialog::follow);
    connect(update, &TWork::ending, this, &TUpdateProgressDialog::finish);
}

// The stage must be set before the count, since setProgress() chooses its wording by m_stage and a
// new stage clears the old detail line.
void TUpdateProgressDialog::follow(const TWorkProgress &p)
{
    if (p.stage.isEmpty())
        return;   // not begun
    const auto stage = TUpdateStage(p.step);
    // A note, when there is one, takes the place of the stage's own text, except while waiting.
    const QString text = stage == TUpdateStage::Waiting || p.note.isEmpty() ? p.stage : p.note;
    if (stage != m_stage || text != m_stageLabel->text())
        setStage(stage, text);
    // A report without counts leaves the detail line and the bar as they are, so no "0 bytes
    // received" appears.
    if (p.done > 0 || p.total > 0)
        setProgress(p.done, p.total, p.rate);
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
    // Reports can still arrive after Cancel; the stage is then followed, but the label keeps
    // saying "Cancelling…".
    if (!m_cancelling)
        m_stageLabel->setText(text);
    if (newStage) {
        // The old count belongs to the stage before: left standing, it would read as progress of
        // the new one.
        m_detail->clear();
        // Until the first count arrives, and in the stages that have none: a busy bar.
        m_bar->setRange(0, 0);
    }
    // The renames are finished once begun.
    if (stage == TUpdateStage::Replacing)
        m_cancel->setEnabled(false);
}

// Writes the count in the unit of the current stage: bytes for downloading and unpacking, records
// for importing. When the total is unknown (0), only the amount done is named and the bar keeps
// its busy look.
void TUpdateProgressDialog::setProgress(qint64 done, qint64 total, double bytesPerSecond)
{
    using S = TUpdateStage;
    const QLocale locale;
    QString text;
    switch (m_stage) {
    case S::Downloading:
        text = total > 0 ? QStringLiteral("%1 of %2 received").arg(formatBytes(done), formatBytes(total))
                         : QStringLiteral("%1 received").arg(formatBytes(done));
        // A rate of zero or less is left out of the text.
        if (bytesPerSecond > 0)
            text += QStringLiteral(", %1/s").arg(formatBytes(qint64(bytesPerSecond)));
        break;
    case S::Unpacking:
        text = total > 0 ? QStringLiteral("%1 of %2 unpacked").arg(formatBytes(done), formatBytes(total))
                         : QStringLiteral("%1 unpacked").arg(formatBytes(done));
        break;
    case S::Importing:
        text = total > 0 ? QStringLiteral("%1 of %2 records").arg(locale.toString(done), locale.toString(total))
                         : QStringLiteral("%1 records").arg(locale.toString(done));
        break;
    default:
        return;   // the other stages say what they do and have nothing to count
    }
    m_detail->setText(text);
    if (total > 0) {
        m_bar->setRange(0, kBarSteps);
        // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 300
        // of 1200 gives 300 * 1000 / 1200 = 250 steps, a quarter of the bar. The clamp keeps the
        // bar full when more arrives than the total promised.
        m_bar->setValue(int(std::clamp<qint64>(done * kBarSteps / total, 0, kBarSteps)));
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

// ---------------------------------------------------------------- what is new

TWhatsNewDialog::TWhatsNewDialog(const TUpdateResult &result, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(dialogTitle(QStringLiteral("What Is New")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Everything shown is copied into widgets here, so the result need not outlive the
    // constructor.
    const TCatalogChanges &c = result.changes;
    const QLocale locale;

    QString summary = QStringLiteral("The catalog is dated %1.")
                          .arg(result.catalogDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    summary += u'\n';
    if (c.hadPreviousCatalog)
        summary += QStringLiteral("Since the previous catalog: %1 files added, %2 removed, %3 changed (%4 unchanged).")
                       .arg(locale.toString(c.added), locale.toString(c.removed), locale.toString(c.changed),
                            locale.toString(c.unchanged));
    else
        summary += QStringLiteral("There was no catalog before: %1 files.").arg(locale.toString(c.added));

    auto *layout = new QVBoxLayout(this);
    m_summary = new QLabel(summary, this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_moved = new QLabel(result.movedNotice, this);
    m_moved->setTextFormat(Qt::PlainText);
    m_moved->setWordWrap(true);
    // The label exists even without a notice, merely hidden, so movedText() can read it in either
    // case.
    m_moved->setVisible(!result.movedNotice.isEmpty());
    layout->addWidget(m_moved);

    m_tabs = new QTabWidget(this);
    // One tab of the box. The count is the full number of changes and may be larger than the list
    // of files that comes with it.
    struct Page {
        TList which;
        const char *title;
        const QList<TFileChange> *files;
        qint64 count;
    };
    // The order matters: the value of which is used below both as the slot in m_lists and as the
    // tab index, so the rows must follow the values of TList.
    const Page pages[] = {{TList::Added, "Added", &c.addedFiles, c.added},
                          {TList::Removed, "Removed", &c.removedFiles, c.removed},
                          {TList::Changed, "Changed", &c.changedFiles, c.changed}};
    for (const Page &p : pages) {
        auto *tree = new QTreeWidget(m_tabs);
        const bool changed = p.which == TList::Changed;
        tree->setColumnCount(changed ? 3 : 2);
        tree->setHeaderLabels(changed ? QStringList{QStringLiteral("File"), QStringLiteral("Category"),
                                                    QStringLiteral("What changed")}
                                      : QStringList{QStringLiteral("File"), QStringLiteral("Category")});
        tree->setRootIsDecorated(false);
        // Lets the view take one row's height for all of them, which spares it measuring a long
        // list.
        tree->setUniformRowHeights(true);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        QList<QTreeWidgetItem *> items;
        for (const TFileChange &f : *p.files) {
            QStringList columns{f.fileName, f.category};
            if (changed)
                columns << f.fields.join(QStringLiteral(", "));
            items << new QTreeWidgetItem(columns);
        }
        // With a count of 1200 and 500 files listed, a last row says that 700 more exist; the tab
        // title still gives the full 1200.
        if (p.count > p.files->size()) {
            auto *more = new QTreeWidgetItem(
                QStringList{QStringLiteral("… and %1 more").arg(locale.toString(p.count - p.files->size()))});
            // Without flags the row cannot be selected, so it is not mistaken for a file.
            more->setFlags(Qt::NoItemFlags);
            items << more;
        }
        tree->addTopLevelItems(items);
        tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        tree->header()->setStretchLastSection(true);
        m_lists[int(p.which)] = tree;
        m_tabs->addTab(tree, QStringLiteral("%1 (%2)").arg(QLatin1String(p.title), locale.toString(p.count)));
    }
    // The first list with something in it.
    for (const Page &p : pages)
        if (p.count > 0) {
            // When all three counts are zero this is not reached and the first tab stays in front.
            m_tabs->setCurrentIndex(int(p.which));
            break;
        }
    layout->addWidget(m_tabs, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 28);
}

QString TWhatsNewDialog::summaryText() const
{
    return m_summary->text();
}

QString TWhatsNewDialog::movedText() const
{
    return m_moved->text();
}

QTreeWidget *TWhatsNewDialog::list(TList which) const
{
    return m_lists[int(which)];
}

void TWhatsNewDialog::addNote(const QString &text)
{
    auto *note = new QLabel(text, this);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    // The cast relies on the constructor having installed a QVBoxLayout with the buttons as its
    // last item. That layout starts with four items, so the first note goes in at index 3 and the
    // next at 4: notes stand in the order they were added.
    auto *box = static_cast<QVBoxLayout *>(layout());
    box->insertWidget(box->count() - 1, note);   // above the OK button
    m_notes << note;
}

QStringList TWhatsNewDialog::notes() const
{
    QStringList out;
    for (const QLabel *l : m_notes)
        out << l->text();
    return out;
}
