// The help file and its viewer.
//
// The help file (orvbrow.hlp beside the program) is an HTML document. Each topic is a
// <section> element with a data-context attribute holding its context number; topic 1
// covers the whole main window, the others are the short pop-up topics of its controls.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class QDialog;
class QTextBrowser;
class QWidget;

class THelpViewer
{
public:
    static THelpViewer &instance();

    // Opens the help window at the topic (an existing window is reused).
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

private:
    THelpViewer() = default;
    QPointer<QDialog> m_window;
};
