#include "capture/CaptureData.h"
#include "processor/cabinet/CabinetIRs.h"
#include "ProcessorTestSupport.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/AllocationCounter.h"
#include "support/CaptureDocuments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace
{
class AmpCabinetChain : public testing::Test
{
protected:
    void setParameter (const juce::String& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Fills the block with noise at the given peak level and processes it.
    void processNoise (juce::AudioBuffer<float>& buffer, float level)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, level * noise (random));
        processor.processBlock (buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    KeltoProcessor processor;
    juce::MidiBuffer midi;
    std::mt19937 random { 11 };
    std::uniform_real_distribution<float> noise { -1.0f, 1.0f };
};
} // namespace

TEST_F (AmpCabinetChain, AudioThreadAllocatesNothing)
{
    setParameter (ParamID::cabOn, 1.0f);
    setParameter (ParamID::amp, 0.0f);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);

    std::size_t allocations = 0, frees = 0;
    const auto counted = [&] {
        AllocationCounter counter;
        processNoise (buffer, 0.5f);
        allocations += counter.allocations();
        frees += counter.frees();
    };

    // Captures whose models run at 44.1 and 48 kHz: each replacing the other
    // moves the chain's latency, which the dry path, the built-in amp's
    // alignment and the player reach by crossfades.
    juce::ValueTree captures[2] = { juce::ValueTree ("KELTO"), juce::ValueTree ("KELTO") };
    const double modelRates[2] = { 44100.0, 48000.0 };
    for (int i = 0; i < 2; ++i)
    {
        const auto identity = sumira_test::linearCapture ({ 1.0f }, std::nullopt);
        const auto text = sumira_test::sequentialCapture (identity, modelRates[i]).dump();
        captures[i].setProperty ("namData", olnam::encodeCaptureData (text), nullptr);
    }

    // Knob moves, amp switches (through CAPTURE and back), bypass, capture and
    // cabinet changes and a new response swapped in by the convolution, all
    // while audio runs.
    const float amps[] = { 0.0f, 2.0f, 4.0f, 1.0f, 3.0f };
    for (int step = 0; step < 25; ++step)
    {
        if (step % 4 == 0)
            processor.getCaptureSlot().restoreState (captures[(step / 4) % 2]); // as a host's thread does
        processor.getCaptureSlot().pollLoader(); // the timer frees what the audio thread retired
        setParameter (ParamID::bypass, step % 3 == 1 ? 1.0f : 0.0f);
        setParameter (ParamID::amp, amps[step % 5]);
        setParameter (ParamID::gain, (float) (step % 11));
        setParameter (ParamID::treble, (float) ((step * 3) % 11));
        setParameter (ParamID::micPos, (float) (step * 4));
        setParameter (ParamID::lowCut, 20.0f + (float) step * 10.0f);
        setParameter (ParamID::cab, (float) (step / 5));
        setParameter (ParamID::cabOn, step % 7 == 3 ? 0.0f : 1.0f);
        processor.rebuildCabinet(); // as the timer does, off the audio thread
        for (int block = 0; block < 20; ++block)
            counted();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}

TEST_F (AmpCabinetChain, CabinetChoiceIsHandedOverOnlyOffTheAudioThread)
{
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    double rate = 0.0;
    ASSERT_EQ (processor.getCabinetIR (rate), buildCabinetIR (0));

    setParameter (ParamID::cab, 2.0f);
    for (int block = 0; block < 50; ++block)
        processNoise (buffer, 0.1f);
    EXPECT_EQ (processor.getCabinetIR (rate), buildCabinetIR (0));

    processor.rebuildCabinet();
    EXPECT_EQ (processor.getCabinetIR (rate), buildCabinetIR (2));
}

TEST_F (AmpCabinetChain, StableAtTheRateExtremes)
{
    // Every filter of the amp and the cabinet section, at the lowest and the
    // highest host rate with the controls at their ends: a loud burst must die
    // away, finite throughout.
    setParameter (ParamID::delayOn, 0.0f);
    setParameter (ParamID::reverbOn, 0.0f);
    setParameter (ParamID::gateOn, 0.0f);
    setParameter (ParamID::cabOn, 1.0f);

    const juce::String knobIds[] = { ParamID::gain, ParamID::bass, ParamID::mid, ParamID::treble,
                                     ParamID::presence, ParamID::depth, ParamID::master };
    for (const double fs : { 22050.0, 192000.0 })
        for (const int quality : { 0, 2 })
            for (int amp = 0; amp < 4; ++amp)
                for (const float knob : { 0.0f, 10.0f })
                {
                    SCOPED_TRACE (testing::Message() << fs << " q" << quality << " amp " << amp << " knobs " << knob);
                    setParameter (ParamID::quality, (float) quality);
                    setParameter (ParamID::amp, (float) amp);
                    for (const auto& id : knobIds)
                        setParameter (id, knob);
                    setParameter (ParamID::micPos, knob * 10.0f);
                    setParameter (ParamID::lowCut, knob > 0.0f ? 300.0f : 20.0f);
                    setParameter (ParamID::highCut, knob > 0.0f ? 20000.0f : 2000.0f);
                    setParameter (ParamID::cab, (float) amp);
                    processor.prepareToPlay (fs, 512);

                    juce::AudioBuffer<float> buffer (2, 512);
                    const int blocks = (int) (0.6 * fs) / 512;
                    float tail = 0.0f;
                    bool finite = true;
                    for (int block = 0; block < blocks; ++block)
                    {
                        processNoise (buffer, block < blocks / 6 ? 4.0f : 0.0f);
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < 512; ++i)
                                finite = finite && std::isfinite (buffer.getSample (c, i));
                        if (block == blocks - 1)
                            tail = buffer.getMagnitude (0, 512);
                    }
                    EXPECT_TRUE (finite);
                    EXPECT_LT (tail, 1.0e-3f);
                }
}

