// The one error type of the Paradox layer: a user-readable message that names the file.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace paradox {

class Error : public std::exception
{
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace paradox
