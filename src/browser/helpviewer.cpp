/*
 * Finds a numbered topic in the help file and shows it in one reusable window or in a What's This
 * pop-up. Both ways get their page from topicHtml(), which reads the file anew on each call and
 * answers a missing file or topic with a message as HTML, so neither has to handle failure. A set
 * interceptor takes the request before any file is read or window made. The window deletes itself
 * when closed; the QPointer to it then becomes null, and the next showTopic() builds a new one.
 */
#include "browser/helpviewer.h"

#include "grid/accessnotify.h"

#include "browser/helptext_access.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QTextDocumentFragment>
#include <QWhatsThis>

namespace {

// Far more than any help file needs; a stray huge file is not read whole.
constexpr qint64 kMaxHelpFile = 4 * 1024 * 1024;

// With no screen at all the result is an invalid rectangle, which fittedWindowSize() takes as no
// limit.
QRect screenArea(const QWidget *near)
{
    const QScreen *screen = near ? near->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The frame the window manager puts around a window, as it does around the owner's window
// (a window not yet shown has none to ask for).
QMargins frameMargins(const QWidget *owner)
{
    if (!owner)
        return {};
    const QWidget *top = owner->window();
    const QRect inner = top->geometry();
    const QRect outer = top->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

} // namespace

QSize fittedWindowSize(const QSize &wanted, const QRect &available, const QMargins &frame)
{
    if (!available.isValid())
        return wanted;
    // At least 1 by 1, so margins larger than the screen cannot give a negative size. For example,
    // 1024 by 600 less a frame of 1 left, 30 top, 1 right and 1 bottom leaves 1022 by 569, and a
    // wanted 520 by 600 becomes 520 by 569.
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

THelpViewer &THelpViewer::instance()
{
    static THelpViewer viewer;
    return viewer;
}

QString THelpViewer::topicHtml(const QString &helpFile, int context, bool *found)
{
    if (found)
        *found = false;
    QFile f(helpFile);
    if (!QFileInfo(helpFile).isFile() || !f.open(QIODevice::ReadOnly))
        return QStringLiteral("<p>The help file <b>%1</b> cannot be found. It belongs in the program's folder.</p>")
            .arg(helpFile.toHtmlEscaped());
    // A topic that ends beyond the limit is reported as missing.
    const QString text = QString::fromUtf8(f.read(kMaxHelpFile));
    // The quotes around the number keep topic 1 from matching "12". The lazy group ends at the
    // first closing tag, so a topic cannot contain a section of its own.
    const QRegularExpression re(QStringLiteral("<section\\b[^>]*\\bdata-context\\s*=\\s*\"%1\"[^>]*>(.*?)</section>")
                                    .arg(context),
                                QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return QStringLiteral("<p>The help file has no topic %1.</p>").arg(context);
    if (found)
        *found = true;
    return m.captured(1).trimmed();
}

void THelpViewer::showTopic(const QString &helpFile, int context, QWidget *owner)
{
    if (interceptor) {
        interceptor({helpFile, context, false});
        return;
    }
    // The owner matters only when the window is made: a reused one keeps its parent, size and
    // place.
    if (!m_window) {
        m_window = new QDialog(owner);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setWindowTitle(QStringLiteral("ORVBrow2 Help"));
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *text = new THelpText(m_window);
        // browser() finds the text by this name, so the two must change together.
        text->setObjectName(QStringLiteral("helpText"));
        text->setAccessibleName(QStringLiteral("Help"));
        text->setOpenExternalLinks(false);
        layout->addWidget(text);
        // The owner's frame stands in for the new window's, which has none before it is shown;
        // without an owner the margins are zero.
        m_window->resize(fittedWindowSize(kWindowSize, screenArea(owner ? owner : m_window.data()),
                                          frameMargins(owner)));
    }
    browser()->setHtml(topicHtml(helpFile, context));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void THelpViewer::showPopup(const QString &helpFile, int context, const QPoint &globalPos, QWidget *owner)
{
    if (interceptor) {
        interceptor({helpFile, context, true});
        return;
    }
    const QString html = topicHtml(helpFile, context);
    QWhatsThis::showText(globalPos, html, owner);
    // The pop-up is no window a screen reader visits: its text is said.
    if (owner)
        announce(owner, QTextDocumentFragment::fromHtml(html).toPlainText().simplified());
}

QTextBrowser *THelpViewer::browser() const
{
    return m_window ? m_window->findChild<QTextBrowser *>(QStringLiteral("helpText")) : nullptr;
}

QDialog *THelpViewer::window() const
{
    return m_window;
}
