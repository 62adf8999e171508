#pragma once

// Waiting for a capture load in a test: what the processor's timer would do.
// Shared by the capture tests and the editor's.

#include "capture/CaptureSlot.h"

#include <chrono>
#include <thread>

namespace sumira_test
{
// Runs the slot's timer step, as the processor's timer would, until the load
// it started has finished; false when it takes more than 20 s.
inline bool finishLoading (CaptureSlot& slot)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (;;)
    {
        slot.pollLoader();
        if (! slot.isLoading())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}
} // namespace sumira_test
