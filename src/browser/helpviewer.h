// The help file and its viewer.
//
// The help file (orvbrow.hlp beside the program) is an HTML document. Each topic is a
// <section> element with a data-context attribute holding its context number; topic 1
// covers the whole main window, the others are the short pop-up topics of its controls.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QDialog;
class QTextBrowser;
class QWidget;

// The size of a window whose content would like wanted: as wanted, or smaller where the
// available area of the screen (less the frame the window manager adds) has less room.
QSize fittedWindowSize(const QSize &wanted, const QRect &available, const QMargins &frame);

class THelpViewer
{
public:
    // The help window's size where the screen has room for it.
    static constexpr QSize kWindowSize{520, 600};

    static THelpViewer &instance();

    // Opens the help window at the topic (an existing window is reused). A new window gets
    // kWindowSize, fitted to the screen the owner is on.
    void showTopic(const QString &helpFile, int context, QWidget *owner);
    // Shows the topic as a small pop-up at globalPos.
    void showPopup(const QString &helpFile, int context, const QPoint &globalPos, QWidget *owner);

    // The HTML of a topic, or a message saying why there is none.
    static QString topicHtml(const QString &helpFile, int context, bool *found = nullptr);

    // A test seam: when set, requests go here instead of to the screen.
    struct Request {
        QString helpFile;
        int context;
        bool popup;
    };
    std::function<void(const Request &)> interceptor;

    QTextBrowser *browser() const;   // the help window's text, while it exists
    QDialog *window() const;         // the help window, while it exists

private:
    THelpViewer() = default;
    QPointer<QDialog> m_window;
};
