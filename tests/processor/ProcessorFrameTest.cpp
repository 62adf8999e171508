/*
 * Tests the processor's frame around the signal chain: the bus layouts it accepts, parameter text
 * parsing and default display, and how processBlock handles long host blocks, bypass, tuner mute,
 * mono and stereo routing, extreme or non-finite input, empty blocks and allocation. Most cases
 * follow one sequence: build a processor with makeProcessor, set parameters before prepareToPlay,
 * copy a test signal into hostBuffer, then run it through render in host-sized calls. The output
 * is then compared sample by sample, either with another run or with the delayed input.
 * processWhole bundles that sequence with the cabinet off, so two runs can match exactly.
 */
#include "PlainChain.h"
#include "ProcessorTestSupport.h"
#include "processor/parameters/ParameterIds.h"
#include "support/AllocationCounter.h"

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
// Passed to prepareToPlay as the largest block the host will send; the chunking test sends more
// than this in one call.
constexpr int block = 256;

// The convolution fades its first response in and partitions it by the block
// size, so runs that must match sample for sample leave the cabinet out.
void withoutCabinet (KeltoProcessor& p)
{
    setParameter (p, ParamID::cabOn, 0.0f);
}

// Builds a fresh processor for the layout and switches the cabinet off before setUp runs, so setUp
// can still turn it back on. It then prepares at fs with block as the maximum and renders input in
// hostBlock-sized calls; hostBlock may be larger than block. An empty setUp is skipped.
juce::AudioBuffer<float> processWhole (Layout layout, const std::function<void (KeltoProcessor&)>& setUp,
                                       const juce::AudioBuffer<float>& input, int hostBlock = block)
{
    auto p = makeProcessor (layout);
    withoutCabinet (*p);
    if (setUp)
        setUp (*p);
    // Parameters are set before prepareToPlay, so the settings are in place before the first
    // block.
    p->prepareToPlay (fs, block);
    auto io = hostBuffer (*p, input);
    render (*p, io, hostBlock);
    return io;
}
} // namespace

TEST (ProcessorFrame, AcceptsMonoOrStereoOnEachSideButAMonoInputPlaysIntoStereo)
{
    KeltoProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), mono) << "a guitar is one channel";
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), stereo);

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    // Among one- and two-channel pairs only mono to mono is refused; any side that is 5.1 or
    // disabled is refused too.
    const Case cases[] = {
        { mono, mono, false },
        { mono, stereo, true },
        { stereo, mono, true },
        { stereo, stereo, true },
        { juce::AudioChannelSet::create5point1(), stereo, false },
        { stereo, juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::disabled(), stereo, false },
        { stereo, juce::AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
    {
        // Each case is one input bus and one output bus, the shape the processor's own defaults
        // take.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> "
                                                                  << c.out.getDescription();
    }
}

TEST (ProcessorFrame, TypedTextReadsBackAsTheValueItShows)
{
    KeltoProcessor p;
    struct Case
    {
        juce::String id, text;
        float value;
    };
    // Each text is written as the parameter displays it, unit and precision included; micPos also
    // accepts names for its ends, Centre for 0 and Edge for 100, besides a percentage.
    const Case cases[] = {
        { ParamID::highCut, "12.0 kHz", 12000.0f },  { ParamID::highCut, "2.00 kHz", 2000.0f },
        { ParamID::lowCut, "60 Hz", 60.0f },         { ParamID::lowCut, "300 Hz", 300.0f },
        { ParamID::highCut, "9.50 kHz", 9500.0f },   { ParamID::micPos, "Centre", 0.0f },
        { ParamID::micPos, "Edge", 100.0f },         { ParamID::micPos, "40%", 40.0f },
        { ParamID::outGain, "+6.0 dB", 6.0f },       { ParamID::gateThresh, "-62.0 dB", -62.0f },
        { ParamID::delayTime, "380 ms", 380.0f },    { ParamID::delayMix, "30%", 30.0f },
        { ParamID::gain, "5.5", 5.5f },              { ParamID::gateRelease, "60 ms", 60.0f },
    };
    for (const auto& c : cases)
    {
        // getValueForText returns a normalised 0..1 value, so convertFrom0to1 maps it back to the
        // parameter's own units before comparing.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.apvts.getParameter (c.id));
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_NEAR (param->convertFrom0to1 (param->getValueForText (c.text)), c.value, 1.0e-3f)
            << c.id << " " << c.text;
    }

    // Every float parameter's default text reads back as its default.
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::AudioParameterFloat*> (param))
        {
            // getValueForText is reached through the base-class reference, the way a host reaches
            // it.
            const auto& asParameter = static_cast<const juce::AudioProcessorParameter&> (*ranged);
            const auto text = ranged->getCurrentValueAsText();
            // The 0.6 tolerance in the parameter's units leaves room for the rounding in the shown
            // text, such as a value displayed with no decimals.
            EXPECT_NEAR (ranged->convertFrom0to1 (asParameter.getValueForText (text)), ranged->get(), 0.6f)
                << ranged->paramID << " " << text;
        }
}

