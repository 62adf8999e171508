/*
 * Draws the cabinet section's frequency response. refreshCurve builds a signature from the cabinet
 * parameters and user response; only when it differs from the last one does it have the processor
 * rebuild the cabinet, fetch the impulse response, run computeCurve and repaint. computeCurve
 * evaluates the response's Fourier transform at log-spaced frequencies and multiplies in six
 * biquad magnitudes. paint draws only the stored dB values.
 */
#include "editor/CabDisplay.h"

#include "editor/Palette.h"
#include "processor/dsp/Biquad.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
// The filters are always drawn as they sound at 48 kHz, whatever the host runs at.
constexpr double filterRate = 48000.0;
// Only the first 80 ms of the response are summed, which bounds the work per point.
constexpr double responseSeconds = 0.08;
constexpr float topDb = 12.0f, bottomDb = -30.0f;

// |H| of one biquad at a given z^-1, with numerator and denominator in Horner form and a0 taken as
// 1.
double sectionMagnitude (const Biquad& s, std::complex<double> zInverse)
{
    const auto numerator = s.b0 + zInverse * (s.b1 + zInverse * s.b2);
    const auto denominator = 1.0 + zInverse * (s.a1 + zInverse * s.a2);
    return std::abs (numerator) / std::abs (denominator);
}
} // namespace

CabDisplay::CabDisplay (KeltoProcessor& p) : processor (p)
{
}

float CabDisplay::rawValue (const juce::String& parameterId) const
{
    const auto* value = processor.apvts.getRawParameterValue (parameterId);
    // A missing parameter reads 0.
    return value != nullptr ? value->load() : 0.0f;
}

juce::String CabDisplay::currentSignature() const
{
    // The revision tells apart two responses that share a file name (or one
    // file edited and loaded again).
    return juce::StringArray { juce::String ((double) rawValue (ParamID::cab)),
                               juce::String ((double) rawValue (ParamID::micPos), 1),
                               juce::String ((double) rawValue (ParamID::lowCut)),
                               juce::String ((double) rawValue (ParamID::highCut)),
                               processor.getUserIRName(), processor.hasUserIR() ? "1" : "0",
                               juce::String (processor.getUserIRRevision()) }
        .joinIntoString ("|");
}

void CabDisplay::refreshCurve()
{
    auto now = currentSignature();
    if (now == signature)
        return;
    signature = std::move (now);

    processor.rebuildCabinet();
    double rate = 48000.0;
    const auto response = processor.getCabinetIR (rate);
    curve = computeCurve (response, rate, rawValue (ParamID::micPos), rawValue (ParamID::lowCut),
                          rawValue (ParamID::highCut));
    repaint();
}

std::vector<float> CabDisplay::computeCurve (const std::vector<float>& h, double rate, double micPos,
                                             double lowCutHz, double highCutHz)
{
    // micPos 0..100 becomes m in 0..1. The shelf's gain argument runs from 1.5 at m = 0 to -7 at m
    // = 1, and the peak's from 0 to 2.
    const double m = micPos / 100.0;
    std::array<Biquad, 6> sections;
    designHighShelf (sections[0], filterRate, 3000.0, 0.7, 1.5 - 8.5 * m);
    designPeak (sections[1], filterRate, 1200.0, 0.8, 2.0 * m);
    // Each cut is two second-order sections with Q 0.5412 and 1.3066, the Q pair of a fourth-order
    // Butterworth cascade.
    designHighPass (sections[2], filterRate, lowCutHz, 0.5412);
    designHighPass (sections[3], filterRate, lowCutHz, 1.3066);
    designLowPass (sections[4], filterRate, highCutHz, 0.5412);
    designLowPass (sections[5], filterRate, highCutHz, 1.3066);

    // Every point starts at floorDb, so skipped or non-finite points keep it, and an unusable rate
    // returns a flat floor.
    std::vector<float> result ((size_t) pointCount, floorDb);
    if (! (rate > 0.0 && std::isfinite (rate)))
        return result;
    // At 48 kHz this is 3840 samples, or fewer if h is shorter.
    const size_t length = std::min ((size_t) (responseSeconds * rate), h.size());

    for (int i = 0; i < pointCount; ++i)
    {
        // Log spacing: i = 0 gives 40 Hz and i = 139 gives 16 kHz, each step multiplying by
        // 400^(1/139), about 1.044.
        const double f = lowestHz * std::pow (highestHz / lowestHz, (double) i / (pointCount - 1));
        // A response has nothing above its own Nyquist frequency: it is not mirrored there.
        if (! (f <= rate / 2.0))
            continue;

        const double omega = 2.0 * std::numbers::pi * f;
        // The phasor turns by -2πf/rate per sample, so sum becomes Σ h[n]·e^(-iωn/rate), built by
        // repeated multiplication rather than a sin and cos per sample.
        const auto step = std::polar (1.0, -omega / rate);
        std::complex<double> phasor = 1.0, sum = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            sum += (double) h[n] * phasor;
            phasor *= step;
        }

        double magnitude = std::abs (sum);
        // The filter sections are evaluated at filterRate, not at the response's own rate.
        const auto zInverse = std::polar (1.0, -omega / filterRate);
        for (const auto& section : sections)
            magnitude *= sectionMagnitude (section, zInverse);

        // A magnitude of 0.0001 is -80 dB and reads -60 after the clamp to floorDb.
        if (std::isfinite (magnitude) && magnitude > 0.0)
            result[(size_t) i] = (float) std::max (20.0 * std::log10 (magnitude), (double) floorDb);
    }
    return result;
}

