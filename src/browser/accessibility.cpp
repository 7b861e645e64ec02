#include "browser/accessibility.h"

#include "browser/dbfieldlist.h"
#include "browser/dbfieldlist_access.h"
#include "browser/dbmemo.h"
#include "browser/helptext_access.h"
#include "browser/orvbrowse1.h"
#include "browser/speedbutton.h"
#include "grid/accessnotify.h"
#include "grid/kxvgrid2.h"
#include "grid/kxvgrid2_access.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

QString spokenCaption(const QString &caption)
{
    QString s = caption;
    // "&&" is a literal ampersand; a single "&" marks the mnemonic.
    s.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    s.remove(QLatin1Char('&'));
    s.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return s.simplified();
}

namespace {

void name(QWidget *w, const QString &text, const QString &description = QString())
{
    if (!w)
        return;
    w->setAccessibleName(spokenCaption(text));
    if (!description.isEmpty())
        w->setAccessibleDescription(description);
}

// The window's name is its title, which the filter changes: a screen reader hears the new
// one as the title bar shows it.
class TTitleWatcher : public QObject
{
public:
    static constexpr const char *kName = "accessibleTitleWatcher";

    explicit TTitleWatcher(QWidget *window)
        : QObject(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowTitleChange) {
            QAccessibleEvent changed(watched, QAccessible::NameChanged);
            tellAssistiveTechnology(&changed);
        }
        return false;
    }
};

// The Downloads and Find All windows are windows of their own beside the main one (plain
// widgets to Qt, which makes them fillers): frames, so that a screen reader lists them among
// the program's windows and says their names on entering them.
QAccessibleInterface *downloadsWindowAccess(const QString &className, QObject *object)
{
    if ((className == QLatin1String("TDownloadsWindow") || className == QLatin1String("TFindAllWindow")) && object
        && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    recordgridaccess::install();
    fieldlistaccess::install();
    helptextaccess::install();
    installAccessibleFactory(downloadsWindowAccess);
}

void setAccessibleNames(TForm1 *f)
{
    if (!f)
        return;
    // No name of its own: the title is the name, an empty one too.
    f->setAccessibleName(QString());
    if (!f->findChild<QObject *>(QLatin1String(TTitleWatcher::kName), Qt::FindDirectChildrenOnly))
        new TTitleWatcher(f);

    name(f->Panel2, QStringLiteral("Category"));
    name(f->combo1, QStringLiteral("File category"),
         QStringLiteral("Shows only the files of the chosen category"));
    name(f->Label1, f->Label1->text());

    name(f->PageControl1, QStringLiteral("Record pages"));
    name(f->TabSheet1, f->PageControl1->tabText(f->PageControl1->indexOf(f->TabSheet1)));
    name(f->TabSheet2, f->PageControl1->tabText(f->PageControl1->indexOf(f->TabSheet2)));
    // How to get about in the grids: their keys are their own (Tab moves on to the next
    // row, also with Shift), so the way out is told too.
    name(f->KXVGrid1, f->PageControl1->tabText(0) + QStringLiteral(" record"),
         QStringLiteral("The current file, one field per row. Up, Down, Tab and Enter move between the rows; "
                        "Right checks or clears a flag row, which shows only the files with the flags checked, "
                        "and on the FileName row opens the download address; Page Up and Page Down go to the "
                        "previous and next file; Ctrl+Tab shows the Author page. Alt+S goes to the description search; "
                        "Ctrl+D downloads the file into the library."));
    name(f->DownloadBtn, f->DownloadBtn->text(),
         QStringLiteral("Downloads the current file into the library (Ctrl+D); the Downloads window shows how far it is"));
    name(f->DownloadAllBtn, f->DownloadAllBtn->text(),
         QStringLiteral("Downloads every file the category and the flag rows show into the library, after a question "
                        "that says how many and how large"));
    name(f->DownloadsBtn, f->DownloadsBtn->text(),
         QStringLiteral("Shows the Downloads window (Ctrl+J): the downloads under way and the library of fetched "
                        "components"));
    name(f->KXVGrid2, f->PageControl1->tabText(1) + QStringLiteral(" record"),
         QStringLiteral("The author of the current file, one field per row. Up, Down, Tab and Enter move between "
                        "the rows; Right on the URL or Email row opens the address; Ctrl+Tab shows the Component page. "
                        "Alt+S goes to the description search."));

    for (QGroupBox *box : {f->GroupBox1, f->GroupBox2, f->GroupBox3, f->GroupBox4})
        name(box, box->title());
    name(f->DBMemo1, f->GroupBox1->title());
    name(f->DBMemo2, f->GroupBox2->title());

    name(f->Edit1, f->GroupBox4->title(), QStringLiteral("Finds the files whose description holds the text"));
    name(f->firstbtn, QStringLiteral("First match"));
    name(f->priorbtn, QStringLiteral("Previous match"));
    name(f->nextbtn, QStringLiteral("Next match"));
    name(f->lastbtn, QStringLiteral("Last match"));

    name(f->Panel3, f->Panel3Caption->text());
    name(f->Panel3Caption, f->Panel3Caption->text());
    name(f->Edit2, f->Panel3Caption->text(), QStringLiteral("Goes to the first file whose name starts with the text"));
    fieldlistaccess::watch(f->DBGrid1);
    name(f->DBGrid1, f->GroupBox3->title(),
         QStringLiteral("The files of the current view by name; the chosen one is shown. Up, Down, Page Up, "
                        "Page Down, Home and End choose a file; Ctrl+Delete deletes it after a question."));
}