// Whatever reached the cabinet before a prepare (nothing, the timer's hand-over
// of the chosen response, a restored project, playback at another rate), it
// plays its response from the prepare's first sample: it never fades in from
// the dry signal, so an instance sounds the same whenever its timer first ran.
TEST (AmpCabinetChainPrepare, TheCabinetPlaysFromThePreparesFirstSample)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto play = [] (KeltoProcessor& p, int blocks, unsigned seed) {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 256);
        std::vector<float> heard;
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample (0, i, noise (random));
            buffer.copyFrom (1, 0, buffer, 0, 0, 256);
            p.processBlock (buffer, midi);
            heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }
        return heard;
    };

    struct Case
    {
        const char* before;
        std::function<void (KeltoProcessor&)> step;
    };
    const Case cases[] = {
        { "the timer's hand-over", [] (KeltoProcessor& p) { p.rebuildCabinet(); } },
        { "nothing", [] (KeltoProcessor&) {} },
        { "a restored project",
          [] (KeltoProcessor& p) {
              juce::MemoryBlock state;
              p.getStateInformation (state);
              p.setStateInformation (state.getData(), (int) state.getSize());
          } },
        { "playback at another rate",
          [&] (KeltoProcessor& p) {
              p.prepareToPlay (44100.0, 512);
              play (p, 20, 5);
          } },
    };

    std::vector<float> reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        KeltoProcessor p;
        for (const auto& [id, value] : { std::pair { ParamID::cab, 2.0f }, std::pair { ParamID::cabOn, 1.0f },
                                         std::pair { ParamID::gateOn, 0.0f }, std::pair { ParamID::delayOn, 0.0f },
                                         std::pair { ParamID::reverbOn, 0.0f } })
            testsupport::setParameter (p, id, value);
        c.step (p);
        p.prepareToPlay (48000.0, 256);
        const auto heard = play (p, 12, 9); // 64 ms: longer than the convolution's 50 ms crossfade
        if (reference.empty())
        {
            reference = heard;
            continue;
        }
        double difference = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < heard.size(); ++i)
        {
            difference += (heard[i] - reference[i]) * (heard[i] - reference[i]);
            energy += reference[i] * reference[i];
        }
        EXPECT_LE (std::sqrt (difference / energy), 1e-6);
    }
}
