#pragma once

#include <QByteArray>
#include <QImage>
#include <QLocale>
#include <QString>

class QDateTime;

// Texts and pictures of field values as the record grid shows them.

// A number through a display-format pattern of the catalog's field
// declarations: up to three sections "positive;negative;zero" (the negative
// section is shown without a minus sign), '0' a digit always shown, '#' a
// digit shown when significant, '.' the locale's decimal point, ',' anywhere
// in the integer part the locale's thousands separator, "E+00"/"E-00"
// scientific form, text in single or double quotes and any other character
// copied as it stands. An empty pattern gives the general form with up to 15
// significant digits and no thousands separators.
QString formatFloat(const QString &pattern, double value, const QLocale &locale = QLocale());

// A date-time through a date-time display pattern: c (the locale's short date
// and long time), d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right
// after an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, am/pm, a/p, ampm,
// '/' and ':' the locale's separators, quoted text. Letters ignore case. An
// empty pattern gives the "c" form.
QString formatDateTimePattern(const QString &pattern, const QDateTime &value, const QLocale &locale = QLocale());

// What a picture field holds.
enum class TPictureState { Empty, Valid, Invalid };

// Decodes the contents of a picture field. The catalog's Paradox graphics
// start with an 8-byte header (01 00 00 01 and the size), which is skipped.
TPictureState decodePicture(const QByteArray &bytes, QImage *image);
// The bytes a picture is stored as (PNG, no header).
QByteArray encodePicture(const QImage &image);
