/*
 * Checks the factory preset table and KeltoProcessor::applyFactoryPreset. The fixture gathers the
 * ranged parameters in the processor's order and can attach a HostLog listener that records every
 * gesture and change sent to the host. The tests first move all parameters off their defaults,
 * then apply a preset and compare the result with expectedAfter. A preset sets the values it
 * names, returns every other parameter to its default except bypass, quality and inGain, and
 * reports a begin/change/end triple only for parameters whose value moved. It also records the
 * preset index in currentPreset and in the saved state's "preset" attribute, and an index outside
 * the table does nothing.
 */
#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Every parameter event the processor sends to the host, in order.
struct HostLog final : juce::AudioProcessorListener
{
    enum class Kind
    {
        begin,
        change,
        end
    };
    // Each event is its kind paired with the parameter's processor index, not its position in the
    // fixture's parameters vector.
    std::vector<std::pair<Kind, int>> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.emplace_back (Kind::change, index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.emplace_back (Kind::begin, index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.emplace_back (Kind::end, index);
    }
};

bool keptOutOfPresets (const juce::String& id)
{
    // Presets must neither name nor change these three parameters.
    return id == ParamID::bypass || id == ParamID::quality || id == ParamID::inGain;
}

float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

// The nearest legal value, computed straight from the range: start + k * interval.
float snapToStep (const juce::RangedAudioParameter& p, float value)
{
    // For example, with start 0 and interval 0.5, the value 3.3 gives round(6.6) = 7 and snaps to
    // 3.5. A continuous range (interval 0) is only clamped.
    const auto& range = p.getNormalisableRange();
    const float clamped = juce::jlimit (range.start, range.end, value);
    if (range.interval <= 0.0f)
        return clamped;
    return range.start + range.interval * std::round ((clamped - range.start) / range.interval);
}

// Values compare in the parameter's own units; a hundredth of a step is far
// below anything the table or the host could tell apart.
float tolerance (const juce::RangedAudioParameter& p)
{
    // An interval of 0.1 gives a tolerance of 0.001; continuous ranges fall back to 1e-5.
    return juce::jmax (1.0e-5f, p.getNormalisableRange().interval * 0.01f);
}

class FactoryPresetsTest : public ::testing::Test
{
protected:
    FactoryPresetsTest()
    {
        // Parameters that are not ranged are skipped, so positions in parameters can differ from
        // processor indices; expected events use getParameterIndex for that reason.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                parameters.push_back (ranged);
    }

    // A failed ASSERT returns early between startLogging and stopLogging, so the destructor
    // detaches the listener to keep the processor from holding a pointer to log after the fixture
    // is gone.
    ~FactoryPresetsTest() override { processor.removeListener (&log); }

    void startLogging()
    {
        // The log is cleared before attaching, so it holds only the events of the call being
        // watched.
        log.events.clear();
        processor.addListener (&log);
    }

    void stopLogging() { processor.removeListener (&log); }

    // Moves every parameter, the three kept ones included, to a legal value that
    // is not its default: switches flip, the rest go toward the far end of their
    // range. (A switch given 0.9 would keep 0.9 as its normalised value.)
    void moveEverythingOffDefault()
    {
        // The normalised target is 0.9 or 0.1, at least 0.4 away from the default. It is sent
        // through convertFrom0to1 and back so the stored value is one the range allows: a switch
        // with default 0 gets plain 1, normalised 1.
        for (auto* p : parameters)
        {
            const float d = p->getDefaultValue();
            p->setValueNotifyingHost (p->convertTo0to1 (p->convertFrom0to1 (d < 0.5f ? 0.9f : 0.1f)));
            ASSERT_GT (std::abs (p->getValue() - d), 1.0e-3f) << p->getParameterID();
        }
    }

    // The plain value each parameter should hold after the preset: its default
    // unless the preset names it (the last entry naming it wins).
    std::vector<float> expectedAfter (const FactoryPreset& preset) const
    {
        // The default is converted to plain units. The inner loop does not stop at a match, so a
        // later entry overrides an earlier one, and table values are snapped the same way the
        // parameter snaps them.
        std::vector<float> expected;
        for (auto* p : parameters)
        {
            float v = p->convertFrom0to1 (p->getDefaultValue());
            for (const auto& entry : preset.values)
                if (entry.parameterID == p->getParameterID())
                    v = snapToStep (*p, entry.value);
            expected.push_back (v);
        }
        return expected;
    }

    std::vector<float> plainValues() const
    {
        std::vector<float> values;
        for (auto* p : parameters)
            values.push_back (plainValue (*p));
        return values;
    }