float CabDisplay::xOf (double hz) const
{
    // 40 Hz maps to x = 0 and 16 kHz to the full width. 1 kHz lands at about 0.54 of the width (ln
    // 25 / ln 400).
    return (float) ((double) getWidth() * std::log (hz / lowestHz) / std::log (highestHz / lowestHz));
}

float CabDisplay::yOf (float dB) const
{
    // There is a 4-pixel margin at the top and bottom. Values are clamped to -30..+12, so +12 sits
    // at y = 4, -30 at height - 4, and 0 dB at 4 + (height - 8)·12/42.
    return 4.0f + ((float) getHeight() - 8.0f) * (topDb - std::clamp (dB, bottomDb, topDb)) / (topDb - bottomDb);
}

juce::Font CabDisplay::labelFont()
{
    return { 9.0f, juce::Font::bold };
}

juce::Rectangle<int> CabDisplay::labelArea (const juce::String& text, double frequency) const
{
    const float left = xOf (frequency) + 3.0f;
    const float width = std::min (labelFont().getStringWidthFloat (text), 30.0f);
    // This is the rectangle paint draws the label in, cut to the text's width (at most 30 px). It
    // is rounded out to whole pixels and grown by one, so antialiased edges stay clear too.
    return juce::Rectangle<float> (left, (float) getHeight() - 14.0f, width, 12.0f).getSmallestIntegerContainer().expanded (1);
}

void CabDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (Palette::background.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    const std::array<std::pair<double, const char*>, 3> marks { { { 100.0, "100" }, { 1000.0, "1k" }, { 10000.0, "10k" } } };

    g.setColour (Palette::outline);
    // These size guards keep the grid rectangles' lengths positive on tiny components.
    if (h > 4)
        for (const auto& mark : marks)
            g.fillRect (juce::roundToInt (xOf (mark.first)), 2, 1, h - 4);

    if (w > 4)
    {
        g.setColour (Palette::outline.brighter (0.15f));
        g.fillRect (2, juce::roundToInt (yOf (0.0f)), w - 4, 1);
    }

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xb2));
    g.setFont (labelFont());
    for (const auto& mark : marks)
        g.drawText (mark.second, juce::Rectangle<float> (xOf (mark.first) + 3.0f, (float) h - 14.0f, 30.0f, 12.0f),
                    juce::Justification::centredLeft, true);

    if (curve.empty())
        return;

    // The curve passes behind the labels (a high cut near 10 kHz runs it
    // right through "10k"), so it keeps out of the pixels of their texts.
    juce::Graphics::ScopedSaveState keepLabelsClear (g);
    for (const auto& mark : marks)
        g.excludeClipRegion (labelArea (mark.second, mark.first));

    const auto n = curve.size();
    juce::Path line;
    for (size_t i = 0; i < n; ++i)
    {
        // The points are spread evenly in x, which matches xOf because they were sampled at
        // log-spaced frequencies. A lone point sits at x = 0.
        const float x = n > 1 ? (float) i * (float) w / (float) (n - 1) : 0.0f;
        const float y = yOf (curve[i]);
        if (i == 0)
            line.startNewSubPath (x, y);
        else
            line.lineTo (x, y);
    }

    // The fill is a copy of the line closed along the bottom edge, fading from a faint accent at
    // the top to transparent.
    auto area = line;
    area.lineTo ((float) w, (float) h);
    area.lineTo (0.0f, (float) h);
    area.closeSubPath();
    g.setGradientFill (juce::ColourGradient (Palette::cabinetAccent.withAlpha ((juce::uint8) 0x2e), 0.0f, 0.0f,
                                             Palette::cabinetAccent.withAlpha ((juce::uint8) 0), 0.0f, (float) h,
                                             false));
    g.fillPath (area);

    g.setColour (Palette::cabinetAccent.withAlpha ((juce::uint8) 0xd9));
    g.strokePath (line, { 1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}
