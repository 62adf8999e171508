#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class KeltoProcessor;

// The texts the tuner shows, as rules of their own.
namespace TunerText
{
// Fractional MIDI note number of a frequency (A4 = 440 Hz = 69).
double noteNumber (double hz);
// The nearest note's name and octave, such as "E2" or "A#3".
juce::String noteName (double hz);
// The line under the note: "octave 2   82.4 Hz" (three spaces).
juce::String readout (const juce::String& note, float hz);
// "IN TUNE" within 3 cents, else the signed deviation ("+4.2 cents"); the
// prompt while no note is shown.
juce::String status (bool noteShown, float cents);

inline constexpr const char* prompt = "Play a single open string";
inline constexpr float inTuneCents = 3.0f;
} // namespace TunerText

// The panel that covers the editor's main area while the tuner is open: a large
// note name, its octave and frequency, and a cents meter.
//
// On each editor tick updatePitch asks the processor's pitch detector for a
// reading, steadies it with the median of the last five and smooths the cents.
// The readings persist while the overlay is hidden. Message thread only; the
// tuner ring is read without a lock while the audio thread writes it.
class TunerOverlay : public juce::Component
{
public:
    explicit TunerOverlay (KeltoProcessor&);

    // One tuner step: takes a reading from the processor's tuner ring, then repaints.
    void updatePitch();
    // One reading in Hz (0 or anything outside 30..1400 Hz counts as none).
    void takeReading (float hz);

    void paint (juce::Graphics&) override;

    const juce::String& getNote() const noexcept { return note; }
    float getFrequency() const noexcept { return frequency; }
    float getCents() const noexcept { return cents; }

    // A note is shown until more than 20 readings in a row found none.
    bool isNoteShown() const noexcept;
    bool isInTune() const noexcept;
    // What paint draws: the note without its octave (or "-"), the readout line
    // (empty when nothing is shown), the cents label or the prompt.
    juce::String noteText() const;
    juce::String readoutText() const;
    juce::String statusText() const;
    juce::Colour noteColour() const;

private:
    static constexpr int maxMisses = 20;

    KeltoProcessor& processor;
    std::array<float, 5> history {}; // last accepted readings in Hz, 0 = empty slot
    int historyPos = 0;
    float cents = 0.0f;     // smoothed deviation from the nearest note
    float frequency = 0.0f; // the frequency shown
    juce::String note;      // name and octave digit, such as "A4"
    int misses = 100;       // readings in a row without a pitch; a new overlay shows none

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerOverlay)
};
