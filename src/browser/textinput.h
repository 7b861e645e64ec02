// Input helpers for the window's edit boxes.
#pragma once

#include <QValidator>

// Turns letters into lower case as they are entered (typed, pasted or set from code),
// one character for one, so the caret stays where it was.
class TLowerCaseValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override
    {
        Q_UNUSED(pos);
        for (QChar &c : input)
            c = c.toLower();
        return Acceptable;
    }
};