TEST (ProcessorFrame, FreshInstanceShowsTheDefaults)
{
    KeltoProcessor p;
    struct Case
    {
        juce::String id, text;
    };
    // Choices show their item name and switches show On or Off, so these texts pin the default
    // index as well as the display format.
    const Case cases[] = {
        { ParamID::quality, "8x" },       { ParamID::amp, "PLOVER" },      { ParamID::cab, "4x12 Modern" },
        { ParamID::delayDivision, "1/8 D" }, { ParamID::gateOn, "On" },   { ParamID::cabOn, "On" },
        { ParamID::bypass, "Off" },       { ParamID::boostOn, "Off" },     { ParamID::lowCut, "60 Hz" },
        { ParamID::highCut, "12.0 kHz" }, { ParamID::micPos, "25%" },      { ParamID::boostLevel, "+6.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.apvts.getParameter (c.id)->getCurrentValueAsText(), c.text) << c.id;
    EXPECT_EQ (p.getTailLengthSeconds(), 3.0);
}

TEST (ProcessorFrame, AHostBlockLongerThanTheChunkRunsAsChunks)
{
    // 3 * maxBlock + 1 samples in one call must equal the same samples in
    // chunk-sized calls: four chunks, the last of one sample.
    const auto input = testSignal (2, 3 * block + 1, fs);
    // One call of 769 samples, three times the 256 announced to prepareToPlay plus one.
    const auto whole = processWhole (Layout::stereoToStereo, {}, input, 3 * block + 1);

    auto p = makeProcessor();
    withoutCabinet (*p);
    p->prepareToPlay (fs, block);
    auto pieces = hostBuffer (*p, input);
    // The same input in calls of 256, 256, 256 and 1. ASSERT_EQ needs bit-identical output, which
    // is why both runs leave the cabinet out.
    render (*p, pieces, block);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (whole.getSample (c, i), pieces.getSample (c, i)) << c << " " << i;
}

TEST (ProcessorFrame, NothingRampsAfterPrepare)
{
    const auto input = testSignal (2, 2048, fs);

    // Output gain: a quieter setting scales the very first samples by the exact ratio.
    const auto loud = processWhole (Layout::stereoToStereo, {}, input);
    const auto quiet = processWhole (Layout::stereoToStereo,
                                     [] (KeltoProcessor& p) { setParameter (p, ParamID::outGain, -12.0f); }, input);
    // The -12 dB setting must show as a ratio of dbToGain(-22) to dbToGain(-10), which is
    // 10^(-12/20), about 0.251. It must hold on samples 0..63, where a gain still gliding from the
    // old value would miss it.
    const float ratio = dbToGain (-22.0f) / dbToGain (-10.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (quiet.getSample (0, i), loud.getSample (0, i) * ratio, 1.0e-6f) << i;

    // Bypass: the dry signal from the first sample on.
    auto p = makeProcessor();
    setParameter (*p, ParamID::bypass, 1.0f);
    p->prepareToPlay (fs, block);
    // Bypassed output is the input delayed by the reported latency, so the check starts that many
    // samples in and reads the input that far back.
    const int latency = p->getLatencySamples();
    auto io = hostBuffer (*p, input);
    render (*p, io, block);
    for (int i = latency; i < latency + 64; ++i)
        EXPECT_NEAR (io.getSample (0, i), input.getSample (0, i - latency), 1.0e-6f) << i;

    // An open tuner: silence from the first sample on.
    auto muted = processWhole (Layout::stereoToStereo, [] (KeltoProcessor& q) { q.tunerOpen = true; }, input);
    // Every sample of channel 0 must be exactly zero, because the tuner was already open when
    // prepareToPlay ran.
    EXPECT_EQ (muted.getMagnitude (0, muted.getNumSamples()), 0.0f);
}

TEST (ProcessorFrame, BypassGivesTheInputDelayedByTheLatencyAtUnityGain)
{
    // The dry path's ring holds 8192 samples: host blocks of up to a few
    // hundred, and blocks longer than the whole ring.
    struct Case
    {
        float outGain;
        int hostBlock;
    };
    // Gains of -24, 0 and +12 dB must all leave bypass at unity. The 10000-sample host block is
    // longer than the whole 8192-sample ring.
    for (const auto [outGain, hostBlock] : { Case { -24.0f, block }, Case { 0.0f, block }, Case { 12.0f, block },
                                             Case { 0.0f, 10000 } })
    {
        auto p = makeProcessor();
        setParameter (*p, ParamID::outGain, outGain);
        p->prepareToPlay (fs, hostBlock);
        const int latency = p->getLatencySamples();

        // At least 8192 samples, or three host blocks when those are longer: 30000 for the 10000
        // case.
        const auto input = testSignal (2, std::max (8192, 3 * hostBlock), fs);
        auto io = hostBuffer (*p, input);
        // Bypass turns on after prepare, so the output must cross over from the processed path;
        // only samples from settled on are checked.
        setParameter (*p, ParamID::bypass, 1.0f);
        render (*p, io, hostBlock);

        // Allows 15 ms (720 samples at 48 kHz), one host block in which the switch is picked up,
        // and the latency. For a 256-sample block that is 976 samples plus the latency.
        const int settled = (int) (0.015 * fs) + hostBlock + latency;
        for (int c = 0; c < 2; ++c)
            for (int i = settled; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (io.getSample (c, i), input.getSample (c, i - latency), 1.0e-6f)
                    << outGain << " " << hostBlock << " " << i;
    }
}

TEST (ProcessorFrame, TunerMuteFadesToSilenceIn20Milliseconds)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processed");
        auto p = makeProcessor();
        setParameter (*p, ParamID::bypass, bypassed ? 1.0f : 0.0f);
        p->prepareToPlay (fs, block);

        // A 0.25 sine with a period of 2π/0.05, about 126 samples, on both channels.
        juce::AudioBuffer<float> io (2, 4096);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < io.getNumSamples(); ++i)
                io.setSample (c, i, 0.25f * (float) std::sin (0.05 * i));
        // A copy of the signal runs first, so the chain is already playing when the tuner opens;
        // io itself is not processed until then.
        auto warm = io;
        render (*p, warm, block);

        p->tunerOpen = true;
        render (*p, io, block);
        // 20 ms at 48 kHz is 960 samples. The first 480 must still carry sound, and from sample
        // 961 to the end both channels must be exactly zero.
        const int fade = (int) std::ceil (0.02 * fs);
        EXPECT_GT (io.getMagnitude (0, 0, fade / 2), 0.05f);
        EXPECT_EQ (io.getMagnitude (0, fade + 1, io.getNumSamples() - fade - 1), 0.0f);
        EXPECT_EQ (io.getMagnitude (1, fade + 1, io.getNumSamples() - fade - 1), 0.0f);
    }
}

TEST (ProcessorFrame, MonoInputFeedsBothOutputChannels)
{
    const auto input = testSignal (1, 4096, fs);
    const auto out = processWhole (Layout::monoToStereo, {}, input);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
    // Exact equality: one mono input must reach both outputs by the same path.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
}

TEST (ProcessorFrame, MonoOutputWritesOnlyTheFirstChannel)
{
    // With stereo in and mono out the host's buffer has two channels, the
    // second being input only: the chain leaves it as it came.
    const auto input = testSignal (2, 2048, fs);
    // hostBuffer gives max(2, 1) = 2 channels, so channel 1 exists only as input.
    const auto out = processWhole (Layout::stereoToMono, {}, input);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
    // The chain must leave the input-only channel sample for sample as it came.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (1, i), input.getSample (1, i)) << i;
}

TEST (ProcessorFrame, FullScaleStereoInputDoesNotOverflowTheMonoSum)
{
    juce::AudioBuffer<float> input (2, 4096);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, (i / 64) % 2 == 0 ? 3.0e38f : -3.0e38f);
    const auto out = processWhole (Layout::stereoToStereo, {}, input);
    EXPECT_TRUE (allFinite (out));
    EXPECT_GT (out.getMagnitude (0, 2048, 2048), 0.0f) << "the chain still plays";
}

