#include "../ProcessorTestSupport.h"
#include "support/SavedState.h"
#include "support/WavFixture.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/state/StateProperties.h"

#include <random>

using namespace testsupport;

namespace
{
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
    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.05f, 0.95f);
    for (auto* parameter : p.getParameters())
    {
        // A switch flips; everything else goes to a value of its own.
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        parameter->setValueNotifyingHost (isSwitch ? 1.0f - parameter->getDefaultValue() : unit (random));
    }
}

// A state blob written by hand: the tree of a fresh instance with changes applied.
juce::MemoryBlock craftedState (const std::function<void (juce::ValueTree&)>& change)
{
    KeltoProcessor source;
    auto tree = source.apvts.copyState();
    change (tree);
    juce::MemoryBlock block;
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
    setParameter (source, ParamID::cab, 1.0f); // a built-in cabinet chosen while the user response is held
    setParameter (source, ParamID::cabOn, 0.0f);
    const auto saved = savedState (source);

    KeltoProcessor restored;
    restoreState (restored, saved);
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    EXPECT_EQ (restored.currentPreset.load(), 4);
    EXPECT_TRUE (restored.hasUserIR());
    EXPECT_EQ (restored.getUserIRName(), "Studio Room");
    EXPECT_EQ (rawValue (restored, ParamID::cab), 1.0f) << "restoring keeps the saved cabinet choice";
    EXPECT_EQ (rawValue (restored, ParamID::cabOn), 0.0f) << "and the saved Cab On";

    // A restored instance saves what it restored.
    KeltoProcessor again;
    restoreState (again, savedState (restored));
    EXPECT_EQ (parameterValues (again), parameterValues (source));
    EXPECT_TRUE (again.hasUserIR());
}

// "preset" names a preset that was chosen: a fresh instance shows Default but
// has chosen nothing, so its project reopens on no preset rather than claiming
// Default over settings moved since.
TEST (ProcessorState, APresetIsSavedOnlyOnceAppliedOrRestored)
{
    const auto savedPreset = [] (KeltoProcessor& p) {
        const auto block = savedState (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return xml != nullptr && xml->hasAttribute ("preset") ? xml->getIntAttribute ("preset") : -1;
    };

    KeltoProcessor source;
    EXPECT_EQ (source.currentPreset.load(), 0) << "a fresh instance shows Default";
    EXPECT_EQ (savedPreset (source), -1);

    KeltoProcessor restored;
    restored.applyFactoryPreset (7);
    restoreState (restored, savedState (source));
    EXPECT_EQ (restored.currentPreset.load(), -1);
    EXPECT_EQ (savedPreset (restored), -1);

    source.applyFactoryPreset (0);
    EXPECT_EQ (savedPreset (source), 0);
    restoreState (restored, savedState (source));
    EXPECT_EQ (restored.currentPreset.load(), 0);
    EXPECT_EQ (savedPreset (restored), 0) << "a restored preset is saved again";
}

TEST (ProcessorState, SavingLeavesTheLiveTreeAlone)
{
    KeltoProcessor p;
    p.currentPreset = 12;
    const auto before = p.apvts.state.createXml()->toString();
    savedState (p);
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
    temp.file ("notes.txt").replaceWithText ("not an impulse response");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeltoProcessor p;
        ASSERT_TRUE (p.loadUserIR (irFile));
        const auto state = craftedState ([&c] (juce::ValueTree& tree) {
            if (c.irPath.isNotEmpty())
                tree.setProperty (StateProperty::irPath, c.irPath, nullptr);
        });
        restoreState (p, state);
        EXPECT_FALSE (p.hasUserIR());
        EXPECT_EQ (rawValue (p, ParamID::cab), 0.0f);
        EXPECT_EQ (rawValue (p, ParamID::cabOn), 1.0f);

        // A path that names nothing here is still carried on, for the computer that has the file.
        const auto resaved = savedState (p);
        const auto copy = juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->getStringAttribute ("irPath"), c.irPath);
    }
}

// A blob in the binary XML form, written byte by byte: "VC2!", the declared
// text length, then the text as given (its terminating zero included or not).
juce::MemoryBlock binaryXml (juce::uint32 declaredLength, const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) declaredLength);
    out.write (text.data(), text.size());
    out.flush();
    return block;
}

