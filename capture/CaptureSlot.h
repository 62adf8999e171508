#pragma once

#include "capture/LoadedCapture.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class CapturePlayer;

// The processor's owner of the current capture: installs captures into the
// player and carries the capture's part of the saved state. This build has no
// loader thread yet: the saved state names a capture by its file ("namPath"),
// which is read on the thread restoring the state.
//
// Every member is touched on the message thread, or on the host's thread that
// restores the state or prepares playback; captures reach the audio thread only
// through the player's setCapture.
class CaptureSlot
{
public:
    CaptureSlot (CapturePlayer& playerToFeed, juce::String statePrefix);
    ~CaptureSlot();

    // Called after a capture the user asked for is installed (message thread).
    std::function<void (const olnam::CaptureInfo&)> onCaptureLoaded;

    // Host's calling thread, audio stopped: new captures are built for this rate,
    // and the current one is rebuilt from its text when the rate moved by more
    // than 1 Hz, keeping its loudness.
    void setHostRate (double rate);

    // Writes the capture's file path into the state about to be saved while a
    // capture is installed, and removes it otherwise.
    void writeState (juce::ValueTree& state) const;
    // Loads the capture file the restored state names by an absolute path, at
    // this slot's rate, on the calling thread; without one (or when it cannot
    // be read) no capture plays.
    void restoreState (const juce::ValueTree& state);

    // Message thread, every timer tick: frees the capture the audio thread retired.
    void pollLoader();

    // The installed capture's description, null without one.
    const olnam::CaptureInfo* getCurrent() const noexcept { return current.get(); }
    const juce::String& getErrorText() const noexcept { return errorText; }
    const juce::String& getPrefix() const noexcept { return prefix; }

private:
    void installCapture (std::unique_ptr<olnam::LoadedCapture> capture);
    void clearCapture();
    juce::Identifier pathProperty() const { return prefix + "Path"; }

    CapturePlayer& player;
    juce::String prefix;
    double hostRate = 48000.0;
    std::unique_ptr<olnam::CaptureInfo> current;
    juce::String captureText;
    juce::String errorText;
    double builtAtRate = 0.0;
};
