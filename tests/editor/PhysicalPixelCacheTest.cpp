#include "editor/Knob.h"
#include "editor/Palette.h"
#include "editor/PhysicalPixelCache.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// A see-through knob, as the amp knobs are, of a size no display scale
// divides evenly, in a holder that paints it as a window does.
struct KnobInAHolder
{
    KnobInAHolder()
    {
        knob.slider.getProperties().set ("bodyAlpha", 0.72);
        holder.setSize (120, 130);
        holder.addAndMakeVisible (knob);
        knob.setBounds (8, 8, 71, 93);
    }

    // The holder over a backdrop at `scale`; the knob's origin falls on a
    // whole device pixel at every scale tried here.
    juce::Image paint (float scale)
    {
        juce::Image image (juce::Image::RGB, (int) std::ceil (120.0f * scale), (int) std::ceil (130.0f * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colour (0xff3a2f4b));
        holder.paintEntireComponent (g, true);
        return image;
    }

    KeltoProcessor processor;
    juce::Component holder;
    Knob knob { processor.apvts, ParamID::gain, "Gain", Palette::cabinetAccent };
};

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int most = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            most = std::max ({ most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                               std::abs (p.getBlue() - q.getBlue()) });
        }
    return most;
}
} // namespace

// At every display scale the cached knob lays over the window what painting
// it in place gives, pixel for pixel but for the rounding of one blend, and
// follows its value when that changes.
TEST (PhysicalPixelCache, LaysTheComponentOverAtTheDisplaysOwnPixels)
{
    for (const float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (testing::Message() << "scale " << scale);
        KnobInAHolder cached, inPlace;
        cached.knob.setCachedComponentImage (new PhysicalPixelCache (cached.knob));
        for (const float gain : { 6.0f, 9.5f })
        {
            for (auto* fixture : { &cached, &inPlace })
            {
                auto* parameter = fixture->processor.apvts.getParameter (ParamID::gain);
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (gain));
                fixture->knob.slider.setValue (gain, juce::sendNotificationSync);
            }
            const auto a = cached.paint (scale), b = inPlace.paint (scale);
            EXPECT_LE (largestDifference (a, b), 2) << "gain " << gain;
        }
    }
}
