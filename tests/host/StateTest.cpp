#include "HostedBundle.h"

#include <random>

using sumira::host::HostedPlugin;

namespace
{
// Moves every parameter away from its default, towards the other end of its
// range, and lets the changes reach the plug-in.
void setAwayFromDefaults (HostedPlugin& plugin)
{
    for (const auto& p : plugin.getParameters())
    {
        const bool low = p.defaultValue < 0.5f;
        const bool isSwitch = p.parameter->getNumSteps() == 2;
        p.parameter->setValueNotifyingHost (isSwitch ? (low ? 1.0f : 0.0f) : (low ? 0.8f : 0.2f));
    }
    plugin.prepare (48000.0, 256);
    // The host caches what it set; reloading the plug-in's own state brings
    // in the values as the plug-in holds them (snapped to steps and choices).
    plugin.setState (plugin.getState());
    sumira::host::pumpMessages (10);
}

std::vector<juce::String> texts (HostedPlugin& plugin)
{
    std::vector<juce::String> result;
    for (const auto& p : plugin.getParameters())
        result.push_back (p.parameter->getCurrentValueAsText());
    return result;
}

// The host's state blob with the plug-in's own part replaced.
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return {};
    if (auto* child = xml->getChildByName ("IComponent"))
        xml->removeChildElement (child, true);
    xml->createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr)
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}
} // namespace

class PluginState : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        source = loadBundle();
        target = loadBundle();
    }
    static void TearDownTestSuite()
    {
        source.reset();
        target.reset();
    }
    void SetUp() override
    {
        ASSERT_NE (source, nullptr);
        ASSERT_NE (target, nullptr);
    }

    inline static std::unique_ptr<HostedPlugin> source, target;
};

TEST_F (PluginState, EveryParameterRestoresInAnotherInstance)
{
    setAwayFromDefaults (*source);
    const auto state = source->getState();
    const auto expectedValues = source->getParameterValues();
    const auto expectedTexts = texts (*source);

    // The values really left their defaults, or the test proves nothing.
    for (size_t i = 0; i < expectedValues.size(); ++i)
        ASSERT_NE (expectedTexts[i], source->getParameters()[i].defaultText) << source->getParameters()[i].id;

    target->setState (state);
    sumira::host::pumpMessages (20);
    const auto restoredValues = target->getParameterValues();
    const auto restoredTexts = texts (*target);
    ASSERT_EQ (restoredValues.size(), expectedValues.size());
    for (size_t i = 0; i < expectedValues.size(); ++i)
    {
        SCOPED_TRACE (target->getParameters()[i].id);
        EXPECT_NEAR (restoredValues[i], expectedValues[i], 1.0e-4);
        EXPECT_EQ (restoredTexts[i], expectedTexts[i]);
    }
}

TEST_F (PluginState, DamagedStateChangesNothingAndTheInstanceStillPlays)
{
    // The instance under test starts away from the defaults; the damaged
    // blobs are cut from a state holding the defaults, so any part of them
    // that got through would show.
    setAwayFromDefaults (*target);
    const auto valuesBefore = target->getParameterValues();

    for (const auto& p : source->getParameters())
        p.parameter->setValueNotifyingHost (p.defaultValue);
    source->prepare (48000.0, 256);
    const auto good = source->getState();
    const auto own = componentState (good);
    ASSERT_GT (own.getSize(), 16u);

    std::mt19937 generator (5);
    const auto randomBytes = [&generator] (size_t size) {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (generator() & 0xff);
        return block;
    };
    const auto truncated = [&own] (size_t size) { return juce::MemoryBlock (own.getData(), size); };

    // The wrapper appends data of its own after the plug-in's; cut inside the plug-in's part.
    const std::string bytes (static_cast<const char*> (own.getData()), own.getSize());
    const size_t closingTag = bytes.find ("</KELTO>");
    ASSERT_NE (closingTag, std::string::npos);

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
    };
    std::vector<Case> cases = {
        { "random host blob", randomBytes (3000) },
        { "empty host blob", juce::MemoryBlock() },
        { "host blob cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "random plug-in state", withComponentState (good, randomBytes (own.getSize())) },
        { "empty plug-in state", withComponentState (good, juce::MemoryBlock()) },
        { "plug-in state cut in half", withComponentState (good, truncated (own.getSize() / 2)) },
        { "plug-in state cut before its closing tag", withComponentState (good, truncated (closingTag)) },
        { "plug-in state of its header only", withComponentState (good, truncated (8)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        target->setState (c.state);
        sumira::host::pumpMessages (10);
        const auto valuesAfter = target->getParameterValues();
        for (size_t i = 0; i < valuesBefore.size(); ++i)
            EXPECT_FLOAT_EQ (valuesAfter[i], valuesBefore[i]) << target->getParameters()[i].id;

        auto block = makeNoise (2, 1024, 0.5f, 9);
        target->processInPlace (block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
    }

    // The intact blob does change them: the cases above were real changes refused.
    target->setState (good);
    sumira::host::pumpMessages (10);
    const auto restored = target->getParameterValues();
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], source->getParameters()[i].defaultValue, 1.0e-4) << target->getParameters()[i].id;
}
