/*
 * Turns pitch readings into a shown note, frequency and smoothed cents deviation, and paints them
 * over a cents meter. updatePitch hands the detector's result to takeReading. takeReading drops
 * out-of-range values and counts misses, steadies small wobbles with the median of a five-slot
 * history, and eases the cents toward each new value. The text and colour accessors read that
 * state, and paint draws only through them, using the TunerText rules for names and labels.
 */
#include "editor/TunerOverlay.h"

#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float lowestHz = 30.0f, highestHz = 1400.0f;
// Each reading moves the shown cents 35% of the way to the new value: from 0 toward 10, one step
// gives 3.5.
constexpr float smoothing = 0.35f;

const std::array<const char*, 12> pitchClasses { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

int nearestNote (double noteNumber)
{
    return (int) std::lround (noteNumber); // halves away from zero
}
} // namespace

namespace TunerText
{
double noteNumber (double hz)
{
    // 82.41 Hz gives 12 x log2(0.1873) + 69, about 40.0, which is the note E2.
    return 12.0 * std::log2 (hz / 440.0) + 69.0;
}

juce::String noteName (double hz)
{
    const int n = nearestNote (noteNumber (hz));
    // The double modulo keeps the pitch class in 0..11 for any n; for 40 it is 4 (E), and the
    // octave 40 / 12 - 1 is 2.
    return juce::String (pitchClasses[(size_t) (((n % 12) + 12) % 12)]) + juce::String (n / 12 - 1);
}

juce::String readout (const juce::String& note, float hz)
{
    return "octave " + note.getLastCharacters (1) + "   " + juce::String ((double) hz, 1) + " Hz";
}

juce::String status (bool noteShown, float cents)
{
    if (! noteShown)
        return prompt;
    if (std::abs (cents) < inTuneCents)
        return "IN TUNE";
    // Outside the 3-cent band a positive deviation gets an explicit plus, and a negative one keeps
    // its own minus sign.
    return (cents >= 0.0f ? "+" : "") + juce::String ((double) cents, 1) + " cents";
}
} // namespace TunerText

TunerOverlay::TunerOverlay (KeltoProcessor& p) : processor (p)
{
    // It paints every pixel it covers, so its 33 ms repaints leave the window
    // beneath it alone.
    setOpaque (true);
}

void TunerOverlay::updatePitch()
{
    takeReading (detectPitch (processor.tunerRing));
    repaint();
}

void TunerOverlay::takeReading (float f)
{
    // Written as a negation so that a NaN reading also counts as a miss.
    if (! (f > lowestHz && f < highestHz))
    {
        if (misses < std::numeric_limits<int>::max())
            ++misses;
        // After 21 misses in a row the history is cleared, so the next string's first reading is
        // not steadied toward the last string's.
        if (misses > maxMisses)
            history.fill (0.0f);
        return;
    }

    history[(size_t) historyPos] = f;
    historyPos = (historyPos + 1) % (int) history.size();
    misses = 0;

    // Median of the filled slots (the lower middle one of an even count); the
    // empty slots sort below them.
    auto sorted = history;
    std::sort (sorted.begin(), sorted.end());
    const int filled = (int) std::count_if (sorted.begin(), sorted.end(), [] (float x) { return x > 0.0f; });
    // Zeros sort first, so the filled slots sit at indices 5 - filled to 4: five filled gives
    // index 2, two give index 3 (the lower), and one gives index 4.
    const float median = filled == 0 ? f : sorted[(size_t) (4 - filled / 2)];

    // A reading within a semitone of the median is steadied to it; a larger
    // jump (a new string) shows at once.
    if (std::abs (12.0 * std::log2 ((double) f / (double) median)) <= 1.0)
        f = median;

    const double x = TunerText::noteNumber (f);
    const int n = nearestNote (x);
    note = TunerText::noteName (f);
    cents += ((float) ((x - n) * 100.0) - cents) * smoothing;
    frequency = f;
}

bool TunerOverlay::isNoteShown() const noexcept
{
    return misses <= maxMisses && note.isNotEmpty();
}

