// Fuzzes state restore on a prepared processor, in process: the bytes go to
// setStateInformation, a few blocks play, the state is saved, restored again
// and saved once more. A crash, a sanitizer report, a timeout or an
// out-of-memory is a finding, and so is a non-finite output sample or a saved
// state that changes when it is restored and saved again. Whatever the state
// holds (capture properties included) goes through this one road.

#include "processor/KeltoProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
// A few short blocks: the chain at 8x oversampling costs most of each run.
constexpr int blocksPerPlay = 2;
constexpr int playedBlockSize = 128;

[[noreturn]] void finding (const char* what)
{
    std::fprintf (stderr, "finding: %s\n", what);
    std::abort();
}

juce::String xmlText (const juce::MemoryBlock& state)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->toString() : juce::String ("(no XML)");
}

// One processor for the whole run, prepared once as a host would; every input
// starts from the same saved state, so a finding replays on its own.
struct Fixture
{
    Fixture()
    {
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.getStateInformation (baseline);
    }

    void play (std::uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> signal (-0.5f, 0.5f);
        for (int block = 0; block < blocksPerPlay; ++block)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < playedBlockSize; ++i)
                    buffer.setSample (c, i, signal (random));
            processor.processBlock (buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < playedBlockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finding ("the processor played a non-finite sample");
        }
    }

    juce::ScopedJuceInitialiser_GUI juceLibrary;
    KeltoProcessor processor;
    juce::MemoryBlock baseline;
    juce::AudioBuffer<float> buffer { 2, playedBlockSize };
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}
} // namespace

extern "C" std::size_t LLVMFuzzerMutate (std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Most mutations change the text's length, and a blob whose header declares
// more text than it holds is refused before it is parsed. Two mutations in
// three put the true length back in the header, so the parser and the restore
// behind it see the mutated text; the rest keep testing the header itself.
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate (data, size, maxSize);
    constexpr std::size_t header = 8;
    if (size > header && seed % 3 != 0 && std::memcmp (data, "VC2!", 4) == 0)
    {
        const auto length = (std::uint32_t) (size - header - (data[size - 1] == 0 ? 1 : 0));
        for (int byte = 0; byte < 4; ++byte)
            data[4 + byte] = (std::uint8_t) (length >> (8 * byte));
    }
    return size;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;
    auto& f = fixture();
    f.processor.setStateInformation (f.baseline.getData(), (int) f.baseline.getSize());

    f.processor.setStateInformation (data, (int) size);
    f.play ((std::uint32_t) size);

    juce::MemoryBlock saved, again;
    f.processor.getStateInformation (saved);
    f.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    f.processor.getStateInformation (again);
    if (saved != again)
    {
        std::fprintf (stderr, "saved:\n%s\nsaved again:\n%s\n", xmlText (saved).toRawUTF8(), xmlText (again).toRawUTF8());
        finding ("a restored state saves differently");
    }
    f.play ((std::uint32_t) size + 1);
    return 0;
}
