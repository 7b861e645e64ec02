// The help text as assistive technology sees it: a document whose text reads as the page
// shows it (the rich-text engine's frame marks between table cells become line ends), and
// whose children are the page's structure, made from the text's own blocks and frames:
// headings (with their level), paragraphs, and tables of cells with the table interface.
// The parts are made when asked for and made again when the page changes.
#pragma once

#include <QString>
#include <QTextBrowser>

class QAccessibleInterface;
class QObject;

// The help window's text: a text browser that a screen reader reads as a document.
class THelpText : public QTextBrowser
{
    Q_OBJECT

public:
    explicit THelpText(QWidget *parent = nullptr);
};

namespace helptextaccess {

// The interface factory for THelpText; nullptr for other objects.
QAccessibleInterface *factory(const QString &className, QObject *object);

// Installs factory() with QAccessible (once; later calls do nothing).
void install();

} // namespace helptextaccess