std::string xmlText (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

TEST (ProcessorState, ForeignOrDamagedBlobsChangeNothing)
{
    KeltoProcessor reference;
    moveEveryParameter (reference);
    reference.applyFactoryPreset (9);
    const auto good = savedState (reference);
    const auto text = xmlText (good);
    const auto length = (juce::uint32) text.size();
    ASSERT_EQ (binaryXml (length, text + '\0'), good) << "the form written by hand is the one the plug-in writes";

    // The same text with an invalid UTF-8 sequence inside a parameter's value.
    auto badAttribute = text;
    const auto valueStart = badAttribute.find ("value=\"");
    ASSERT_NE (valueStart, std::string::npos);
    badAttribute.insert (valueStart + 7, "\xC3\x28\xF9");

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
    for (const size_t cut : { (size_t) 1, (size_t) 8, good.getSize() / 2, good.getSize() - 16 })
        blobs.emplace_back ("truncated", juce::MemoryBlock (good.getData(), cut));
    // A UTF-8 lead byte with nothing after it made the parser read past the heap buffer.
    blobs.emplace_back ("lead byte at the end", binaryXml (3, "<T\xF9"));
    blobs.emplace_back ("declared length beyond the blob", binaryXml (length + 2, text + '\0'));
    blobs.emplace_back ("declared length far beyond the blob", binaryXml (0xffffffffu, text + '\0'));
    blobs.emplace_back ("declared length short of the text", binaryXml (length / 2, text + '\0'));
    blobs.emplace_back ("declared length 0", binaryXml (0, text + '\0'));
    blobs.emplace_back ("zero byte inside the text", binaryXml (length + 8, text + std::string ("\0<a/>  \0", 9)));
    blobs.emplace_back ("invalid UTF-8 in an attribute value", binaryXml ((juce::uint32) badAttribute.size(), badAttribute + '\0'));
    // Forms JUCE's own check lets through, though its decoding miscounts them.
    for (const auto& [name, bytes] : { std::pair<const char*, const char*> { "an overlong form in an attribute value", "\xC0\xAF" },
                                       { "an overlong zero in an attribute value", "\xC0\x80" },
                                       { "a surrogate in an attribute value", "\xED\xA0\x80" } })
    {
        auto withForm = text;
        withForm.insert (valueStart + 7, bytes);
        blobs.emplace_back (name, binaryXml ((juce::uint32) withForm.size(), withForm + '\0'));
    }
    // Each level of nesting is a level of recursion in the parser: 100000 overflowed the stack.
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "<a x=\"/>\">";
    ASSERT_TRUE (text.ends_with ("</KELTO>"));
    const auto nested = text.substr (0, text.size() - 8) + deep + "</KELTO>";
    blobs.emplace_back ("elements nested 100000 deep", binaryXml ((juce::uint32) nested.size(), nested + '\0'));
    const auto declared = "<!DOCTYPE KELTO [<!ENTITY a \"&a;\">]>" + text;
    blobs.emplace_back ("a document type", binaryXml ((juce::uint32) declared.size(), declared + '\0'));
    // A repeated attribute was kept twice and saved back differently.
    auto repeated = text;
    repeated.insert (repeated.find ("value=\""), "value=\"7.0\" ");
    blobs.emplace_back ("an attribute repeated", binaryXml ((juce::uint32) repeated.size(), repeated + '\0'));
    // Text after a processing instruction inside an element sent the parser
    // round for ever, also where the parser resumed after a broken attribute.
    auto afterBrokenAttribute = text;
    afterBrokenAttribute.insert (afterBrokenAttribute.rfind ("<PARAM"), "<PARAM id=\"x\" value=y\" <?x?>\"1\"/>");
    blobs.emplace_back ("a processing instruction after a broken attribute",
                        binaryXml ((juce::uint32) afterBrokenAttribute.size(), afterBrokenAttribute + '\0'));
    const auto instruction = text.substr (0, text.size() - 8) + "<?x?>=</KELTO>";
    blobs.emplace_back ("a processing instruction inside an element", binaryXml ((juce::uint32) instruction.size(), instruction + '\0'));

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        KeltoProcessor p;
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
    // Saved texts as a damaged or hand-edited project may hold them. Exponents
    // beyond any double overflowed an int inside JUCE's own conversion.
    struct Case
    {
        juce::String id;
        const char* saved;
        float restored;
    };
    const Case cases[] = {
        { ParamID::outGain, "nan", 0.0f },
        { ParamID::gain, "nan", 6.0f },
        { ParamID::inGain, "1e3089998090", 0.0f },
        { ParamID::boostLevel, "-1e3089998090", 6.0f },
        { ParamID::gateThresh, "1e-3089998090", -62.0f },
        { ParamID::delayMix, "inf", 25.0f },
        { ParamID::bass, "7.5", 7.5f },
        { ParamID::mid, " +2.25e0 dB", 2.25f },
        { ParamID::treble, "not a number", 0.0f },
        { ParamID::presence, "1e300", 10.0f },
    };
    const auto state = craftedState ([&cases] (juce::ValueTree& tree) {
        tree.setProperty (StateProperty::preset, "-99999999999999999999", nullptr);
        for (auto child : tree)
            for (const auto& c : cases)
                if (child.getProperty ("id").toString() == c.id)
                    child.setProperty ("value", c.saved, nullptr);
    });

    auto p = makeProcessor();
    for (const auto& c : cases)
        setParameter (*p, c.id, 1.0f);
    restoreState (*p, state);
    for (const auto& c : cases)
        EXPECT_NEAR (rawValue (*p, c.id), c.restored, 1.0e-4f) << c.id << " saved as \"" << c.saved << "\"";
    EXPECT_EQ (p->currentPreset.load(), -1) << "a preset index beyond int is none";

    p->prepareToPlay (48000.0, 256);
    auto io = hostBuffer (*p, testSignal (2, 4096, 48000.0));
    render (*p, io, 256);
    EXPECT_TRUE (allFinite (io));
    EXPECT_GT (io.getMagnitude (0, 2048, 2048), 0.0f);
}

TEST (ProcessorState, ARestoredStateSavesTheSameBytesAgain)
{
    // Whatever order a saved state lists its properties in, the instance
    // writes its own in one order: saving, restoring and saving again gives
    // the same bytes, so a host sees no change where there is none.
    TempFolder temp;
    const auto irPath = temp.writeWav ("Room.wav", { decayingNoise (500) }, 48000.0).getFullPathName();
    const auto gone = temp.file ("Gone.nam").getFullPathName();

    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> change;
    };
    const Case cases[] = {
        { "missing capture after the preset", [&] (juce::ValueTree& t) {
              t.setProperty ("namPath", gone, nullptr);
              t.setProperty ("namName", "Gone", nullptr);
          } },
        { "missing capture before the preset", [&] (juce::ValueTree& t) {
              t.removeProperty (StateProperty::preset, nullptr);
              t.setProperty ("namName", "Gone", nullptr);
              t.setProperty ("namPath", gone, nullptr);
              t.setProperty (StateProperty::preset, 14, nullptr);
          } },
        { "response and capture in reverse order", [&] (juce::ValueTree& t) {
              t.removeProperty (StateProperty::preset, nullptr);
              t.setProperty ("namPath", gone, nullptr);
              t.setProperty (StateProperty::irPath, irPath, nullptr);
              t.setProperty (StateProperty::preset, 3, nullptr);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeltoProcessor p;
        restoreState (p, craftedState (c.change));
        const auto saved = savedState (p);
        restoreState (p, saved);
        const auto again = savedState (p);
        EXPECT_EQ (saved, again) << juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())->toString()
                                 << "\nsaved again:\n"
                                 << juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize())->toString();
    }
}

