/*
 * Builds the text that shows how far a piece of work has come. line() joins the parts: count()
 * decides whether there is a line at all, rate() adds the pace, and secondsLeft() feeds
 * timeLeft(). A part that is not known is an empty string, or -1 for the seconds, and is left out.
 */
#include "update/progresstext.h"

#include "db/work.h"
#include "update/updateerror.h"

#include <cmath>

namespace progresstext {

QString count(qint64 done, qint64 total, TUnit unit, const QLocale &locale)
{
    // With a total known, nothing done yet still gives a text.
    if (done <= 0 && total <= 0)
        return QString();
    if (unit == TUnit::Bytes)
        return total > 0 ? QStringLiteral("%1 of %2").arg(formatBytes(done), formatBytes(total)) : formatBytes(done);
    const QLatin1String noun(unit == TUnit::Records ? "records" : "files");
    return total > 0 ? QStringLiteral("%1 of %2 %3").arg(locale.toString(done), locale.toString(total), noun)
                     : QStringLiteral("%1 %2").arg(locale.toString(done), noun);
}

QString rate(double bytesPerSecond)
{
    return bytesPerSecond > 0 ? QStringLiteral("%1/s").arg(formatBytes(qint64(bytesPerSecond))) : QString();
}

qint64 secondsLeft(qint64 done, qint64 total, double perSecond, qint64 elapsedMs)
{
    // The first moments say little about the pace.
    if (total <= 0 || done <= 0 || done >= total || elapsedMs < 2000)
        return -1;
    // A rate passed in wins; otherwise the average since the start serves: 500 done in 4000 ms
    // gives 125 per second.
    const double rate = perSecond > 0 ? perSecond : double(done) * 1000.0 / double(elapsedMs);
    if (rate <= 0)
        return -1;
    return qint64(std::ceil(double(total - done) / rate));
}

QString timeLeft(qint64 seconds)
{
    if (seconds < 0)
        return QString();
    if (seconds < 10)
        return QStringLiteral("a few seconds");
    // Rounded up to a step of five, so the figure does not change every second: 41 gives 45, and
    // 89 gives 90.
    if (seconds < 90)
        return QStringLiteral("about %1 s").arg((seconds + 4) / 5 * 5);
    if (seconds < 90 * 60)
        return QStringLiteral("about %1 min").arg(std::lround(double(seconds) / 60));
    return QStringLiteral("about %1 h").arg(QLocale().toString(double(seconds) / 3600, 'f', 1));
}

QString line(const TWorkProgress &p, TUnit unit, qint64 elapsedMs, const QString &verb, const QLocale &locale)
{
    QString text = count(p.done, p.total, unit, locale);
    if (text.isEmpty())
        return text;
    if (!verb.isEmpty())
        text += QLatin1Char(' ') + verb;
    if (const QString r = rate(p.rate); !r.isEmpty())
        text += QStringLiteral(", ") + r;
    if (const QString left = timeLeft(secondsLeft(p.done, p.total, p.rate, elapsedMs)); !left.isEmpty())
        text += QStringLiteral(", ") + left + QStringLiteral(" left");
    return text;
}

} // namespace progresstext
