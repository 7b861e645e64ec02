// The one wording of progress (counts, rate, time left), for the main window's boxes, the
// Downloads window and orvcat alike.
#pragma once

#include <QLocale>
#include <QString>

struct TWorkProgress;

namespace progresstext {

enum class TUnit { Bytes, Records, Files };

// "1.20 MB of 3.40 MB", "1,234 of 5,678 records", "1.20 MB", "1,234 records"; empty when
// nothing is counted yet and no total is known. Numbers in the locale's form.
QString count(qint64 done, qint64 total, TUnit unit, const QLocale &locale = QLocale());
// "200 kB/s"; empty without a rate.
QString rate(double bytesPerSecond);
// The seconds a count needs to reach its total at the rate it went so far (perSecond when
// given, else done over the elapsed time); -1 while that cannot be told (the first moments,
// nothing done, no total).
qint64 secondsLeft(qint64 done, qint64 total, double perSecond, qint64 elapsedMs);
// "a few seconds", "about 40 s", "about 3 min", "about 1.5 h"; empty for a time not known (< 0).
QString timeLeft(qint64 seconds);
// The count, its rate and the time left, as one line: "1.20 MB of 3.40 MB, 200 kB/s, about
// 40 s left"; a verb goes after the count ("received"). Empty when nothing is counted.
QString line(const TWorkProgress &progress, TUnit unit, qint64 elapsedMs, const QString &verb = QString(),
             const QLocale &locale = QLocale());

} // namespace progresstext
