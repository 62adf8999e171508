#pragma once

#include "capture/CaptureInfo.h"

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

    const juce::String& getPrefix() const noexcept { return prefix; }

private:
    CapturePlayer& player;
    juce::String prefix;
};
