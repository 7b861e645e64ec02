#include "grid/dialogs.h"

#include "db/dbtypes.h"
#include "grid/gridresources.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>

#include <cmath>

namespace dialogs {

namespace {

TDialogHook &hook()
{
    static TDialogHook instance;
    return instance;
}

QString applicationTitle()
{
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QApplication::applicationName() : name;
}

// A box as narrow as a short text ("End of Table") leaves the window manager no room for
// its title, which then shows as "…". The title bar holds the title in a bold font, the
// window's icon and up to three buttons, each about a line high.
void leaveRoomForTitle(QMessageBox &box)
{
    QFont bold = box.font();
    bold.setBold(true);
    const int line = QFontMetrics(bold).height();
    const int room = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + 6 * line;
    // QMessageBox fixes its own size from its layout; a spacer is what it listens to.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void showPlain(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::NoButton, parent);
    leaveRoomForTitle(box);
    // Texts hold catalog values: shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

// Where QMessageBox shows its icon; named so since Qt 4.
constexpr char kIconLabelName[] = "qt_msgboxex_icon_label";
constexpr int kQuestionSize = 32;

} // namespace

QPixmap questionPixmap(qreal ratio)
{
    if (qFuzzyCompare(ratio, 1.0))
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(kQuestionSize);
    const int side = std::max(1, int(std::lround(kQuestionSize * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ensureGridResources();
    QSvgRenderer renderer(QStringLiteral(":/orvbrow/question.svg"));
    QPainter p(&image);
    renderer.render(&p, QRectF(0, 0, side, side));
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

bool confirm(QWidget *parent, const QString &text, TConfirmButtons buttons)
{
    if (hook())
        return hook()({TDialogKind::Confirm, text, buttons});
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton, parent);
    leaveRoomForTitle(box);
    box.setTextFormat(Qt::PlainText);
    // Set on the icon's label rather than through setIconPixmap, which would make the
    // box's icon() NoIcon (and tell accessibility so).
    if (const qreal ratio = box.devicePixelRatio(); !qFuzzyCompare(ratio, 1.0))
        if (auto *label = box.findChild<QLabel *>(QLatin1String(kIconLabelName)))
            label->setPixmap(questionPixmap(ratio));
    const bool yesNo = buttons == TConfirmButtons::YesNo;
    // Roles decide the order on some styles; ours is fixed: first, then second.
    QPushButton *first = box.addButton(yesNo ? QStringLiteral("&Yes") : QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton *second = box.addButton(yesNo ? QStringLiteral("&No") : QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(first);
    box.setEscapeButton(second);
    box.exec();
    return box.clickedButton() == first;
}

void showMessage(QWidget *parent, const QString &text)
{
    if (hook()) {
        hook()({TDialogKind::Message, text, TConfirmButtons::YesNo});
        return;
    }
    showPlain(parent, text, QMessageBox::NoIcon);
}

void showError(QWidget *parent, const QString &text)
{
    if (hook()) {
        hook()({TDialogKind::Error, text, TConfirmButtons::YesNo});
        return;
    }
    showPlain(parent, text, QMessageBox::Critical);
}

QString currentErrorText()
{
    try {
        throw;
    } catch (const EDatabaseError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void showCurrentError(QWidget *parent)
{
    showError(parent, currentErrorText());
}

void setDialogHook(TDialogHook h)
{
    hook() = std::move(h);
}

TDialogRecorder::TDialogRecorder(bool answer_)
    : answer(answer_)
    , m_previous(hook())
{
    setDialogHook([this](const TDialogCall &call) {
        calls.push_back(call);
        return answer;
    });
}

TDialogRecorder::~TDialogRecorder()
{
    setDialogHook(std::move(m_previous));
}

} // namespace dialogs
