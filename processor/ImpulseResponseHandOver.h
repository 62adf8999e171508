#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Carries impulse responses from the threads that choose them to the audio
// thread, the only thread that may give them to the convolution while it runs.
//
// Rule: a writer (message thread, or the host's thread restoring state or
// preparing) `post`s a response it allocated; writers are serialised by their
// caller, and the latest post wins: a response replaced before the audio
// thread took it is freed by the writer that replaced it. The audio thread
// `take`s the waiting response at a chunk start with one atomic exchange, moves
// its samples into the convolution and leaves the emptied holder in the spent
// slot; it never frees. Every writer call frees the spent holder (`post`, and
// `collectSpent`, which the timer reaches every 100 ms). While the spent slot
// is full the audio thread takes nothing, so it never holds a second holder it
// could not give back; a post always ends by emptying the spent slot, so a
// waiting response is taken at the latest one chunk after that.
// All three steps of the audio thread are single atomic operations: wait-free.
class ImpulseResponseHandOver
{
public:
    struct Response
    {
        juce::AudioBuffer<float> samples;
        double rate = 48000.0;
    };

    ImpulseResponseHandOver() = default;
    ~ImpulseResponseHandOver();

    // Writer: offers a response to the audio thread.
    void post (juce::AudioBuffer<float>&& samples, double rate);

    // Writer: frees the holder the audio thread emptied, if any.
    void collectSpent();

    // Audio thread: when a response waits, gives it to `load` (which takes the
    // samples by moving them) and returns true.
    template <typename Load>
    bool take (Load&& load) noexcept
    {
        if (spent.load (std::memory_order_acquire) != nullptr)
            return false;
        auto* response = waiting.exchange (nullptr, std::memory_order_acq_rel);
        if (response == nullptr)
            return false;
        load (std::move (response->samples), response->rate);
        spent.store (response, std::memory_order_release);
        return true;
    }

private:
    std::atomic<Response*> waiting { nullptr }; // posted, not yet taken
    std::atomic<Response*> spent { nullptr };   // taken and emptied by the audio thread

    JUCE_DECLARE_NON_COPYABLE (ImpulseResponseHandOver)
};
