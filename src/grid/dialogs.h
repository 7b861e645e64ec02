#pragma once

#include <QString>

#include <functional>
#include <vector>

class QPixmap;
class QWidget;

// The program's modal boxes, in one place so that every question and message
// looks the same:
// - confirm(): a question titled "Confirm" with the question-mark icon and two
//   buttons ("&Yes"/"&No" or "OK"/"Cancel"); the first is the default, the
//   second answers Esc. True when the first button was chosen.
// - showMessage(): a plain message titled with the application's name, no
//   icon, one "OK" button.
// - showError(): the application's error report for an error that ended a
//   user action: like showMessage(), with the stop icon.
//
// Tests answer the boxes through setDialogHook(): while a hook is set no box
// is shown; the hook receives every call and returns the answer (ignored for
// messages and errors).
namespace dialogs {

enum class TConfirmButtons { YesNo, OkCancel };
enum class TDialogKind { Confirm, Message, Error };

struct TDialogCall {
    TDialogKind kind;
    QString text;
    TConfirmButtons buttons; // YesNo for messages and errors
};

bool confirm(QWidget *parent, const QString &text, TConfirmButtons buttons = TConfirmButtons::YesNo);
void showMessage(QWidget *parent, const QString &text);
void showError(QWidget *parent, const QString &text);

// Inside a catch block: the text of the error being handled, the engine's
// message or the exception's what().
QString currentErrorText();
// Inside a catch block: shows the error being handled with showError().
void showCurrentError(QWidget *parent);

// The question icon of confirm() for a device pixel ratio: the style's own
// bitmap at 1, else drawn from its vector form at the ratio's resolution (the
// style has the icon in one small size, which would be doubled pixel by pixel).
QPixmap questionPixmap(qreal ratio);

using TDialogHook = std::function<bool(const TDialogCall &call)>;
// Replaces the boxes by hook (an empty function shows boxes again).
void setDialogHook(TDialogHook hook);

// For tests: installs a hook that records every call and answers confirmations
// with the given answer; restores the previous hook when destroyed.
class TDialogRecorder
{
public:
    explicit TDialogRecorder(bool answer = true);
    ~TDialogRecorder();
    TDialogRecorder(const TDialogRecorder &) = delete;
    TDialogRecorder &operator=(const TDialogRecorder &) = delete;

    bool answer = true;
    std::vector<TDialogCall> calls;

private:
    TDialogHook m_previous;
};

} // namespace dialogs
