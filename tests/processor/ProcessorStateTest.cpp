/*
 * Tests saving and restoring the processor's state. It round-trips every parameter, the preset
 * number and a user impulse response, and checks how the preset reads from a fresh instance's blob
 * or one without it. It also checks that saving leaves apvts.state alone, that unusable response
 * paths clear the loaded response yet survive a resave, and that foreign, random or truncated
 * blobs change nothing. Blobs come either from getStateInformation or from craftedState, which
 * edits a fresh instance's value tree and writes it as binary XML.
 */
#include "ProcessorTestSupport.h"
#include "support/WavFixture.h"
#include "processor/ParameterIds.h"
#include "processor/StateProperties.h"

#include <random>

using namespace testsupport;

namespace
{
juce::MemoryBlock saveState (KeltoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restoreState (KeltoProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Every parameter's normalised value, in published order.
std::vector<float> parameterValues (KeltoProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Moves every parameter off its default to a value of its own.
void moveEveryParameter (KeltoProcessor& p)
{
    // Fixed seed 3 gives the same values on every call, and the 0.05..0.95 range keeps clear of
    // the ends of each parameter's range.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.05f, 0.95f);
    for (auto* parameter : p.getParameters())
    {
        // A switch flips; everything else goes to a value of its own.
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        // One minus the default flips a switch from 0 to 1 or back, so every switch is sure to
        // move.
        parameter->setValueNotifyingHost (isSwitch ? 1.0f - parameter->getDefaultValue() : unit (random));
    }
}

std::vector<float> decayingNoise (int length)
{
    std::mt19937 random (11);
    std::normal_distribution<float> noise;
    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = noise (random) * std::exp (-(float) i / 300.0f);
    return ir;
}

// A state blob written by hand: the tree of a fresh instance with changes applied.
juce::MemoryBlock craftedState (const std::function<void (juce::ValueTree&)>& change)
{
    KeltoProcessor source;
    // copyState returns a separate tree, so change can edit it without touching source.
    auto tree = source.apvts.copyState();
    change (tree);
    juce::MemoryBlock block;
    // copyXmlToBinary writes the same binary XML framing that setStateInformation reads back.
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}
} // namespace

TEST (ProcessorState, RoundTripsParametersPresetAndUserResponse)
{
    TempFolder temp;
    const auto irFile = temp.writeWav ("Studio Room.wav", { decayingNoise (2000) }, 44100.0);

    KeltoProcessor source;
    source.applyFactoryPreset (4);
    ASSERT_TRUE (source.loadUserIR (irFile));
    moveEveryParameter (source);
    // cab is set after the user response is loaded, and the restore must keep this saved choice
    // rather than one derived from the response.
    setParameter (source, ParamID::cab, 1.0f); // a built-in cabinet chosen while the user response is held
    setParameter (source, ParamID::cabOn, 0.0f);
    const auto saved = saveState (source);

    KeltoProcessor restored;
    restoreState (restored, saved);
    // Normalised values are compared exactly and in published order, so any lost or reordered
    // parameter shows.
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (restored.currentPreset.load(), 4);
    EXPECT_TRUE (restored.hasUserIR());
    EXPECT_EQ (restored.getUserIRName(), "Studio Room");
    EXPECT_EQ (rawValue (restored, ParamID::cab), 1.0f) << "restoring keeps the saved cabinet choice";
    EXPECT_EQ (rawValue (restored, ParamID::cabOn), 0.0f) << "and the saved Cab On";

    // A restored instance saves what it restored.
    KeltoProcessor again;
    // A second hop, to show that what setStateInformation keeps is enough for getStateInformation
    // to write the parameters and the response again.
    restoreState (again, saveState (restored));
    EXPECT_EQ (parameterValues (again), parameterValues (source));
    EXPECT_TRUE (again.hasUserIR());
}

TEST (ProcessorState, AFreshInstanceReopensOnTheDefaultPreset)
{
    KeltoProcessor source;
    KeltoProcessor restored;
    // currentPreset starts at 7 so the restore has to overwrite it. A fresh source's blob must
    // give 0, and a blob without the preset property must give -1.
    restored.currentPreset = 7;
    restoreState (restored, saveState (source));
    EXPECT_EQ (restored.currentPreset.load(), 0);

    const auto withoutPreset = craftedState ([] (juce::ValueTree& tree) { tree.removeProperty (StateProperty::preset, nullptr); });
    restoreState (restored, withoutPreset);
    EXPECT_EQ (restored.currentPreset.load(), -1);
}

TEST (ProcessorState, SavingLeavesTheLiveTreeAlone)
{
    KeltoProcessor p;
    // A non-default preset gives saving something to write; the live tree's XML text must be
    // unchanged afterwards.
    p.currentPreset = 12;
    const auto before = p.apvts.state.createXml()->toString();
    saveState (p);
    EXPECT_EQ (p.apvts.state.createXml()->toString(), before);
}

TEST (ProcessorState, RestoringWithoutAUsableResponseClearsTheOldOne)
{
    TempFolder temp;
    const auto irFile = temp.writeWav ("Old.wav", { decayingNoise (1000) }, 48000.0);

    struct Case
    {
        const char* name;
        juce::String irPath; // empty: the state names none
    };
    const Case cases[] = {
        { "no irPath", {} },
        { "missing file", temp.file ("Gone.wav").getFullPathName() },
        { "Windows path", "C:\\Users\\guitar\\IRs\\V30 SM57.wav" },
        { "relative path", "IRs/V30.wav" },
        { "a folder", temp.folder.getFullPathName() },
        { "not audio", temp.file ("notes.txt").getFullPathName() },
    };
    // notes.txt is written after the cases name its path; it only has to exist by the time restore
    // runs.
    temp.file ("notes.txt").replaceWithText ("not an impulse response");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeltoProcessor p;
        ASSERT_TRUE (p.loadUserIR (irFile));
        const auto state = craftedState ([&c] (juce::ValueTree& tree) {
            // An empty irPath leaves the property out of the tree altogether, which is the "no
            // irPath" case.
            if (c.irPath.isNotEmpty())
                tree.setProperty (StateProperty::irPath, c.irPath, nullptr);
        });
        restoreState (p, state);
        EXPECT_FALSE (p.hasUserIR());
        // Every unusable path falls back to cabinet 0 with Cab On switched on.
        EXPECT_EQ (rawValue (p, ParamID::cab), 0.0f);
        EXPECT_EQ (rawValue (p, ParamID::cabOn), 1.0f);

        // A path that names nothing here is still carried on, for the computer that has the file.
        const auto resaved = saveState (p);
        const auto copy = juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
        ASSERT_NE (copy, nullptr);
        // The resaved blob must carry the path exactly as given, and an empty string when none was
        // named.
        EXPECT_EQ (copy->getStringAttribute ("irPath"), c.irPath);
    }
}

TEST (ProcessorState, ForeignOrDamagedBlobsChangeNothing)
{
    KeltoProcessor reference;
    moveEveryParameter (reference);
    reference.applyFactoryPreset (9);
    const auto good = saveState (reference);

    juce::MemoryBlock foreignRoot;
    {
        juce::XmlElement other ("OTHERPLUGIN");
        other.setAttribute ("gain", 3.0);
        juce::AudioProcessor::copyXmlToBinary (other, foreignRoot);
    }
    juce::MemoryBlock randomBytes (4096);
    std::mt19937 random (5);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) (random() & 0xff);

    std::vector<std::pair<const char*, juce::MemoryBlock>> blobs;
    blobs.emplace_back ("foreign root", foreignRoot);
    blobs.emplace_back ("random bytes", randomBytes);
    // Cuts at 1 byte, 8 bytes, half, and all but 16 bytes; each copy starts with the good blob's
    // bytes.
    for (const size_t cut : { (size_t) 1, (size_t) 8, good.getSize() / 2, good.getSize() - 16 })
        blobs.emplace_back ("truncated", juce::MemoryBlock (good.getData(), cut));

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        KeltoProcessor p;
        // Each instance is moved and set to preset 3 first, so even a partial restore would show
        // as a changed value or preset.
        moveEveryParameter (p);
        p.applyFactoryPreset (3);
        const auto before = parameterValues (p);
        restoreState (p, blob);
        EXPECT_EQ (parameterValues (p), before);
        EXPECT_EQ (p.currentPreset.load(), 3);
    }
}

