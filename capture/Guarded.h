#pragma once

// Runs an operation for a caller that must never see an exception (a host's
// call, a timer tick, a background thread's loop): whatever goes wrong inside
// (memory, the file system, a model) ends the operation and nothing else. The
// operation leaves its own state consistent on the way out.
template <typename Operation>
void guarded (Operation&& operation) noexcept
{
    try
    {
        operation();
    }
    catch (...)
    {
    }
}