TEST (ProcessorFrame, NonFiniteInputNeverReachesTheOutput)
{
    auto input = testSignal (2, 4096, fs);
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    // Samples 100..399 alternate channels by index parity and cycle NaN, +inf and -inf by index
    // mod 3. Sample 100 gets +inf on channel 0, and sample 101 gets -inf on channel 1.
    for (int i = 100; i < 400; ++i)
        input.setSample (i % 2, i, poison[i % 3]);

    for (const bool bypassed : { false, true })
    {
        const auto out = processWhole (Layout::stereoToStereo,
                                       [bypassed] (KeltoProcessor& p) {
                                           setParameter (p, ParamID::bypass, bypassed ? 1.0f : 0.0f);
                                       },
                                       input);
        EXPECT_TRUE (allFinite (out)) << bypassed;
        // Samples 3000..3999 lie well past the poisoned stretch, so sound there shows the chain
        // recovered.
        EXPECT_GT (out.getMagnitude (0, 3000, 1000), 0.0f) << "the chain recovers";
    }
}

TEST (ProcessorFrame, AnEmptyBlockChangesNothing)
{
    auto p = makeProcessor();
    p->prepareToPlay (fs, block);
    // take() empties the peak meter, so any value read after the empty call comes from that call.
    p->outputPeak.take();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->outputPeak.peek(), 0.0f);
    // A zero-length block must neither move the meter nor change the host tempo from 120.
    EXPECT_EQ (p->getHostTempo(), 120.0);
}

