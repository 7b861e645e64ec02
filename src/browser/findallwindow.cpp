/*
 * Searches descriptions on a worker's thread and lists the matches while they come. follow()
 * restarts a pause whose end runs search(); the worker adds batches to a list under a mutex, and
 * its progress signals make the window move them into the model. ended() takes the rest and words
 * the summary by the outcome. Each search has a list and a generation number of its own, so an
 * earlier one can neither add rows nor change the summary. Going to a row passes its file name to
 * a callback, whose returned text is shown as the error.
 */
#include "browser/findallwindow.h"

#include "catalog/catalogsession.h"
#include "catalog/catalogtables.h"
#include "db/store.h"
#include "grid/accessnotify.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMutex>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Each follow() starts this wait again: calls 100 ms apart lead to one search, 300 ms after the
// last of them.
constexpr int kPauseMs = 300;
// Matches handed to the window at a time, so that the first of many show at once.
constexpr qsizetype kBatch = 100;

// For example, 1 with complete false gives "1 match so far…", and 1234 with complete true gives
// "1,234 matches" in an English locale.
QString matchesText(qint64 n, bool complete)
{
    const QString count = n == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(QLocale().toString(n));
    return complete ? count : QStringLiteral("%1 so far…").arg(count);
}

// The description column with the match in bold.
class TMatchDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints in two passes: the style draws the item with its text emptied, which leaves
    // background and selection, then the text goes on top in three pieces, the middle one bold.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QString text = o.text;
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
        // Not a place on the screen: x is where the match starts in the text and y is its length.
        // (4, 3) on "the red box" gives "the ", "red" and " box".
        const QPoint match = index.data(TFindAllModel::kMatchRole).toPoint();
        const QRect r = o.rect.adjusted(3, 0, -3, 0);
        painter->save();
        painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        QFont bold = o.font;
        bold.setBold(true);
        const QString parts[3] = {text.left(match.x()), text.mid(match.x(), match.y()), text.mid(match.x() + match.y())};
        int x = r.left();
        // Each piece is elided to the width the earlier ones left, and drawing ends once x reaches
        // the right edge.
        for (int i = 0; i < 3 && x < r.right(); ++i) {
            painter->setFont(i == 1 ? bold : o.font);
            const QFontMetrics fm(painter->font());
            const QString shown = fm.elidedText(parts[i], Qt::ElideRight, r.right() - x);
            painter->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += fm.horizontalAdvance(shown);
        }
        painter->restore();
    }
};

} // namespace

// ---------------------------------------------------------------- the model

QVariant TFindAllModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const TDescriptionMatch &m = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return index.column() == cFile ? m.fileName : index.column() == cCategory ? m.category : m.context;
    case Qt::AccessibleTextRole:
        // The row read as a whole from its first cell.
        return index.column() == cFile ? QStringLiteral("%1, %2: %3").arg(m.fileName, m.category, m.context) : QVariant();
    case kMatchRole:
        return index.column() == cDescription ? QVariant(QPoint(m.matchAt, m.matchLength)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant TFindAllModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case cFile: return QStringLiteral("File");
    case cCategory: return QStringLiteral("Category");
    case cDescription: return QStringLiteral("Description");
    default: return QVariant();
    }
}

void TFindAllModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void TFindAllModel::append(QList<TDescriptionMatch> rows)
{
    // An insert of no rows would announce a last row before the first, which Qt does not allow.
    if (rows.isEmpty())
        return;
    // Both ends are included: with 100 rows held and 50 added, rows 100 to 149 are announced.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
    m_rows.append(std::move(rows));
    endInsertRows();
}

// ---------------------------------------------------------------- the window

// What the search found and the window has not taken yet; shared with the search's thread.
struct TFindAllWindow::TFound {
    // Held just while rows are appended on the search's thread or swapped out on the window's.
    QMutex mutex;
    QList<TDescriptionMatch> rows;
};

