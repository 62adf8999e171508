#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class KeltoProcessor;

// The cabinet section's magnitude response as currently set: the loaded
// impulse response, the microphone filters and the two cuts, on a log axis
// from 40 Hz to 16 kHz and a dB axis from -30 to +12.
//
// The response is recomputed only when the cabinet settings change (see
// refreshCurve); painting draws the stored values. Message thread only.
class CabDisplay : public juce::Component
{
public:
    static constexpr int pointCount = 140;
    static constexpr double lowestHz = 40.0, highestHz = 16000.0;
    static constexpr float floorDb = -60.0f;

    explicit CabDisplay (KeltoProcessor&);

    // Recomputes the curve when the cabinet choice, mic position (to one
    // decimal), cuts or user response differ from the last refresh; asks the
    // processor to hand a changed response to the cabinet first. The editor's
    // timer calls this on every tick.
    void refreshCurve();

    // In dB, pointCount values from lowestHz to highestHz; empty before the first refresh.
    const std::vector<float>& getCurve() const noexcept { return curve; }

    // The curve of an impulse response h at its own rate (its first 80 ms),
    // followed by the microphone filters at micPos (0..100) and the cuts, which
    // are designed at 48 kHz. Points above half the response's rate, and any
    // that do not come out finite, read floorDb.
    static std::vector<float> computeCurve (const std::vector<float>& h, double rate, double micPos, double lowCutHz,
                                            double highCutHz);

    void paint (juce::Graphics&) override;

    // The pixels of a frequency label's text ("10k" at 10000 Hz), which the
    // curve keeps clear of.
    juce::Rectangle<int> labelArea (const juce::String& text, double frequency) const;

private:
    static juce::Font labelFont();
    juce::String currentSignature() const;
    float rawValue (const juce::String& parameterId) const;
    float xOf (double hz) const;
    float yOf (float dB) const;

    KeltoProcessor& processor;
    std::vector<float> curve;
    juce::String signature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabDisplay)
};
