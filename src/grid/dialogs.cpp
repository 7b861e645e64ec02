#include "grid/dialogs.h"

#include "db/dbtypes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

void showPlain(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::NoButton, parent);
    // Texts hold catalog values: shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

bool confirm(QWidget *parent, const QString &text, TConfirmButtons buttons)
{
    if (hook())
        return hook()({TDialogKind::Confirm, text, buttons});
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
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
