// The update's one error style: an exception carrying one line for the user, and a
// separate one for a cancelled update (not an error to report).
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class EUpdateError : public std::exception
{
public:
    explicit EUpdateError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class EUpdateCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// "12.3 MB": sizes the way the messages and the progress show them (decimal units).
QString formatBytes(qint64 bytes);
