// Fuzzes state restore on a prepared processor, in process: the bytes go to
// setStateInformation, a few blocks play with the processor's timer step
// between them (as the message thread runs it, so that captures the state
// brings are installed and played), the state is saved, restored again and
// saved once more. A crash, a sanitizer report, a timeout or an out-of-memory
// is a finding, and so is a non-finite output sample or a saved state that
// changes when it is restored and saved again. Whatever the state holds
// (capture properties included) goes through this one road; the mutator also
// mutates the capture text inside "namData" itself.

#include "capture/CaptureData.h"
#include "processor/KeltoProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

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
            runTimerStep();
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

    // The processor's timer step (latency report, cabinet hand-over, capture
    // results and retired captures), run here between blocks: no message loop
    // runs in the fuzzer. Its base is private, which a C-style cast may reach.
    void runTimerStep() { ((juce::Timer&) processor).timerCallback(); }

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

namespace
{
constexpr std::size_t blobHeader = 8; // "VC2!" and the text's length

// Puts the true length of the text back in a blob's header.
void declareTextLength (std::uint8_t* data, std::size_t size)
{
    const auto length = (std::uint32_t) (size - blobHeader - (data[size - 1] == 0 ? 1 : 0));
    for (int byte = 0; byte < 4; ++byte)
        data[4 + byte] = (std::uint8_t) (length >> (8 * byte));
}

// Mutates the capture text a state carries in "namData" as bytes (ill-formed
// UTF-8 included) and puts it back compressed and encoded as the plug-in saves
// it: a mutation of the encoded data itself is almost never a capture text.
// Returns the new size, or 0 when there is no such data or the result would
// not fit.
std::size_t mutateCaptureText (std::uint8_t* data, std::size_t size, std::size_t maxSize)
{
    const std::string_view blob (reinterpret_cast<const char*> (data), size);
    constexpr std::string_view property = "namData=\"";
    const auto begin = blob.find (property);
    const auto end = begin == std::string_view::npos ? begin : blob.find ('"', begin + property.size());
    if (end == std::string_view::npos || size <= blobHeader || std::memcmp (data, "VC2!", 4) != 0)
        return 0;
    const auto encoded = blob.substr (begin + property.size(), end - begin - property.size());
    const auto isEncodingCharacter = [] (char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+';
    };
    if (encoded.empty() || ! std::all_of (encoded.begin(), encoded.end(), isEncodingCharacter))
        return 0;
    // Checked as the plug-in checks it: the byte count it starts with is sized from.
    const juce::String saved (std::string { encoded });
    juce::MemoryBlock compressed;
    if (! olnam::isWellFormedCaptureData (saved) || ! compressed.fromBase64Encoding (saved))
        return 0;
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream zlib (source);
    juce::MemoryBlock text;
    constexpr int largestText = 1 << 20;
    zlib.readIntoMemoryBlock (text, largestText);
    if (text.isEmpty())
        return 0;

    std::string mutated (static_cast<const char*> (text.getData()), text.getSize());
    mutated.resize (std::min<std::size_t> (largestText, 2 * mutated.size() + 64));
    mutated.resize (LLVMFuzzerMutate (reinterpret_cast<std::uint8_t*> (mutated.data()), text.getSize(), mutated.size()));

    juce::MemoryOutputStream recompressed;
    {
        juce::GZIPCompressorOutputStream out (recompressed, 9, 15);
        out.write (mutated.data(), mutated.size());
    }
    const auto reencoded = recompressed.getMemoryBlock().toBase64Encoding().toStdString();
    const std::string result = std::string (blob.substr (0, begin + property.size())) + reencoded + std::string (blob.substr (end));
    if (result.size() > maxSize)
        return 0;
    std::memcpy (data, result.data(), result.size());
    declareTextLength (data, result.size());
    return result.size();
}
} // namespace

// Most mutations change the text's length, and a blob whose header declares
// more text than it holds is refused before it is parsed. Two mutations in
// three put the true length back in the header, so the parser and the restore
// behind it see the mutated text; the rest keep testing the header itself.
// One in four, when the state carries capture data, mutates the capture text.
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    if (seed % 4 == 1)
        if (const auto mutated = mutateCaptureText (data, size, maxSize); mutated != 0)
            return mutated;
    size = LLVMFuzzerMutate (data, size, maxSize);
    if (size > blobHeader && seed % 3 != 0 && std::memcmp (data, "VC2!", 4) == 0)
        declareTextLength (data, size);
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
