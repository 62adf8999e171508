#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <optional>
#include <vector>

// An impulse response read from a file, mono and normalised.
struct UserImpulseResponse
{
    juce::AudioBuffer<float> samples; // one channel
    double rate = 48000.0;
    juce::String name; // file name without extension
};

// Reads an impulse-response file, which is outside input: only a regular file
// of bounded size, at a rate of 8 kHz to 768 kHz; at most its first second and
// its first two channels (averaged); refused when empty, not finite, or so quiet
// that normalising it would take more than +24 dB. Returns nothing when refused.
std::optional<UserImpulseResponse> readImpulseResponseFile (const juce::File&, juce::AudioFormatManager&);

// The responses the cabinet can play: the four built-in ones and the user's,
// and which of them was last handed to the convolution.
//
// Threads: everything here runs on the message thread or the thread that
// prepares or restores state, never the audio thread. `irLock` guards the user
// response, its revision and the record of the last hand-over; it is held only
// for copies, never while the convolution loads.
class CabinetLibrary
{
public:
    CabinetLibrary(); // synthesises the built-in responses

    // A response handed to the convolution.
    struct HandOver
    {
        juce::AudioBuffer<float> samples;
        double rate = 48000.0;
    };

    // Replaces the user response and raises its revision; path is the file it
    // came from, which the saved state records.
    void installUserIR (UserImpulseResponse&&, const juce::String& path);

    // Forgets the user response (Custom IR then plays "4x12 Modern"). The path
    // the saved state records is kept as given, so a project whose response
    // file is missing on this computer still names it when saved again.
    void clearUserIR (const juce::String& rememberedPath);

    // The response for cabinet choice `cab` (0..4) when it differs from the one
    // last handed over (or the user response has a newer revision); records it
    // as handed over. Custom IR without a user response plays "4x12 Modern".
    std::optional<HandOver> takeChangedResponse (int cab);

    // The next takeChangedResponse hands a response over in any case.
    void forgetHandOver();

    // A copy of the response last handed over and its rate (cabinet 0 before any).
    std::vector<float> getCabinetIR (double& rate) const;

    bool hasUserIR() const;
    juce::String getUserIRName() const;
    juce::String getUserIRPath() const;
    // Raised by every install or clear of the user response.
    int getUserIRRevision() const;

private:
    std::array<std::vector<float>, 4> builtInIRs; // written only by the constructor

    mutable juce::CriticalSection irLock;
    juce::AudioBuffer<float> userIR; // empty: none loaded
    double userIRRate = 48000.0;
    juce::String userIRName;
    juce::String userIRPath; // what the saved state records as "irPath"
    int userIRRevision = 0;
    int loadedCabIndex = -1; // 0..4, -1: none
    int loadedRevision = -1;
};
