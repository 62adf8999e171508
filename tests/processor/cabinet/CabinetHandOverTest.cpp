/*
 * Checks that each cabinet change made while audio runs is picked up by processBlock with no
 * allocation or free counted, and that afterwards the running processor plays what a fresh
 * processor restored from its saved state plays. The changes are a built-in choice, a user
 * response file, three choices before one block, and a reopened project. settle plays silence long
 * enough for the new response to fade in and ring out, and playTone then renders the signal that
 * is compared.
 */
#include "../ProcessorTestSupport.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"
#include "processor/parameters/ParameterIds.h"
#include "support/AllocationCounter.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace testsupport;

namespace
{
// Running totals from AllocationCounter, added up across blocks by settle and playTone; a case
// passes only if both stay at zero.
struct AudioThreadCost
{
    std::size_t allocations = 0, frees = 0;
};

// Plays silence long enough for the convolution to crossfade to the new
// response and ring out, counting what processBlock allocates and frees.
void settle (KeltoProcessor& p, AudioThreadCost& cost)
{
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer midi;
    // 40 blocks, then 48000 / 256 = 187 blocks (truncated), which is 47872 samples, about one
    // second at 48 kHz.
    for (int block = 0; block < 40 + 48000 / 256; ++block)
    {
        silence.clear();
        // The counter is made after the buffers above, so it covers only the processBlock call.
        AllocationCounter counter;
        p.processBlock (silence, midi);
        cost.allocations += counter.allocations();
        cost.frees += counter.frees();
        // Only the first 40 blocks sleep 3 ms each, about 120 ms of wall-clock time; the rest run
        // back to back.
        if (block < 40)
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
}

juce::AudioBuffer<float> playTone (KeltoProcessor& p, AudioThreadCost& cost)
{
    auto io = testSignal (2, 24000, 48000.0);
    juce::MidiBuffer midi;
    AllocationCounter counter;
    // The counter spans the whole render call, so anything render itself allocates also counts
    // against the audio thread.
    render (p, io, 256);
    cost.allocations += counter.allocations();
    cost.frees += counter.frees();
    return io;
}

} // namespace

// Each cabinet change while audio runs: the audio thread hands the response to
// the convolution and crossfades to it without allocating or freeing, and then
// plays what an instance opened on the same project plays.
TEST (CabinetHandOver, AudioThreadNeitherAllocatesNorFreesAndPlaysTheLastChoice)
{
    TempFolder temp;
    std::vector<float> room (4000);
    for (size_t n = 0; n < room.size(); ++n)
        room[n] = std::sin ((float) n * 0.37f) * std::exp (-(float) n / 500.0f);
    // Written at 44.1 kHz, a rate other than the 48 kHz the processors are prepared at.
    const auto roomFile = temp.writeWav ("Room.wav", { room }, 44100.0);

    // A separate processor with cab at 3 supplies the project the last case reopens; its state is
    // taken before any case runs.
    KeltoProcessor projectSource;
    setParameter (projectSource, ParamID::cab, 3.0f);
    juce::MemoryBlock vintageProject;
    projectSource.getStateInformation (vintageProject);

    // Returns a change that sets the cab parameter and then calls rebuildCabinet, in that order.
    const auto chooseCabinet = [] (float cab) {
        return [cab] (KeltoProcessor& p) {
            setParameter (p, ParamID::cab, cab);
            p.rebuildCabinet();
        };
    };
    struct Case
    {
        const char* name;
        std::function<void (KeltoProcessor&)> change;
    };
    const Case cases[] = {
        { "built-in to built-in", chooseCabinet (2.0f) },
        { "built-in to a user response", [&] (KeltoProcessor& p) { ASSERT_TRUE (p.loadUserIR (roomFile)); } },
        { "the user response loaded again", [&] (KeltoProcessor& p) { ASSERT_TRUE (p.loadUserIR (roomFile)); } },
        { "user response to built-in", chooseCabinet (1.0f) },
        { "three choices before the next block, the last wins",
          [&] (KeltoProcessor& p) {
              // No block runs between these three, so the output must match a reopen of the final
              // state, cab 0.
              chooseCabinet (3.0f) (p);
              chooseCabinet (4.0f) (p); // Custom IR, with the response held
              chooseCabinet (0.0f) (p);
          } },
        { "a project reopened", [&] (KeltoProcessor& p) {
             p.setStateInformation (vintageProject.getData(), (int) vintageProject.getSize());
         } },
    };

    auto played = makeProcessor();
    setParameter (*played, ParamID::delayOn, 0.0f);
    setParameter (*played, ParamID::reverbOn, 0.0f);
    setParameter (*played, ParamID::quality, 0.0f);
    played->prepareToPlay (48000.0, 256);
    AudioThreadCost before;
    // This settle's costs go to `before`, which no check reads, so only the blocks after each
    // change must be free of allocation.
    settle (*played, before);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cases run in turn on one processor, so each starts from what the previous case left.
        c.change (*played);
        AudioThreadCost cost;
        settle (*played, cost);
        const auto heard = playTone (*played, cost);
        EXPECT_EQ (cost.allocations, 0u);
        EXPECT_EQ (cost.frees, 0u);

        auto reopened = makeProcessor();
        const auto project = savedState (*played);
        reopened->setStateInformation (project.getData(), (int) project.getSize());
        reopened->prepareToPlay (48000.0, 256);
        AudioThreadCost ignored;
        settle (*reopened, ignored);
        const auto expected = playTone (*reopened, ignored);

        // Only channel 0's peak sets the scale, while differences are taken over both channels.
        const float peak = expected.getMagnitude (0, 0, expected.getNumSamples());
        ASSERT_GT (peak, 1.0e-3f);
        float largestDifference = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < heard.getNumSamples(); ++i)
                largestDifference = std::max (largestDifference, std::abs (heard.getSample (channel, i)
                                                                           - expected.getSample (channel, i)));
        EXPECT_LT (largestDifference, 1.0e-4f * peak);
    }
}