// What a host reads back from a switch or a choice is the setting the
// plug-in plays, whatever raw value the host or an automation lane sent.
TEST (ProcessorState, SwitchesAndChoicesReportExactlyTheirSetting)
{
    KeltoProcessor p;
    for (auto* parameter : p.getParameters())
    {
        const int steps = parameter->getNumSteps();
        if (! parameter->isDiscrete() || steps > 10)
            continue;
        SCOPED_TRACE (parameter->getName (64).toStdString());
        for (const float raw : { 0.0f, 0.2f, 0.49f, 0.5f, 0.505882f, 0.77f, 1.0f })
        {
            parameter->setValueNotifyingHost (raw);
            // A switch is on from one half up; a choice takes the nearest index.
            const float expected = steps == 2 ? (raw >= 0.5f ? 1.0f : 0.0f)
                                              : (float) juce::roundToInt (raw * (float) (steps - 1)) / (float) (steps - 1);
            EXPECT_EQ (parameter->getValue(), expected) << raw;
        }
    }
}

// The parameter tree leaves a parameter alone when the saved value equals
// the one it last heard of; a parameter set where the tree did not hear it
// must still come back as saved.
TEST (ProcessorState, ARestoreSetsEveryParameterFromTheState)
{
    KeltoProcessor p;
    moveEveryParameter (p);
    const auto saved = savedState (p);
    const auto expected = parameterValues (p);

    for (auto* parameter : p.getParameters())
        parameter->setValue (1.0f - parameter->getValue()); // the tree hears nothing
    restoreState (p, saved);
    EXPECT_EQ (parameterValues (p), expected);
}
