#pragma once

#include "ProcessorTestSupport.h"
#include "capture/CaptureData.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CaptureDocuments.h"

#include <optional>
#include <utility>

namespace testsupport
{
// Gate, boost, cabinet, delay and reverb out of the way and the capture's
// equaliser flat, with this amp chosen (4 is CAPTURE).
inline void clearTheWay (KeltoProcessor& p, float amp)
{
    for (const auto& id : { ParamID::gateOn, ParamID::cabOn, ParamID::delayOn, ParamID::reverbOn, ParamID::boostOn })
        setParameter (p, id, 0.0f);
    for (const auto& [id, value] : { std::pair { ParamID::bass, 5.0f }, std::pair { ParamID::mid, 5.0f },
                                     std::pair { ParamID::treble, 5.5f }, std::pair { ParamID::presence, 5.0f },
                                     std::pair { ParamID::depth, 4.0f }, std::pair { ParamID::master, 5.0f } })
        setParameter (p, id, value);
    setParameter (p, ParamID::amp, amp);
}

// The saved properties of a capture whose identity model runs at `rate`: at
// any other host rate it plays through the player's resampler.
inline juce::ValueTree identityCaptureAt (double rate)
{
    juce::ValueTree tree ("KELTO");
    const auto text = sumira_test::sequentialCapture (sumira_test::linearCapture ({ 1.0f }, std::nullopt), rate).dump();
    tree.setProperty ("namData", olnam::encodeCaptureData (text), nullptr);
    tree.setProperty ("namLoudness", -18.0, nullptr);
    return tree;
}
} // namespace testsupport