    // "begin gain, change gain, end gain, ...": readable when a comparison fails.
    std::string describe (const std::vector<std::pair<HostLog::Kind, int>>& events) const
    {
        juce::StringArray words;
        for (const auto& [kind, index] : events)
        {
            // The logged index refers to getParameters(); a parameter that is not ranged is shown
            // by its number.
            const auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
            const auto id = p != nullptr ? p->getParameterID() : juce::String (index);
            words.add ((kind == HostLog::Kind::begin ? "begin " : kind == HostLog::Kind::change ? "change " : "end ")
                       + id);
        }
        return words.joinIntoString (", ").toStdString();
    }

    // -1 is not a table index, so a later reading of a valid index proves applyFactoryPreset wrote
    // it.
    void forgetPreset() { processor.currentPreset = -1; }

    // The "preset" property of the state the host would save now.
    juce::var savedPreset()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        // A missing attribute gives a void var, which the isInt checks in the tests reject.
        return xml != nullptr && xml->hasAttribute ("preset") ? juce::var (xml->getIntAttribute ("preset")) : juce::var();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    KeltoProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters;
    HostLog log;
};

TEST_F (FactoryPresetsTest, TableHasItsCategoriesInOrderAndOnlyLegalValues)
{
    const auto& presets = factoryPresets();
    // The same address on a second call shows that factoryPresets hands back one shared table
    // rather than building a new one.
    ASSERT_EQ (presets.size(), 29u);
    EXPECT_EQ (&presets, &factoryPresets());

    // Contiguous runs, in the order of the preset box.
    std::vector<std::pair<juce::String, int>> runs;
    // A new run starts whenever the category differs from the previous preset's, so a category
    // that reappeared after another would form a second run and fail the comparison.
    for (const auto& preset : presets)
    {
        if (runs.empty() || runs.back().first != preset.category)
            runs.emplace_back (preset.category, 0);
        ++runs.back().second;
    }
    // The runs add up to 1 + 4 * 6 + 3 + 1 = 29, matching the size checked above.
    const std::vector<std::pair<juce::String, int>> expectedRuns {
        { "", 1 }, { "PLOVER", 6 }, { "EGRET", 6 }, { "RAVEN", 6 }, { "HERON", 6 }, { "CAPTURE", 3 }, { "UTILITY", 1 },
    };
    EXPECT_EQ (runs, expectedRuns);

    EXPECT_EQ (presets[0].name, "Default");
    EXPECT_TRUE (presets[0].values.empty());

    auto* ampChoice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (ParamID::amp));
    ASSERT_NE (ampChoice, nullptr);

    std::set<juce::String> names;
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name.toStdString());
        EXPECT_TRUE (preset.name.isNotEmpty());
        EXPECT_TRUE (preset.description.isNotEmpty());
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate name";

        std::set<juce::String> named;
        for (const auto& entry : preset.values)
        {
            SCOPED_TRACE (entry.parameterID.toStdString());
            EXPECT_TRUE (named.insert (entry.parameterID).second) << "named twice";
            EXPECT_FALSE (keptOutOfPresets (entry.parameterID));

            auto* p = processor.apvts.getParameter (entry.parameterID);
            ASSERT_NE (p, nullptr) << "unknown parameter";
            const auto& range = p->getNormalisableRange();
            EXPECT_GE (entry.value, range.start);
            EXPECT_LE (entry.value, range.end);
            // Snapping must not move a table value: it is meant exactly as written.
            EXPECT_NEAR (snapToStep (*p, entry.value), entry.value, tolerance (*p));
        }

        // A preset filed under an amp selects that amp.
        const int ampOfCategory = ampChoice->choices.indexOf (preset.category);
        if (ampOfCategory >= 0)
        {
            float ampValue = -1.0f;
            for (const auto& entry : preset.values)
                if (entry.parameterID == ParamID::amp)
                    ampValue = entry.value;
            EXPECT_EQ (ampValue, (float) ampOfCategory);
        }
        else
        {
            // A preset outside the amp categories must leave amp unnamed, so applying it returns
            // the amp to its default.
            EXPECT_EQ (named.count (ParamID::amp), 0u);
        }
    }
}