TEST (ProcessorState, AValueThatIsNotANumberRestoresAsTheDefault)
{
    const auto state = craftedState ([] (juce::ValueTree& tree) {
        for (auto child : tree)
            if (child.getProperty ("id").toString() == ParamID::outGain || child.getProperty ("id").toString() == ParamID::gain)
                child.setProperty ("value", "nan", nullptr);
            else if (child.getProperty ("id").toString() == ParamID::bass)
                child.setProperty ("value", 7.5, nullptr);
    });

    auto p = makeProcessor();
    // outGain is moved to 6 first, so reading back its default of 0 can only come from the
    // restore; gain's expected 6.0 is likewise read as its default.
    setParameter (*p, ParamID::outGain, 6.0f);
    restoreState (*p, state);
    EXPECT_NEAR (rawValue (*p, ParamID::outGain), 0.0f, 1.0e-4f);
    EXPECT_EQ (rawValue (*p, ParamID::gain), 6.0f);
    EXPECT_EQ (rawValue (*p, ParamID::bass), 7.5f);

    // After the restore the chain must still play: output from samples 2048 on must be finite and
    // not silent.
    p->prepareToPlay (48000.0, 256);
    auto io = hostBuffer (*p, testSignal (2, 4096, 48000.0));
    render (*p, io, 256);
    EXPECT_TRUE (allFinite (io));
    EXPECT_GT (io.getMagnitude (0, 2048, 2048), 0.0f);
}
