#include "capture/CaptureSlot.h"

#include "capture/CapturePlayer.h"
#include "capture/CaptureReader.h"

#include <cmath>

CaptureSlot::CaptureSlot (CapturePlayer& playerToFeed, juce::String statePrefix)
    : player (playerToFeed), prefix (std::move (statePrefix))
{
}

CaptureSlot::~CaptureSlot() = default;

void CaptureSlot::setHostRate (double rate)
{
    hostRate = rate;
    if (current == nullptr || captureText.isEmpty() || std::abs (builtAtRate - rate) <= 1.0)
        return;

    // Rebuilt at the loudness it was measured at, so its level does not jump.
    juce::String error;
    if (auto rebuilt = olnam::parseCapture (captureText, current->path, rate, current->playbackLoudness, error))
        installCapture (std::move (rebuilt));
    else
        errorText = error; // the player drops its copy built for the old rate in its prepare
}

void CaptureSlot::writeState (juce::ValueTree& state) const
{
    if (current != nullptr)
        state.setProperty (pathProperty(), current->path, nullptr);
    else
        state.removeProperty (pathProperty(), nullptr);
}

void CaptureSlot::restoreState (const juce::ValueTree& state)
{
    // A path saved on another system (a Windows path, say) names no file here.
    const auto path = state.getProperty (pathProperty()).toString();
    juce::String error;
    auto capture = juce::File::isAbsolutePath (path) ? olnam::loadCaptureFile (path, hostRate, error) : nullptr;
    if (capture != nullptr)
    {
        installCapture (std::move (capture));
        return;
    }
    clearCapture();
    errorText = error;
}

void CaptureSlot::pollLoader()
{
    player.freeRetired();
}

void CaptureSlot::installCapture (std::unique_ptr<olnam::LoadedCapture> capture)
{
    errorText.clear();
    captureText = capture->captureText;
    builtAtRate = capture->preparedRate;
    current = std::make_unique<olnam::CaptureInfo> (*capture);
    player.setCapture (std::move (capture));
}

void CaptureSlot::clearCapture()
{
    current.reset();
    captureText.clear();
    errorText.clear();
    builtAtRate = 0.0;
    player.setCapture (nullptr);
}