TEST_F (FactoryPresetsTest, EveryPresetSetsItsValuesAndDefaultsElsewhereWithGesturesOnlyForChanges)
{
    const auto& presets = factoryPresets();
    for (int index = 0; index < (int) presets.size(); ++index)
    {
        const auto& preset = presets[(size_t) index];
        SCOPED_TRACE (preset.name.toStdString());

        // Moving everything off default before each preset gives every parameter something to
        // change; forgetting the preset lets the check below see that apply recorded it.
        moveEverythingOffDefault();
        forgetPreset();
        const auto before = plainValues();
        auto expected = expectedAfter (preset);
        // Kept parameters are expected to hold whatever value they had before the preset.
        for (size_t k = 0; k < parameters.size(); ++k)
            if (keptOutOfPresets (parameters[k]->getParameterID()))
                expected[k] = before[k];

        startLogging();
        processor.applyFactoryPreset (index);
        stopLogging();

        const auto after = plainValues();
        std::vector<std::pair<HostLog::Kind, int>> expectedEvents;
        for (size_t k = 0; k < parameters.size(); ++k)
        {
            auto* p = parameters[k];
            EXPECT_NEAR (after[k], expected[k], tolerance (*p)) << p->getParameterID();
            // Only parameters whose value actually moves by more than the tolerance expect events,
            // as a begin/change/end triple in parameter order, so the processor must report
            // changes in that same order.
            if (std::abs (before[k] - expected[k]) > tolerance (*p))
            {
                const int i = p->getParameterIndex();
                expectedEvents.insert (expectedEvents.end(), { { HostLog::Kind::begin, i },
                                                               { HostLog::Kind::change, i },
                                                               { HostLog::Kind::end, i } });
            }
        }
        // Comparing the described strings rather than the raw pairs makes a failure show parameter
        // IDs.
        EXPECT_EQ (describe (log.events), describe (expectedEvents));

        EXPECT_EQ (processor.currentPreset.load(), index);
        const auto stored = savedPreset();
        EXPECT_TRUE (stored.isInt());
        EXPECT_EQ ((int) stored, index);

        // Applying it again finds everything in place: the host hears nothing,
        // but the preset is still recorded.
        forgetPreset();
        // The second application finds every value already in place: it must send no events, leave
        // the values as they were, and still record the index.
        startLogging();
        processor.applyFactoryPreset (index);
        stopLogging();
        EXPECT_TRUE (log.events.empty());
        EXPECT_EQ (plainValues(), after);
        EXPECT_EQ (processor.currentPreset.load(), index);
        EXPECT_EQ ((int) savedPreset(), index);
    }
}

TEST_F (FactoryPresetsTest, PresetsDoNotCarryOverWhatTheLastOneSet)
{
    // Reads a parameter's plain value by its ID.
    const auto value = [this] (const juce::String& id) { return plainValue (*processor.apvts.getParameter (id)); };

    processor.applyFactoryPreset (5); // "Lead": boost, delay, gain 6.9, bass 4.7
    ASSERT_EQ (value (ParamID::delayOn), 1.0f);
    processor.applyFactoryPreset (4); // "Live Room" names none of them
    EXPECT_EQ (value (ParamID::delayOn), 0.0f);
    EXPECT_EQ (value (ParamID::boostOn), 0.0f);
    EXPECT_NEAR (value (ParamID::gain), 6.0f, 1.0e-4f);
    EXPECT_NEAR (value (ParamID::bass), 5.0f, 1.0e-4f);

    processor.applyFactoryPreset (26); // "Capture: Full Rig"
    EXPECT_EQ (value (ParamID::amp), 4.0f);
    EXPECT_EQ (value (ParamID::cabOn), 0.0f);
    EXPECT_NEAR (value (ParamID::gateThresh), -64.0f, 1.0e-3f);
    // Preset 28 does not name the amp, so the amp must return to its default 0 instead of keeping
    // 4 from preset 26.
    processor.applyFactoryPreset (28); // "Amp Only (no cab)" does not name the amp
    EXPECT_EQ (value (ParamID::amp), 0.0f);
    EXPECT_EQ (value (ParamID::cabOn), 0.0f);
    EXPECT_NEAR (value (ParamID::gateThresh), -62.0f, 1.0e-3f);
}

TEST_F (FactoryPresetsTest, AnIndexOutsideTheTableChangesNothing)
{
    // Preset 7 is recorded first, and moving the parameters by hand afterwards must not clear it,
    // as the checks below expect 7 throughout.
    processor.applyFactoryPreset (7);
    moveEverythingOffDefault();
    const auto before = plainValues();

    // Covers one below the table, one past its end at 29, and the int extremes.
    for (const int index : { -1, 29, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        startLogging();
        processor.applyFactoryPreset (index);
        stopLogging();
        EXPECT_TRUE (log.events.empty());
        EXPECT_EQ (plainValues(), before);
        EXPECT_EQ (processor.currentPreset.load(), 7);
        EXPECT_EQ ((int) savedPreset(), 7);
    }
}
} // namespace
