// Help, About: the program's name, version and licence and the libraries it runs with.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);

    // The text below the program's name, as shown and as a screen reader reads it.
    QString detailsText() const;
    QPushButton *closeButton() const { return m_close; }

private:
    QLabel *m_details;
    QPushButton *m_close;
};
