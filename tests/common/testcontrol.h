// A work control for work a test runs where it is (an import, "Prepare"): it hands every
// change of the progress to a function of the test, on the working thread.
#pragma once

#include "db/work.h"

#include <functional>

class TTestControl : public TWorkControl
{
public:
    TTestControl() = default;
    explicit TTestControl(std::function<void(const TWorkProgress &)> heard) : onProgress(std::move(heard)) {}
    std::function<void(const TWorkProgress &)> onProgress;

protected:
    void progressChanged() override
    {
        if (onProgress)
            onProgress(progress());
    }
};