bool TunerOverlay::isInTune() const noexcept
{
    return isNoteShown() && std::abs (cents) < TunerText::inTuneCents;
}

juce::String TunerOverlay::noteText() const
{
    // Drops the octave digit, so A#3 becomes A#.
    return isNoteShown() ? note.dropLastCharacters (1) : juce::String ("-");
}

juce::String TunerOverlay::readoutText() const
{
    return isNoteShown() ? TunerText::readout (note, frequency) : juce::String();
}

juce::String TunerOverlay::statusText() const
{
    return TunerText::status (isNoteShown(), cents);
}

juce::Colour TunerOverlay::noteColour() const
{
    if (! isNoteShown())
        return Palette::outline;
    return isInTune() ? Palette::accent : Palette::textBright;
}

void TunerOverlay::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float contentWidth = std::max (w - 80.0f, 0.0f);
    const float contentTop = h / 2.0f - 150.0f;
    const bool shown = isNoteShown();
    const auto colour = noteColour();

    // The window's background in the corners, as the panels beneath leave it.
    g.fillAll (Palette::background);
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);

    const juce::Rectangle<float> header (14.0f, 0.0f, std::max (w - 28.0f, 0.0f), 40.0f);
    g.setColour (Palette::text);
    g.setFont (juce::Font (13.0f, juce::Font::bold).withExtraKerningFactor (0.08f));
    g.drawText ("TUNER", header, juce::Justification::centredLeft, true);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawText ("Output is muted while the tuner is open", header, juce::Justification::centredRight, true);

    g.setColour (colour);
    g.setFont (juce::Font (96.0f, juce::Font::bold));
    g.drawText (noteText(), juce::Rectangle<float> (40.0f, contentTop + 10.0f, contentWidth, 120.0f),
                juce::Justification::centred, true);

    if (shown)
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.drawText (readoutText(), juce::Rectangle<float> (40.0f, contentTop + 132.0f, contentWidth, 24.0f),
                    juce::Justification::centred, true);
    }

    // The cents meter, centred in the content.
    const float meterWidth = std::min (contentWidth, 560.0f);
    // The content spans x 40 to 40 + contentWidth; with contentWidth 720 the meter is 560 wide and
    // starts at 120.
    const float left = contentWidth / 2.0f + 40.0f - meterWidth / 2.0f;
    const float top = contentTop + 190.0f;
    // Maps -50 cents to the meter's left end, 0 to its centre and +50 to its right end.
    const auto xOfCents = [&] (float c) { return left + (c + 50.0f) * meterWidth / 100.0f; };

    g.setColour (Palette::outline);
    g.fillRoundedRectangle (left, top, meterWidth, 8.0f, 4.0f);

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    for (int k = -50; k <= 50; k += 10)
    {
        const float x = xOfCents ((float) k);
        g.setColour (k == 0 ? Palette::text : Palette::textDim.withAlpha ((juce::uint8) 153));
        g.fillRect (juce::Rectangle<float> (x - 0.5f, top + 12.0f, 1.0f, k == 0 ? 10.0f : 6.0f));
        if (k == -50 || k == 0 || k == 50)
            g.drawText ((k > 0 ? "+" : "") + juce::String (k), juce::Rectangle<float> (x - 20.0f, top + 22.0f, 40.0f, 14.0f),
                        juce::Justification::centred, true);
    }

    // 6% of the 100-cent span is 6 cents, which is the band within 3 cents either side where the
    // status reads IN TUNE.
    const float zone = 0.06f * meterWidth;
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 89));
    g.fillRoundedRectangle (left + (meterWidth - zone) / 2.0f, top, zone, 8.0f, 4.0f);

    const juce::Rectangle<float> statusArea (left, h / 2.0f, meterWidth, 20.0f);
    if (shown)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (xOfCents (std::clamp (cents, -50.0f, 50.0f)) - 3.0f, top - 12.0f, 6.0f, 32.0f, 3.0f);
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
    }
    else
    {
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (12.0f, juce::Font::plain));
    }
    g.drawText (statusText(), statusArea, juce::Justification::centred, true);
}
