#include "../ProcessorTestSupport.h"
#include "support/SavedState.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>

using namespace testsupport;

// A saved value outside its parameter's range, or between its steps, is
// settled when it is restored: the first save after the restore already
// writes what every later save writes.
namespace
{
struct SavedValue
{
    juce::String id;
    const char* text;
    float restored; // in the parameter's own units
};

// A fresh instance's state with the given values written in as text, as a
// hand-edited or foreign project may hold them.
juce::MemoryBlock stateWith (const std::vector<SavedValue>& values)
{
    KeltoProcessor source;
    auto tree = source.apvts.copyState();
    for (const auto& v : values)
        tree.getChildWithProperty ("id", v.id).setProperty ("value", v.text, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

juce::String savedText (const juce::MemoryBlock& state, const juce::String& id)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return "(no state)";
    for (const auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value", "(absent)");
    return "(no parameter)";
}

juce::String xmlOf (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->toString();
}
} // namespace

TEST (RestoredValue, ASwitchSavedAsTwoIsSavedAsOnByTheInstanceThatRestoredIt)
{
    // Gate On is on by default, so the restore finds it at its setting
    // already; Delay On is off, so the restore moves it.
    for (const auto& id : { ParamID::gateOn, ParamID::delayOn })
    {
        KeltoProcessor on;
        setParameter (on, id, 1.0f);
        const auto onText = savedText (savedState (on), id);
        ASSERT_EQ (onText.getDoubleValue(), 1.0);

        for (const char* text : { "2", "1e39" })
        {
            SCOPED_TRACE (id + " saved as " + text);
            // Restored once, then again, as a host reopening the project does.
            KeltoProcessor p;
            const auto crafted = stateWith ({ { id, text, 1.0f } });
            restoreState (p, crafted);
            EXPECT_EQ (savedText (savedState (p), id), onText);
            restoreState (p, crafted);
            EXPECT_EQ (savedText (savedState (p), id), onText);
        }
    }
}

TEST (RestoredValue, OddSavedValuesAreSettledSoASecondSaveWritesTheSameBytes)
{
    // Every kind of parameter: switches, choices, linear numbers in steps of
    // 0.01 and 0.1, a skewed range in whole steps, a knob.
    const SavedValue cases[] = {
        { ParamID::gateOn, "2", 1.0f },
        { ParamID::gateOn, "-5", 0.0f },
        { ParamID::gateOn, "0.3", 0.0f },
        { ParamID::gateOn, "nan", 1.0f },
        { ParamID::delayOn, "1e39", 1.0f },
        { ParamID::delayOn, "0.7", 1.0f },
        { ParamID::amp, "7", 4.0f },
        { ParamID::amp, "-5", 0.0f },
        { ParamID::amp, "1.6", 2.0f },
        { ParamID::amp, "1e39", 4.0f },
        { ParamID::amp, "nan", 0.0f },
        { ParamID::quality, "2.4", 2.0f },
        { ParamID::outGain, "100", 24.0f },
        { ParamID::outGain, "-1e39", -24.0f },
        { ParamID::outGain, "3.14159", 3.14f },
        { ParamID::gateThresh, "-47.27", -47.3f },
        { ParamID::gateRelease, "151.4", 151.0f },
        { ParamID::gateRelease, "1e39", 500.0f },
        { ParamID::gateRelease, "-5", 5.0f },
        { ParamID::gain, "5.557", 5.56f },
        { ParamID::gain, "10.004", 10.0f },
    };

    // The cases in rounds, each parameter at most once per round.
    std::vector<std::vector<SavedValue>> rounds;
    for (const auto& c : cases)
    {
        auto round = std::find_if (rounds.begin(), rounds.end(), [&c] (const auto& r) {
            return std::none_of (r.begin(), r.end(), [&c] (const SavedValue& v) { return v.id == c.id; });
        });
        if (round == rounds.end())
            round = rounds.insert (rounds.end(), std::vector<SavedValue>());
        round->push_back (c);
    }

    for (const auto& round : rounds)
    {
        const auto crafted = stateWith (round);

        // Restored into a fresh instance; into one that restores it again
        // (a project reopened); and into one already at the settled values
        // and saved since, where the parameter tree leaves a saved value it
        // takes for unchanged in the tree as it came.
        KeltoProcessor fresh, reopened, settledAlready;
        for (const auto& v : round)
            setParameter (settledAlready, v.id, v.restored);
        savedState (settledAlready);
        restoreState (fresh, crafted);
        restoreState (reopened, crafted);
        restoreState (reopened, crafted);
        restoreState (settledAlready, crafted);
        for (const auto& v : round)
        {
            SCOPED_TRACE (v.id + " saved as " + v.text);
            EXPECT_NEAR (rawValue (fresh, v.id), v.restored, 1.0e-4f);
            EXPECT_EQ (rawValue (reopened, v.id), rawValue (fresh, v.id));
            EXPECT_EQ (rawValue (settledAlready, v.id), rawValue (fresh, v.id));
        }

        const auto first = savedState (fresh);
        for (auto* other : { &reopened, &settledAlready })
            EXPECT_EQ (savedState (*other), first) << xmlOf (savedState (*other)) << "\nfresh:\n" << xmlOf (first);
        EXPECT_EQ (savedState (fresh), first) << "saved twice";

        KeltoProcessor next;
        restoreState (next, first);
        const auto second = savedState (next);
        EXPECT_EQ (second, first) << xmlOf (first) << "\nsaved again:\n" << xmlOf (second);
    }
}
