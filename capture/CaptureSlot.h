#pragma once

#include "capture/CaptureInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

class CapturePlayer;

// The processor's capture slot: installs loaded captures into the player and
// carries the capture's part of the saved state. This build loads nothing yet;
// it keeps the interface the processor calls.
class CaptureSlot
{
public:
    CaptureSlot (CapturePlayer& playerToFeed, juce::String statePrefix)
        : player (playerToFeed), prefix (std::move (statePrefix))
    {
    }

    // Called after a capture the user asked for is installed (message thread).
    std::function<void (const olnam::CaptureInfo&)> onCaptureLoaded;

    // Host's calling thread, audio stopped: rebuilds the capture for a new rate.
    void setHostRate (double) {}

    // Adds the capture's properties to a copy of the state about to be saved.
    void writeState (juce::ValueTree&) const {}
    // Rebuilds the capture a restored state names, on the calling thread.
    void restoreState (const juce::ValueTree&) {}

    // Message thread, every timer tick: installs a finished load.
    void pollLoader() {}

    const juce::String& getPrefix() const noexcept { return prefix; }

private:
    CapturePlayer& player;
    juce::String prefix;
};