TFindAllWindow::TFindAllWindow(TCatalogSession &session, TGoTo goTo, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_goTo(std::move(goTo))
{
    setWindowTitle(QStringLiteral("Find All"));
    setAccessibleName(QStringLiteral("Find All"));
    // The labels' texts are what a screen reader reads; what they are, their descriptions.
    m_summary = new QLabel(this);
    m_summary->setAccessibleDescription(QStringLiteral("Matches"));
    m_model = new TFindAllModel(this);
    m_list = new QTreeView(this);
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    // A view does not take ownership of its delegate, so the list is made its parent to delete it.
    m_list->setItemDelegateForColumn(TFindAllModel::cDescription, new TMatchDelegate(m_list));
    m_list->setAccessibleName(QStringLiteral("Matching files"));
    m_list->setAccessibleDescription(QStringLiteral("Every file whose description holds the search text, in file-name "
                                                    "order. Enter goes to the file in the main window."));
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(TFindAllModel::cFile, fontMetrics().averageCharWidth() * 22);
    m_list->setColumnWidth(TFindAllModel::cCategory, fontMetrics().averageCharWidth() * 24);
    m_list->installEventFilter(this);
    m_status = new QLabel(this);
    m_status->setAccessibleDescription(QStringLiteral("Status"));
    m_stop = new QPushButton(QStringLiteral("&Stop"), this);
    m_go = new QPushButton(QStringLiteral("&Go to File"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_stop->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_go);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(fontMetrics().averageCharWidth() * 110, fontMetrics().height() * 26);

    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMs);
    connect(&m_pause, &QTimer::timeout, this, [this] { search(m_pending); });
    connect(m_stop, &QPushButton::clicked, this, &TFindAllWindow::stop);
    connect(m_go, &QPushButton::clicked, this, [this] { goToCurrent(); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // Return and Enter pressed in the list do not come this way, since eventFilter() consumes
    // them; one key press therefore goes to the file once.
    connect(m_list, &QTreeView::activated, this, [this] { goToCurrent(); });
}

TFindAllWindow::~TFindAllWindow()
{
    // Cancelled first, so that the wait below is for a search already told to end.
    stop();
    m_runner.waitForBodies(std::chrono::seconds(10));
}

void TFindAllWindow::follow(const QString &text)
{
    m_pending = text;
    m_pause.start();
}

void TFindAllWindow::search(const QString &text)
{
    // A pause still running from follow() would otherwise replace this search with the pending
    // text when it ran out.
    m_pause.stop();
    stop();
    // stop() only asks, so the earlier search may still send signals; with the number raised they
    // no longer match and are ignored.
    const quint64 generation = ++m_generation;
    m_text = text;
    m_model->clear();
    m_status->clear();
    // A new list, not the old one emptied: the earlier body holds its own through a shared pointer
    // and may still hand over rows, which must not land among these.
    m_found = std::make_shared<TFound>();
    TCatalogTables &t = m_session.tables();
    const TTextMatcher matcher(text);
    if (matcher.isEmpty() || !t.isOpen()) {
        setSummary(matcher.isEmpty() ? QStringLiteral("Type a text in Search Descriptions for TEXT.") : QString());
        return;
    }
    setSummary(QStringLiteral("Searching for “%1”…").arg(text));
    // The files shown now, read on a connection of the search's own.
    const TViewQuery view = t.Table1.viewQuery();
    const QString store = t.database()->store()->path();
    auto found = m_found;
    // The captures are copies or shared pointers, and the body uses neither the window nor its
    // tables, so it can run on while they change.
    m_work = m_runner.start(QStringLiteral("find all"), [store, view, matcher, found](TWorkControl &control) {
        const auto s = TStore::openForReading(store);
        QList<TDescriptionMatch> batch;
        const auto handOver = [&] {
            const QMutexLocker lock(&found->mutex);
            found->rows.append(std::move(batch));
            batch.clear();
        };
        findAllDescriptions(
            s.get(), view, matcher,
            [&](const TDescriptionMatch &m) {
                batch.append(m);
                // The window takes them as it hears of the progress.
                if (batch.size() >= kBatch)
                    handOver();
                return true;
            },
            &control);
        // The rest that filled no batch: 250 matches are handed over as 100, 100 and, here, 50.
        handOver();
    });
    m_stop->setEnabled(true);
    connect(m_work, &TWork::progressed, this, [this, generation] {
        if (generation == m_generation)
            takeFound();
    });
    connect(m_work, &TWork::finished, this, [this, generation, work = m_work.data()] {
        if (generation == m_generation)
            ended(work);
    });
}

void TFindAllWindow::takeFound()
{
    if (!m_found)
        return;
    QList<TDescriptionMatch> rows;
    {
        const QMutexLocker lock(&m_found->mutex);
        // The swap keeps the lock short: the model and its view are updated after it is released,
        // without holding up the search.
        rows.swap(m_found->rows);
    }
    // Read before the append, after which the row count no longer tells whether these rows are the
    // first. Later batches thus leave the current row alone.
    const bool first = m_model->rowCount() == 0 && !rows.isEmpty();
    m_model->append(std::move(rows));
    if (first && !m_list->currentIndex().isValid())
        m_list->setCurrentIndex(m_model->index(0, 0));
    // Set on the label directly and not by setSummary(), which would announce the count with every
    // batch.
    if (m_work)
        m_summary->setText(matchesText(m_model->rowCount(), false));
}

void TFindAllWindow::ended(TWork *work)
{
    // Rows handed over after the last progress signal taken are still in the shared list; without
    // this the final count would miss them.
    takeFound();
    // Cleared because takeFound() and stop() read m_work as the search under way. The outcome
    // comes from the argument, which still points to the finished work.
    m_work = nullptr;
    m_stop->setEnabled(false);
    switch (work->outcome()) {
    case TWork::TOutcome::Done:
        setSummary(QStringLiteral("%1 for “%2”").arg(matchesText(m_model->rowCount(), true), m_text));
        break;
    case TWork::TOutcome::Cancelled:
        // Complete here means that no more rows will come: the count is final although the search
        // did not reach the end.
        setSummary(QStringLiteral("Stopped: %1 for “%2”").arg(matchesText(m_model->rowCount(), true), m_text));
        break;
    default:
        setSummary(QStringLiteral("The search stopped: %1").arg(work->errorLine()));
        break;
    }
}

void TFindAllWindow::stop()
{
    // This only asks. Matches found until the search notices are still listed, and the button and
    // summary change in ended().
    if (m_work)
        m_work->cancel();
}

void TFindAllWindow::setSummary(const QString &text)
{
    // The same text set again is not announced a second time.
    if (m_summary->text() == text)
        return;
    m_summary->setText(text);
    QAccessibleEvent changed(m_summary, QAccessible::NameChanged);
    tellAssistiveTechnology(&changed);
    if (!text.isEmpty())
        announce(m_summary, text);
}

// Returns the callback's text, also shown and announced as the status. An empty result means no
// error, but also that no row is current or no callback was given; with no current row the status
// keeps its earlier text.
QString TFindAllWindow::goToCurrent()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return QString();
    const QString error = m_goTo ? m_goTo(m_model->at(current.row()).fileName) : QString();
    m_status->setText(error);
    if (!error.isEmpty())
        announce(m_status, error);
    return error;
}

QString TFindAllWindow::statusText() const
{
    return m_status->text();
}

bool TFindAllWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Qt tells the main key, Return, from the keypad's Enter, so both are tested. Returning
        // true keeps the key from the list, which could otherwise activate the row as well.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            goToCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
