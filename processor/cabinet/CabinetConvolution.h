#pragma once

#include "processor/cabinet/ImpulseResponseHandOver.h"
#include "processor/cabinet/UniformConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The cabinet's convolution: plays one impulse response with no added latency
// and crossfades linearly over 50 ms to each new one. A response is resampled
// to the running rate and built into a convolver by the thread that hands it
// over; the convolver reaches the audio thread through the hand-over.
//
// JUCE's own convolution does the same with its fallback FFT, a full complex
// transform of four times the host block on every call; this one transforms
// real blocks with Eigen's FFT at a partition size chosen for the response and
// the block, for a fraction of the cost.
//
// Threads: prepare, loadImpulseResponse and collectSpent run off the audio
// thread, serialised by the caller, prepare only while the audio thread is
// stopped; process runs on the audio thread, where it neither allocates, frees
// nor locks.
class CabinetConvolution
{
public:
    CabinetConvolution() = default;
    ~CabinetConvolution();

    // Audio stopped: plays the last response given, rebuilt for this rate and
    // block size, from silence and without a crossfade; drops whatever was on
    // its way. Before any response the signal passes unchanged.
    void prepare (double sampleRate, int maxBlock);

    // Off the audio thread: resamples the response to the prepared rate (scaled
    // by the ratio of the rates, so its loudness holds), builds its convolver
    // and offers it to the audio thread, which crossfades to it at its next
    // call. Before the first prepare the response is only kept for it. An empty
    // response plays as a unit impulse.
    void loadImpulseResponse (juce::AudioBuffer<float>&& response, double responseRate);

    // Off the audio thread, before a prepare: keeps the response for that
    // prepare to build, so it plays from the prepare's first sample; nothing is
    // built or offered now.
    void keepImpulseResponse (juce::AudioBuffer<float>&& response, double responseRate);

    // Off the audio thread: frees the convolver the audio thread stopped playing.
    void collectSpent() { handOver.collectSpent(); }

    // Audio thread: n <= maxBlock samples in place.
    void process (float* samples, int n) noexcept;

    // The convolution adds no latency.
    static constexpr int latency = 0;

    // The partition size that costs least for a response of `taps` samples
    // played in calls of `maxBlock` samples.
    static int partitionSizeFor (int taps, int maxBlock);

private:
    std::unique_ptr<UniformConvolver> buildConvolver() const;
    void startCrossfade (UniformConvolver* next) noexcept;
    void crossfade (float* samples, int n) noexcept;

    // Off the audio thread (serialised by the caller): the running rate and
    // block size, and the last response given, for rebuilding at a prepare.
    double sampleRate = 0.0; // 0: not prepared yet
    int maxBlock = 0;
    juce::AudioBuffer<float> lastResponse;
    double lastResponseRate = 0.0;
    bool hasResponse = false;

    // The audio thread's convolvers (prepare's while audio is stopped). It owns
    // them but never frees one: a convolver it stops playing waits in `retired`
    // until the hand-over's spent slot takes it.
    UniformConvolver* current = nullptr;  // null: the signal passes unchanged
    UniformConvolver* previous = nullptr; // fading out (null: fading from the unchanged signal)
    UniformConvolver* retired = nullptr;
    bool fading = false;
    int fadeLength = 0, fadeRemaining = 0;
    float fadeGain = 0.0f, fadeStep = 0.0f; // the previous convolver's gain, falling to 0
    std::vector<float> input, previousOutput; // maxBlock each

    ImpulseResponseHandOver handOver;

    JUCE_DECLARE_NON_COPYABLE (CabinetConvolution)
};