TEST (ProcessorFrame, ProcessBlockAllocatesNothingAfterPrepare)
{
    for (const auto layout : { Layout::stereoToStereo, Layout::monoToStereo, Layout::stereoToMono })
    {
        auto p = makeProcessor (layout);
        setParameter (*p, ParamID::amp, 4.0f); // the capture path runs too, with a resampled capture
        // A capture at 44100 Hz played at 48000 Hz, so the resampling path runs inside the counted
        // span.
        p->getCaptureSlot().restoreState (identityCaptureAt (44100.0));
        for (const auto& id : { ParamID::boostOn, ParamID::delayOn, ParamID::delaySync, ParamID::reverbOn })
            setParameter (*p, id, 1.0f); // and every stage that rests while off
        p->prepareToPlay (fs, block);
        // prepareToPlay must already have loaded the capture; otherwise the capture path would not
        // run at all.
        ASSERT_TRUE (p->getCapturePlayer().hasCapture.load());
        auto io = hostBuffer (*p, testSignal (2, 4 * block + 37, fs));
        juce::MidiBuffer midi;

        // Counts allocations and frees from here on; everything before, including prepare, may
        // allocate.
        AllocationCounter counter;
        const auto play = [&] (int n) {
            // Wraps the first n samples of io without copying, so each call reprocesses the start
            // of io in place; only allocation matters here.
            juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), io.getNumChannels(), 0, n);
            p->processBlock (view, midi);
        };
        // Covers the announced size, single samples, odd sizes just under it, and one longer than
        // announced.
        for (const int n : { block, 1, 37, block - 1, 3 * block + 1 })
            play (n);
        // Quality changes while the capture plays crossfade between two sets
        // of oversamplers; one asked for during a crossfade waits for its end.
        for (const float quality : { 0.0f, 1.0f, 2.0f })
        {
            // Each change is followed by only two 129-sample blocks, so the next change can arrive
            // while a crossfade is still running.
            setParameter (*p, ParamID::quality, quality);
            for (int i = 0; i < 2; ++i)
                play (block / 2 + 1);
        }
        // Eight more blocks give any waiting quality change time to start and finish within the
        // counted span.
        for (int i = 0; i < 8; ++i)
            play (block / 2 + 1);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
}
