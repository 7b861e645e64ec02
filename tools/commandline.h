// The words of one orvcat command as it was typed after the command's name.
#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>
#include <initializer_list>
#include <optional>

namespace orvcat {

struct CommandLine {
    QStringList words;               // the plain words (a folder, names), in their order
    QHash<QString, QString> values;  // an option that takes a value, with the last one given
    QSet<QString> flags;             // an option that stands alone

    bool has(const char *option) const
    {
        return values.contains(QLatin1String(option)) || flags.contains(QLatin1String(option));
    }
    QString value(const char *option) const { return values.value(QLatin1String(option)); }
};

// Nothing, for a usage error: a word starting with "--" that is none of the command's
// options, or an option without its value. The word after an option that takes a value is
// that value, whatever it looks like.
std::optional<CommandLine> parseCommandLine(const QStringList &args, std::initializer_list<const char *> withValue,
                                            std::initializer_list<const char *> alone = {});

} // namespace orvcat
