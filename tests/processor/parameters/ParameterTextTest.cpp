/*
 * Checks each ParamText formatter against a fixed table of values and the exact strings they
 * should produce.
 */
#include "processor/parameters/ParameterText.h"

#include <gtest/gtest.h>

using namespace ParamText;

TEST (ParameterText, DisplayTextsMatchTheTable)
{
    struct Case
    {
        juce::String text, expected;
    };
    // Frequencies below 1 kHz show whole hertz (999.4 gives 999), from 1 to 10 kHz two decimals,
    // from 10 kHz one decimal. Mic positions below 15 read "Centre" and above 85 read "Edge". Tiny
    // negative decibel values print without a minus sign.
    const Case cases[] = {
        { knobText (5.5f), "5.5" },
        { knobText (0.0f), "0.0" },
        { decibelText (6.0f), "+6.0 dB" },
        { decibelText (0.0f), "0.0 dB" },
        { decibelText (-62.0f), "-62.0 dB" },
        { decibelText (-5.4e-7f), "0.0 dB" }, // a default after range snapping
        { decibelText (-0.04f), "0.0 dB" },
        { percentText (30.0f), "30%" },
        { millisecondText (380.0f), "380 ms" },
        { frequencyText (60.0f), "60 Hz" },
        { frequencyText (999.4f), "999 Hz" },
        { frequencyText (1000.0f), "1.00 kHz" },
        { frequencyText (2000.0f), "2.00 kHz" },
        { frequencyText (9500.0f), "9.50 kHz" },
        { frequencyText (10000.0f), "10.0 kHz" },
        { frequencyText (12000.0f), "12.0 kHz" },
        { micPositionText (14.9f), "Centre" },
        { micPositionText (15.0f), "15%" },
        { micPositionText (85.0f), "85%" },
        { micPositionText (85.1f), "Edge" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.text, c.expected);
}
