/*
 * Sorts a command's arguments into plain words, options with a value and flags in one pass from
 * left to right.
 */
#include "commandline.h"

#include <algorithm>

namespace orvcat {

std::optional<CommandLine> parseCommandLine(const QStringList &args, std::initializer_list<const char *> withValue,
                                            std::initializer_list<const char *> alone)
{
    const auto among = [](const QString &word, std::initializer_list<const char *> options) {
        return std::any_of(options.begin(), options.end(), [&](const char *o) { return word == QLatin1String(o); });
    };
    CommandLine line;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Matches whole words, case included. Only "--" marks an unknown option, so "-x" counts as
        // a plain word.
        if (among(a, withValue)) {
            if (i + 1 >= args.size())
                return std::nullopt;
            // Steps past the value, so it is not examined itself.
            line.values.insert(a, args[++i]);
        } else if (among(a, alone)) {
            line.flags.insert(a);
        } else if (a.startsWith(QLatin1String("--"))) {
            return std::nullopt;
        } else {
            line.words << a;
        }
    }
    return line;
}

} // namespace orvcat
