#pragma once

#include "processor/cabinet/UniformConvolver.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

// Carries impulse responses, built into convolvers ready to play, from the
// threads that choose them to the audio thread, and the convolvers it no
// longer plays back to them.
//
// Rule: a writer (message thread, or the host's thread restoring state or
// preparing) `post`s a convolver it built; writers are serialised by their
// caller, and the latest post wins: a convolver replaced before the audio
// thread took it is freed by the writer that replaced it. The audio thread
// `take`s the waiting convolver with one atomic exchange and, once it has
// stopped playing a convolver, `giveBack`s it into the spent slot, which only
// it fills and only when empty; it never frees. Every writer call frees the
// spent convolver (`post`, and `collectSpent`, which the timer reaches every
// 100 ms). All steps of the audio thread are single atomic operations:
// wait-free. `clear` belongs to prepare, while the audio thread is stopped.
class ImpulseResponseHandOver
{
public:
    ImpulseResponseHandOver() = default;
    ~ImpulseResponseHandOver();

    // Writer: offers a convolver to the audio thread.
    void post (std::unique_ptr<UniformConvolver>);

    // Writer: frees the convolver the audio thread gave back, if any.
    void collectSpent();

    // Writer, audio stopped: frees what is waiting and what was given back.
    void clear();

    // Audio thread: the waiting convolver, now the caller's to play, or null.
    UniformConvolver* take() noexcept { return waiting.exchange (nullptr, std::memory_order_acq_rel); }

    // Audio thread: hands a convolver it no longer plays to the writers; false
    // (and the caller keeps it) while the spent slot is still occupied.
    bool giveBack (UniformConvolver* convolver) noexcept
    {
        if (spent.load (std::memory_order_acquire) != nullptr)
            return false;
        spent.store (convolver, std::memory_order_release);
        return true;
    }

private:
    std::atomic<UniformConvolver*> waiting { nullptr }; // posted, not yet taken
    std::atomic<UniformConvolver*> spent { nullptr };   // no longer played by the audio thread

    JUCE_DECLARE_NON_COPYABLE (ImpulseResponseHandOver)
};
