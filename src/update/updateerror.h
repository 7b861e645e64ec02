// The update's errors: one line for the user, in the engine's error family, so that every
// layer and the work that runs it read them alike.
#pragma once

#include "db/dbtypes.h"

class EUpdateError : public EDatabaseError
{
public:
    explicit EUpdateError(QString message) : EDatabaseError(std::move(message)) {}
};

// "12.3 MB": sizes the way the messages and the progress show them (decimal units).
QString formatBytes(qint64 bytes);
