#include "browser/helpviewer.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace {
// Far more than any help file needs; a stray huge file is not read whole.
constexpr qint64 kMaxHelpFile = 4 * 1024 * 1024;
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
    const QString text = QString::fromUtf8(f.read(kMaxHelpFile));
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
    if (!m_window) {
        m_window = new QDialog(owner);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setWindowTitle(QStringLiteral("ORVBrow2 Help"));
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *text = new QTextBrowser(m_window);
        text->setObjectName(QStringLiteral("helpText"));
        text->setOpenExternalLinks(false);
        layout->addWidget(text);
        m_window->resize(520, 600);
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
    QWhatsThis::showText(globalPos, topicHtml(helpFile, context), owner);
}

QTextBrowser *THelpViewer::browser() const
{
    return m_window ? m_window->findChild<QTextBrowser *>(QStringLiteral("helpText")) : nullptr;
}
