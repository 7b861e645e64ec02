#include "browser/orvbrowse1.h"

#include "browser/application.h"
#include "browser/catalogfilter.h"
#include "browser/catalogupdater.h"
#include "browser/catalogwrites.h"
#include "browser/downloadcommands.h"
#include "browser/links.h"
#include "browser/navigator.h"
#include "browser/searches.h"
#include "browser/filtercounts.h"
#include "browser/findallwindow.h"
#include "browser/besidewindow.h"
#include "grid/accessnotify.h"
#include "browser/dbfieldlist.h"
#include "browser/dbmemo.h"
#include "browser/downloadswindow.h"
#include "browser/enterwatcher.h"
#include "browser/speedbutton.h"
#include "browser/textinput.h"
#include "catalog/catalogtables.h"
#include "grid/dialogs.h"
#include "grid/kxvgrid2.h"
#include "grid/vclcolors.h"
#include "update/catalogupdate.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QTimer>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTreeView>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QShortcutEvent>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

Q_LOGGING_CATEGORY(lcWindow, "orvbrow.window")

namespace {

// The first of the faces that is installed, as the font's one family: a face asked for that
// is missing sends the font's matching through the desktop's substitutions for it, which
// costs more than the whole window otherwise takes to build. None installed: all of them,
// and the style hint decides. Looked up in the installed families, listed once: asking the
// font database for each name in turn sent every missing one through the same substitutions.
void setFirstInstalled(QFont &f, const QStringList &faces)
{
    static const QSet<QString> installed = [] {
        QSet<QString> names;
        for (QString family : QFontDatabase::families()) {
            // "URW Bookman [urw]": a family several foundries make is listed once for each.
            if (const qsizetype foundry = family.indexOf(QLatin1String(" [")); foundry > 0)
                family.truncate(foundry);
            names.insert(family.toCaseFolded());
        }
        return names;
    }();
    for (const QString &face : faces)
        if (installed.contains(face.toCaseFolded())) {
            f.setFamily(face);
            return;
        }
    f.setFamilies(faces);
}

// The window's font, 8 points; the face the layout was drawn with, else a plain sans.
QFont formFont()
{
    QFont f;
    setFirstInstalled(f, {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   // The layout was drawn for a narrow face: a condensed one keeps the
                   // captions inside their controls.
                   QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

QFont searchFont()
{
    QFont f;
    setFirstInstalled(f, {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(8);
    return f;
}

// The title's decorative face; a bold serif stands in where it is missing.
QFont titleFont(int pixelSize)
{
    QFont f;
    setFirstInstalled(f, {QStringLiteral("Benguiat Frisky ATT"), QStringLiteral("Benguiat Frisky"),
                   QStringLiteral("ITC Benguiat"), QStringLiteral("Bookman Old Style"), QStringLiteral("URW Bookman"),
                   QStringLiteral("URW Bookman L"), QStringLiteral("DejaVu Serif")});
    f.setStyleHint(QFont::Decorative);
    f.setBold(true);
    f.setPixelSize(pixelSize);
    return f;
}

// Button-face background with navy text: the look of the window's read-only views.
void setViewColours(QWidget *w)
{
    QPalette pal = w->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        pal.setColor(role, vcl::clBtnFace());
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
        pal.setColor(role, vcl::clNavy());
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void setTextColour(QWidget *w, const QColor &colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, colour);
    pal.setColor(QPalette::WindowText, colour);
    w->setPalette(pal);
}

// Items of the category list: a fixed height, plain text.

class TPlainItemDelegate : public QStyledItemDelegate
{
public:
    TPlainItemDelegate(int height, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_height(height)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_height);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        // The files a category would show, when counted, beside its text; a category that
        // would show none in grey, still to be chosen.
        const QVariant counted = index.data(kFileCountRole);
        const bool none = counted.isValid() && counted.toLongLong() == 0;
        painter->fillRect(option.rect, selected ? vcl::clHighlight() : vcl::clWindow());
        painter->setPen(selected ? vcl::clHighlightText() : none ? option.palette.color(QPalette::Disabled, QPalette::Text) : vcl::clWindowText());
        painter->setFont(option.font);
        const QRect room = option.rect.adjusted(2, 0, -2, 0);
        QString count;
        if (counted.isValid())
            count = QLocale().toString(counted.toLongLong());
        const int countWidth = count.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(count) + 8;
        painter->drawText(room.adjusted(0, 0, -countWidth, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        room.width() - countWidth));
        if (!count.isEmpty())
            painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
    }

private:
    int m_height;
};

void setupRecordGrid(TKXVGrid2 *g, TDataSource *source, const QList<int> &widths, qreal scale)
{
    g->setBorderStyle(TBorderStyle::bsNone);
    g->setColor(vcl::clBtnFace());
    g->SetHover(true);
    g->SetCellPadding(2);
    g->SetCellSpacing(0);
    g->SetInpBGColor(vcl::clBtnFace());
    g->SetInpDefColor(vcl::clNavy());
    g->SetInpPosColor(vcl::clNavy());
    g->SetInpNegColor(vcl::clNavy());
    for (int c = 0; c < widths.size(); ++c)
        g->setColWidth(c, qRound(widths[c] * scale));
    g->SetDataSource(source);
}

} // namespace

// ---------------------------------------------------------------- building the window

TForm1::TForm1(const QString &catalogFolder, QWidget *parent)
    : TForm1(std::make_unique<TCatalogSession>(catalogFolder), parent)
{
}

TForm1::TForm1(std::unique_ptr<TCatalogSession> session, QWidget *parent, TStart start)
    : QMainWindow(parent)
    , m_session(std::move(session))
{
    m_scale = std::max(1.0, logicalDpiY() / 96.0);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Orvalis DataBase Browser"));
    setFont(formFont());
    setTextColour(this, vcl::clWindowText());
    setHelpContext(this, 1);

    buildMenu();
    resize(S(kClientWidth), S(kClientHeight) + menuBar()->sizeHint().height());
    if (QScreen *s = screen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    // The growing layout, when chosen before, with the window's size then; the fixed one
    // starts as it always did.
    const QSettings settings(programSettingsFile(), QSettings::IniFormat);
    const bool growing = settings.value(QStringLiteral("Window/Layout")).toString() == QLatin1String("growing");
    if (growing) {
        const QRect kept = settings.value(QStringLiteral("Window/Geometry")).toRect();
        if (kept.isValid())
            setGeometry(kept);
        if (settings.value(QStringLiteral("Window/Maximized")).toBool())
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    // The window manager maps the window while the rest of it is built and the catalog opened:
    // its first paint comes after all of that.
    if (start == TStart::Shown)
        show();

    buildControls();
    m_filter = new TCatalogFilter(tables(), combo1, KXVGrid1, this);
    m_navigator = new TNavigator(*m_session, *m_filter, this);
    m_counts = new TFilterCounts(*m_session, this);
    m_searches = new TSearches(*m_session, {Edit1, firstbtn, priorbtn, nextbtn, lastbtn, Edit2}, this);
    m_links = new TLinks(*m_session, KXVGrid1, KXVGrid2, this);
    m_writes = new TCatalogWrites(*m_session, DBGrid1, this);
    m_updater = new TCatalogUpdater(*m_session, [this](const QString &name) { return GoToFile(name); }, this);
    m_downloadCommands = new TDownloadCommands(*m_session, *m_navigator, this, DownloadBtn);
    connectHandlers();
    installContextHelp();
    if (growing)
        setGrowingLayout(true);
    // The growing layout starts next time as the user left the window.
    m_placeKeeper = new TPlaceKeeper(this, [this] {
        if (!m_growing)
            return;
        QSettings settings(programSettingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Window/Geometry"), normalGeometry());
        settings.setValue(QStringLiteral("Window/Maximized"), isMaximized());
    });

    connect(m_session.get(), &TCatalogSession::activityChanged, this, [this] { SessionActivityChanged(); });
    connect(m_session.get(), &TCatalogSession::workStarted, this, [this](TWork *work) { SessionWorkStarted(work); });
    connect(m_session.get(), &TCatalogSession::aboutToReopen, this, guarded([this] { RememberChoices(); }));
    connect(m_session.get(), &TCatalogSession::reopened, this,
            [this](const QString &error) { runGuarded([&] { RestoreChoices(error); }); });
    connect(m_session.get(), &TCatalogSession::replacedReopened, this, guarded([this] {
        dialogs::showMessage(this, QStringLiteral("The catalog was updated by another program; it is opened again."));
    }));

    // The tables are declared open: they open once every control is bound to them.
    m_session->open();
    FormCreate(this);
    // Controls made in a window shown already show from the event loop: now, before its
    // first paint, with their polish and layout.
    if (isVisible())
        m_client->show();
}

TForm1::~TForm1()
{
    m_placeKeeper->flush();
    // Nothing may route the focus while the controls go.
    delete m_enterWatcher;
    m_enterWatcher = nullptr;
    delete m_contextHelp;
    m_contextHelp = nullptr;
    // The features' windows and work read the session: they go before it does.
    m_findAll.reset();
    delete m_downloadCommands;
    delete m_updater;
    delete m_counts;
}

void TForm1::buildMenu()
{
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setToolTipsVisible(true);
    GetNewORVDatabase1 = File1->addAction(QStringLiteral("&Get New ORV Database"));
    UpdateCatalogNow1 = File1->addAction(QStringLiteral("&Update Catalog Now"));
    WhatIsNew1 = File1->addAction(QStringLiteral("&What Is New…"));
    ORVWebSite1 = File1->addAction(QStringLiteral("&ORV Web Site"));
    N2 = File1->addSeparator();
    TamberlinWebSite1 = File1->addAction(QStringLiteral("&Tamberlin Web Site"));
    N1 = File1->addSeparator();
    booleans1 = File1->addAction(QStringLiteral("&Prepare"));
    N3 = File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("&Exit"));
    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    GrowingLayout1 = View1->addAction(QStringLiteral("&Grow with the Window"));
    GrowingLayout1->setCheckable(true);
    GrowingLayout1->setStatusTip(QStringLiteral("The file list takes the window's extra height, the memos and search "
                                                "boxes its extra width"));
    // Alt+S belongs to the description search's box: the menu of what it finds is F&ind.
    Find1 = menuBar()->addMenu(QStringLiteral("F&ind"));
    FindAll1 = Find1->addAction(QStringLiteral("Find &All Descriptions…"));
    FindAll1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    FindAll1->setStatusTip(QStringLiteral("Lists every file shown whose description holds the search text"));
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Help2 = Help1->addAction(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About"));
    // The commands of the Component page's buttons; Ctrl+D works wherever the focus is.
    Download1 = new QAction(QStringLiteral("&Download"), this);
    Download1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    Download1->setShortcutContext(Qt::WindowShortcut);
    addAction(Download1);
    DownloadAllShown1 = new QAction(QStringLiteral("Download &All Shown"), this);
    addAction(DownloadAllShown1);
    Downloads1 = new QAction(QStringLiteral("Do&wnloads"), this);
    Downloads1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    Downloads1->setShortcutContext(Qt::WindowShortcut);
    addAction(Downloads1);
}

void TForm1::buildControls()
{
    TCatalogTables &t = tables();
    m_client = new QWidget(this);
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    // The top panel: category list and title.
    Panel2 = new QFrame(m_client);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    setHelpContext(Panel2, 1);

    combo1 = new QComboBox(Panel2);
    combo1->setEditable(false);
    combo1->setGeometry(S(2), S(4), S(281), S(22));
    combo1->setItemDelegate(new TPlainItemDelegate(S(16), combo1));
    combo1->setFocusPolicy(Qt::StrongFocus);
    setHelpContext(combo1, 8);

    Label1 = new QLabel(QStringLiteral("ORV Browser  v2.1  "), Panel2);
    Label1->setFont(titleFont(S(24)));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(Label1, vcl::clGray());

    // The pages with the record grids.
    PageControl1 = new QTabWidget(m_client);
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    PageControl1->setDocumentMode(false);
    setHelpContext(PageControl1, 3);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("Component"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Author"));
    PageControl1->setCurrentWidget(TabSheet1);

    KXVGrid1 = new TKXVGrid2(TabSheet1);
    setHelpContext(KXVGrid1, 2);
    setupRecordGrid(KXVGrid1, &t.DataSource1, {14, 64, 174, 18}, m_scale);
    KXVGrid1->SetReadOnly(true);
    KXVGrid2 = new TKXVGrid2(TabSheet2);
    setupRecordGrid(KXVGrid2, &t.DataSource4, {14, 67, 171, 18}, m_scale);
    for (QWidget *page : {TabSheet1, TabSheet2}) {
        auto *fill = new QVBoxLayout(page);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(page == TabSheet1 ? KXVGrid1 : KXVGrid2);
    }
    // Beside the file-name row's link, which opens the address in the desktop's browser:
    // the file fetched into the library.
    DownloadBtn = new QPushButton(Download1->text(), TabSheet1);
    DownloadBtn->setToolTip(QStringLiteral("Download the current file into the library (%1)")
                                .arg(Download1->shortcut().toString(QKeySequence::NativeText)));
    DownloadAllBtn = new QPushButton(DownloadAllShown1->text(), TabSheet1);
    DownloadAllBtn->setToolTip(QStringLiteral("Download every file shown into the library"));
    DownloadsBtn = new QPushButton(Downloads1->text(), TabSheet1);
    DownloadsBtn->setToolTip(QStringLiteral("The downloads and the library (%1)")
                                 .arg(Downloads1->shortcut().toString(QKeySequence::NativeText)));
    auto *downloadBar = new QHBoxLayout;
    downloadBar->setContentsMargins(S(2), S(2), S(2), S(2));
    downloadBar->setSpacing(S(4));
    downloadBar->addWidget(DownloadBtn);
    downloadBar->addWidget(DownloadAllBtn);
    downloadBar->addStretch();
    downloadBar->addWidget(DownloadsBtn);
    static_cast<QVBoxLayout *>(TabSheet1->layout())->addLayout(downloadBar);

    // Description and condition. Where the boxes and what is in them go, layoutClient says.
    auto memo = [&](QGroupBox *box, const QString &field, int help) {
        auto *m = new TDBMemo(box);
        m->setFrameShape(QFrame::NoFrame);
        m->setFocusPolicy(Qt::ClickFocus);
        setViewColours(m);
        m->setDataSource(&t.DataSource1);
        m->setDataField(field);
        setHelpContext(m, help);
        return m;
    };
    GroupBox1 = new QGroupBox(QStringLiteral("Description"), m_client);
    setHelpContext(GroupBox1, 4);
    DBMemo1 = memo(GroupBox1, QStringLiteral("Description"), 4);
    GroupBox2 = new QGroupBox(QStringLiteral("Condition"), m_client);
    setHelpContext(GroupBox2, 5);
    DBMemo2 = memo(GroupBox2, QStringLiteral("Condition"), 5);

    // The description search.
    GroupBox4 = new QGroupBox(QStringLiteral("&Search Descriptions for TEXT  "), m_client);
    setHelpContext(GroupBox4, 6);
    Edit1 = new QLineEdit(GroupBox4);
    Edit1->setFont(searchFont());
    setTextColour(Edit1, vcl::clNavy());
    setHelpContext(Edit1, 6);
    const std::pair<TSpeedButton **, TArrowGlyph> buttons[] = {{&firstbtn, TArrowGlyph::agFirst},
                                                              {&priorbtn, TArrowGlyph::agPrior},
                                                              {&nextbtn, TArrowGlyph::agNext},
                                                              {&lastbtn, TArrowGlyph::agLast}};
    for (int i = 0; i < 4; ++i) {
        auto *b = new TSpeedButton(buttons[i].second, GroupBox4);
        b->setIconSize(QSize(S(16), S(16)));
        b->setEnabled(false);
        *buttons[i].first = b;
    }
    firstbtn->setObjectName(QStringLiteral("firstbtn"));
    priorbtn->setObjectName(QStringLiteral("priorbtn"));
    nextbtn->setObjectName(QStringLiteral("nextbtn"));
    lastbtn->setObjectName(QStringLiteral("lastbtn"));

    // The files: incremental search over the file-name list.
    GroupBox3 = new QGroupBox(QStringLiteral("&Files"), m_client);
    setHelpContext(GroupBox3, 7);
    // How many files the filter shows, on the box's caption line at its right.
    ShownCount = new QLabel(GroupBox3);
    ShownCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ShownCount->setAutoFillBackground(true);
    // Its text ("3,000 files") is what a screen reader reads; what it is, its description.
    ShownCount->setAccessibleDescription(QStringLiteral("Files shown"));
    Panel3 = new QFrame(GroupBox3);
    Panel3->setFrameShape(QFrame::NoFrame);
    setHelpContext(Panel3, 9);
    Panel3Caption = new QLabel(QStringLiteral("Incremental Search       "), Panel3);
    Panel3Caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Edit2 = new QLineEdit(Panel3);
    Edit2->setFont(searchFont());
    Edit2->setValidator(new TLowerCaseValidator(Edit2));
    setTextColour(Edit2, vcl::clNavy());
    setHelpContext(Edit2, 9);
    DBGrid1 = new TDBFieldList(GroupBox3);
    setViewColours(DBGrid1);
    setViewColours(DBGrid1->viewport());
    DBGrid1->setDataSource(&t.DataSource1);
    DBGrid1->setDataField(QStringLiteral("FileName"));
    setHelpContext(DBGrid1, 7);

    // Tab order: the record grid, the category list, the file list, the two searches.
    QWidget::setTabOrder(KXVGrid1, DownloadBtn);
    QWidget::setTabOrder(DownloadBtn, DownloadAllBtn);
    QWidget::setTabOrder(DownloadAllBtn, DownloadsBtn);
    QWidget::setTabOrder(DownloadsBtn, KXVGrid2);
    QWidget::setTabOrder(KXVGrid2, combo1);
    QWidget::setTabOrder(combo1, DBGrid1);
    QWidget::setTabOrder(DBGrid1, Edit2);
    QWidget::setTabOrder(Edit2, Edit1);
    KXVGrid1->setFocus();

    layoutClient();
}

void TForm1::layoutClient()
{
    const int w = m_client->width();
    const int h = m_client->height();
    Panel2->setGeometry(0, 0, w, S(30));
    const int bevel = Panel2->frameWidth();
    const int labelWidth = Label1->sizeHint().width();
    Label1->setGeometry(w - bevel - labelWidth, bevel, labelWidth, S(30) - 2 * bevel);
    // The growing layout shares what the window has beyond its own size: the width to the
    // memos and search boxes (and a third to the record grids' page), the height to the file
    // list. At the window's own size, and in the fixed layout always, the boxes are in their
    // places.
    const int extraW = m_growing ? std::max(0, w - S(kClientWidth)) : 0;
    const int extraH = m_growing ? std::max(0, h - S(kClientHeight)) : 0;
    const int pageExtra = extraW / 3, rightExtra = extraW - pageExtra;
    PageControl1->setGeometry(0, S(30), S(281) + pageExtra, std::max(0, h - S(30)));
    const int dx = pageExtra;
    GroupBox1->setGeometry(S(296) + dx, S(30), S(303) + rightExtra, S(90));
    DBMemo1->setGeometry(S(18), S(15), S(281) + rightExtra, S(68));
    GroupBox2->setGeometry(S(295) + dx, S(130), S(303) + rightExtra, S(69));
    DBMemo2->setGeometry(S(15), S(14), S(275) + rightExtra, S(47));
    GroupBox4->setGeometry(S(297) + dx, S(206), S(303) + rightExtra, S(67));
    Edit1->setGeometry(S(10), S(28), S(165) + rightExtra, S(22));
    const int lefts[] = {190, 217, 243, 270};
    TSpeedButton *const buttons[] = {firstbtn, priorbtn, nextbtn, lastbtn};
    for (int i = 0; i < 4; ++i)
        buttons[i]->setGeometry(S(lefts[i]) + rightExtra, S(26), S(25), S(25));
    GroupBox3->setGeometry(S(296) + dx, S(285), S(303) + rightExtra, S(118) + extraH);
    ShownCount->setGeometry(GroupBox3->width() - S(120), 0, S(112), GroupBox3->fontMetrics().height());
    // Inside the group box's frame, below its caption, as the style draws them.
    const QRect inner = GroupBox3->contentsRect().adjusted(S(1), 0, -S(1), -S(1));
    Panel3->setGeometry(inner.x(), inner.y(), inner.width(), S(27));
    Edit2->setGeometry(S(8), S(2), S(165) + rightExtra / 2, S(22));
    // The caption stands right-justified beside the edit box; a wide font clips it
    // rather than running it under the box.
    const int captionLeft = Edit2->geometry().right() + 1 + S(2);
    Panel3Caption->setGeometry(captionLeft, 0, Panel3->width() - captionLeft, Panel3->height());
    DBGrid1->setGeometry(inner.x(), inner.y() + S(27), inner.width(), inner.height() - S(27));
}

void TForm1::setGrowingLayout(bool growing)
{
    if (GrowingLayout1->isChecked() != growing)
        GrowingLayout1->setChecked(growing);
    if (m_growing == growing)
        return;
    m_growing = growing;
    layoutClient();
    QSettings settings(programSettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Window/Layout"), growing ? QStringLiteral("growing") : QStringLiteral("fixed"));
}

void TForm1::connectHandlers()
{
    connect(combo1, &QComboBox::activated, this, guarded([this] { combo1Change(combo1); }));
    // A search text belongs to the files shown before; clearing it runs Edit1Change.
    connect(m_filter, &TCatalogFilter::aboutToChange, this, [this] {
        if (!Edit1->text().isEmpty())
            Edit1->clear();
    });
    connect(m_filter, &TCatalogFilter::applied, this, [this](const QString &expression) {
        setWindowTitle(expression);
        RecountFilter();
        if (m_findAll && m_findAll->isVisible())
            m_findAll->search(Edit1->text());
    });
    connect(m_counts, &TFilterCounts::dropped, this, [this] { ShowFilterCounts(nullptr); });
    connect(m_counts, &TFilterCounts::counted, this, [this](const TFacets &f) { ShowFilterCounts(&f); });
    DBGrid1->OnAfterDelete = [this](QObject *) { RecountFilter(); };
    connect(PageControl1, &QTabWidget::currentChanged, this, guarded([this] { PageControl1Change(PageControl1); }));
    connect(Edit1, &QLineEdit::textChanged, this, guarded([this] { Edit1Change(Edit1); }));
    connect(Edit2, &QLineEdit::textChanged, this, guarded([this] { Edit2Change(Edit2); }));
    connect(firstbtn, &QToolButton::clicked, this, guarded([this] { firstbtnClick(firstbtn); }));
    connect(priorbtn, &QToolButton::clicked, this, guarded([this] { priorbtnClick(priorbtn); }));
    connect(nextbtn, &QToolButton::clicked, this, guarded([this] { nextbtnClick(nextbtn); }));
    connect(lastbtn, &QToolButton::clicked, this, guarded([this] { lastbtnClick(lastbtn); }));
    // The search buttons take no focus; from the search box the keyboard reaches them:
    // Enter or F3 for the next match, Shift with either for the previous one, Ctrl+PgUp and
    // Ctrl+PgDn for the first and last file. A disabled button answers no key either.
    const std::pair<QKeySequence, TSpeedButton *> searchKeys[] = {
        {QKeySequence(Qt::Key_Return), nextbtn},
        {QKeySequence(Qt::Key_Enter), nextbtn},
        {QKeySequence(Qt::Key_F3), nextbtn},
        {QKeySequence(Qt::SHIFT | Qt::Key_Return), priorbtn},
        {QKeySequence(Qt::SHIFT | Qt::Key_Enter), priorbtn},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), priorbtn},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), firstbtn},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), lastbtn},
    };
    for (const auto &[keys, button] : searchKeys) {
        auto *shortcut = new QShortcut(keys, Edit1, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
    KXVGrid1->OnButtonDown = [this](QObject *s) { runGuarded([&] { KXVgrid1ButtonDown(s); }); };
    KXVGrid2->OnButtonDown = [this](QObject *s) { runGuarded([&] { KXVgrid2ButtonDown(s); }); };

    connect(GetNewORVDatabase1, &QAction::triggered, this, guarded([this] { GetNewORVDatabase1Click(GetNewORVDatabase1); }));
    connect(ORVWebSite1, &QAction::triggered, this, guarded([this] { ORVWebSite1Click(ORVWebSite1); }));
    connect(TamberlinWebSite1, &QAction::triggered, this, guarded([this] { TamberlinWebSite1Click(TamberlinWebSite1); }));
    connect(UpdateCatalogNow1, &QAction::triggered, this, guarded([this] { UpdateCatalogNow1Click(UpdateCatalogNow1); }));
    connect(WhatIsNew1, &QAction::triggered, this, guarded([this] { WhatIsNew1Click(WhatIsNew1); }));
    connect(Downloads1, &QAction::triggered, this, guarded([this] { Downloads1Click(Downloads1); }));
    connect(FindAll1, &QAction::triggered, this, guarded([this] { FindAll1Click(FindAll1); }));
    connect(GrowingLayout1, &QAction::toggled, this, [this](bool on) { setGrowingLayout(on); });
    // Find All follows the search text as it is typed, and the files shown.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_findAll && m_findAll->isVisible())
            m_findAll->follow(text);
    });
    connect(Download1, &QAction::triggered, this, guarded([this] { Download1Click(Download1); }));
    connect(DownloadAllShown1, &QAction::triggered, this, guarded([this] { DownloadAllShown1Click(DownloadAllShown1); }));
    connect(DownloadBtn, &QPushButton::clicked, Download1, &QAction::trigger);
    connect(DownloadAllBtn, &QPushButton::clicked, DownloadAllShown1, &QAction::trigger);
    connect(DownloadsBtn, &QPushButton::clicked, Downloads1, &QAction::trigger);
    connect(Download1, &QAction::enabledChanged, DownloadBtn, &QWidget::setEnabled);
    connect(DownloadAllShown1, &QAction::enabledChanged, DownloadAllBtn, &QWidget::setEnabled);
    connect(booleans1, &QAction::triggered, this, guarded([this] { booleans1Click(booleans1); }));
    connect(m_updater, &TCatalogUpdater::whatsNewShown, m_downloadCommands, &TDownloadCommands::addLibraryUpdateNote);
    connect(m_downloadCommands, &TDownloadCommands::showInCatalog, this,
            [this](const TComponentFile &file) { runGuarded([&] { ShowFileInCatalog(file); }); });
    connect(Exit1, &QAction::triggered, this, guarded([this] { Exit1Click(Exit1); }));
    connect(Help2, &QAction::triggered, this, guarded([this] { Help2Click(Help2); }));
    connect(About1, &QAction::triggered, this, guarded([this] { About1Click(About1); }));

    for (QGroupBox *box : {GroupBox1, GroupBox2, GroupBox3, GroupBox4})
        box->installEventFilter(this);

    // Outer containers before the ones inside them.
    m_enterWatcher = new TEnterWatcher(this);
    m_enterWatcher->watch(GroupBox4, [this] { runGuarded([this] { GroupBox4Enter(GroupBox4); }); });
    m_enterWatcher->watch(GroupBox3, [this] { runGuarded([this] { GroupBox3Enter(GroupBox3); }); });
    m_enterWatcher->watch(Panel3, [this] { runGuarded([this] { Panel3Enter(Panel3); }); });
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        layoutClient();
    if (event->type() == QEvent::Shortcut && qobject_cast<QGroupBox *>(watched)) {
        // The menu's mnemonics come before those of the controls: Alt+F opens "&File",
        // not the "&Files" box.
        const QKeySequence key = static_cast<QShortcutEvent *>(event)->key();
        for (QAction *menu : menuBar()->actions()) {
            if (QKeySequence::mnemonic(menu->text()) == key) {
                menuBar()->setActiveAction(menu);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (!m_activated) {
            m_activated = true;
            runGuarded([this] { FormActivate(this); });
        } else {
            // Another program may have updated the catalog while the user was away. Looked
            // at once the activation is through: the box it may show activates again.
            QTimer::singleShot(0, this, guarded([this] { ReopenIfReplaced(); }));
        }
        break;
    case QEvent::WindowTitleChange:
    case QEvent::WinIdChange:
        showEmptyCaptionEmpty();
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (!m_session->isIdle()) {
        // An update may have come a long way: the user says whether to give it up. Once it
        // replaces the catalog it cannot stop, and the window closes when it is through.
        TWork *update = m_session->updateWork();
        if (update && !m_closeAfterWork && !update->cancelRequested()
            && TUpdateStage(update->progress().step) != TUpdateStage::Replacing
            && !dialogs::confirm(this, QStringLiteral("The catalog is being updated. Cancel the update and close the "
                                                      "window?"))) {
            event->ignore();
            return;
        }
        m_closeAfterWork = true;
        m_updater->windowClosing();
        m_session->cancelWork();
        event->ignore();
        return;
    }
    m_downloadCommands->windowClosing();
    QMainWindow::closeEvent(event);
    // The windows of the main window's own commands go with it; the Downloads window may stay.
    if (event->isAccepted()) {
        m_updater->windowClosed();
        if (m_findAll)
            m_findAll->close();
    }
}

void TForm1::SessionWorkStarted(TWork *work)
{
    using A = TCatalogSession::TActivity;
    if (work == m_session->updateWork())
        return;   // it shows its own box and holds nothing back
    const QLocale locale;
    TWorkPresenter::Options options;
    options.window = this;
    switch (m_session->activity()) {
    case A::Searching:
        options.label = [](const TWorkProgress &) { return QStringLiteral("Searching the descriptions…"); };
        break;
    case A::Preparing:
        options.label = [locale](const TWorkProgress &p) {
            return p.total > 0 ? QStringLiteral("Preparing the flags… %1 of %2 records")
                                     .arg(locale.toString(p.done), locale.toString(p.total))
                               : QStringLiteral("Preparing the flags…");
        };
        break;
    case A::Listing:
        options.label = [locale](const TWorkProgress &p) {
            return p.total > 0 ? QStringLiteral("Listing the files shown… %1 of %2")
                                     .arg(locale.toString(p.done), locale.toString(p.total))
                               : QStringLiteral("Listing the files shown…");
        };
        break;
    case A::Loading:
    case A::Reopening:
        options.label = TWorkPresenter::recordsLabel;
        break;
    default:
        return;   // the update shows its own box
    }
    TWorkPresenter::present(work, options);
}

void TForm1::SessionActivityChanged()
{
    using A = TCatalogSession::TActivity;
    const auto activity = m_session->activity();
    // The catalog loaded (a first start imports it), opened again, or Prepare wrote flags:
    // the counts are counted again.
    const A before = std::exchange(m_lastActivity, activity);
    if (activity == A::Idle && (before == A::Preparing || before == A::Loading || before == A::Reopening || before == A::Indexing))
        RecountFilter();
    // The tables are free for the user's commands (an update or the indexing may run beside them).
    const bool tablesFree = activity == A::Idle || activity == A::Updating || activity == A::Indexing;
    booleans1->setEnabled(m_session->canStart(A::Preparing));
    GetNewORVDatabase1->setEnabled(tablesFree);
    WhatIsNew1->setEnabled(tablesFree);
    DownloadAllShown1->setEnabled(m_session->canStart(A::Listing));
    UpdateCatalogNow1->setEnabled(m_session->canStart(A::Updating));
    // What cannot run now says why where the user looks: the menu's tip and the status line.
    const auto why = [](QAction *command, const QString &reason) {
        command->setToolTip(command->isEnabled() || reason.isEmpty() ? QString() : reason);
        command->setStatusTip(command->toolTip());
    };
    why(booleans1, m_writes->prepareBlockedBecause());
    why(UpdateCatalogNow1, m_updater->blockedBecause());
    // A first start's authors come with the search indexes: the Author page says so meanwhile.
    PageControl1->setTabToolTip(PageControl1->indexOf(TabSheet2),
                                m_session->indexingWork() ? QStringLiteral("The catalog is being indexed; the authors "
                                                                           "of a new catalog come in a moment")
                                                          : QString());
    if (m_session->isIdle() && m_closeAfterWork) {
        m_closeAfterWork = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TForm1::FindAll1Click(QObject *)
{
    if (!m_findAll) {
        m_findAll = std::make_unique<TFindAllWindow>(*m_session, [this](const QString &name) { return GoToFile(name); });
        m_findAll->setFont(font());
    }
    showBeside(m_findAll.get(), this, QStringLiteral("FindAll"));
    m_findAll->raise();
    m_findAll->activateWindow();
    m_findAll->list()->setFocus();
    m_findAll->search(Edit1->text());
}

TFindAllWindow *TForm1::findAllWindow() const
{
    return m_findAll.get();
}

void TForm1::RecountFilter()
{
    if (const auto filter = m_filter->facetFilter())
        m_counts->recount(*filter);
}

void TForm1::ShowFilterCounts(const TFacets *facets)
{
    m_filter->showCounts(facets);
    const QString shown = facets ? fileCountText(facets->shown) : QString();
    if (shown == ShownCount->text())
        return;
    ShownCount->setText(shown);
    if (shown.isEmpty())
        return;
    QAccessibleEvent changed(ShownCount, QAccessible::NameChanged);
    tellAssistiveTechnology(&changed);
    // Said when it changed from what was said before (the first count is the window's start).
    const QString before = std::exchange(m_lastShownCount, shown);
    if (!before.isEmpty() && before != shown)
        announce(ShownCount, QStringLiteral("%1 shown").arg(shown));
}

void TForm1::showEmptyCaptionEmpty()
{
    // Given an empty title, Qt shows the application's name in the title bar and the task
    // list instead ("ORVBrow2"). A blank title shows as nothing; the caption the program
    // and screen readers read (windowTitle()) stays empty.
    if (!windowTitle().isEmpty())
        return;
    if (QWindow *w = windowHandle(); w && w->title().isEmpty())
        w->setTitle(QStringLiteral(" "));
}

// ---------------------------------------------------------------- start and stop

void TForm1::FormCreate(QObject *)
{
    setApplicationHelpFile(programHelpFile(QCoreApplication::applicationDirPath()));
    // Opening is repeated in case the tables were closed; what fails here already failed
    // (and was reported) while the window was built.
    try {
        TCatalogTables &t = tables();
        t.Table1.open();
        t.Table4.open();
        t.Table5.open();
        t.Table6.open();
    } catch (...) {
        qCInfo(lcWindow) << "tables not opened again:" << exceptionText(std::current_exception());
    }
}

void TForm1::FillCategoryList()
{
    m_filter->fillCategories();
}

void TForm1::FormActivate(QObject *)
{
    FillCategoryList();
    RecountFilter();
    if (!m_startupNotice.isEmpty())
        dialogs::showMessage(this, std::exchange(m_startupNotice, QString()));
    CheckCatalogAge();
    KXVGrid2->SetMemoLines(12);
}

void TForm1::Exit1Click(QObject *)
{
    close();
}

// ---------------------------------------------------------------- pages and focus

void TForm1::PageControl1Change(QObject *)
{
    // The hidden author grid need not follow every move through the files; showing the
    // page resumes it at the current author. Resuming an unsuspended table does nothing,
    // so the first switch to the page changes nothing.
    TTable &authors = tables().Table4;
    if (PageControl1->currentWidget() == TabSheet2)
        authors.enableControls();
    else
        authors.disableControls();
}

void TForm1::GroupBox3Enter(QObject *)
{
    // A click on the incremental search box is the user choosing it: the focus stays, and
    // what is typed next goes there. Into the box by its mnemonic, by Tab or by a click on
    // any other part of it, the file list comes first.
    if (QApplication::focusWidget() == Edit2 && m_enterWatcher->reason() == Qt::MouseFocusReason)
        return;
    DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TForm1::GroupBox4Enter(QObject *)
{
    Edit1->setFocus(Qt::OtherFocusReason);
}

void TForm1::Panel3Enter(QObject *)
{
    Edit2->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- context help

int TForm1::helpContextOf(const QWidget *control)
{
    for (const QWidget *w = control; w; w = w->parentWidget()) {
        const int context = w->property("helpContext").toInt();
        if (context != 0)
            return context;
    }
    return 0;
}

void TForm1::setHelpContext(QWidget *control, int context)
{
    control->setProperty("helpContext", context);
}
