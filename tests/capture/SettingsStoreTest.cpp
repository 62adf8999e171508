/*
 * Tests SettingsStore, which keeps a calibrate-input switch, an interface level in dBu and a last
 * folder in an XML properties file. It publishes the switch and the level to the
 * publishedCalibration atomics that the audio thread reads. Each case gets a fresh file under the
 * test program's own home; writeSettingsXml and otherProcess play a second program writing and
 * reading the same file. The cases cover defaults and limits on read, clamping and refusal of
 * non-finite levels, merging with another process's writes, publishing a level during a drag and
 * saving it afterwards, damaged or unwritable locations, the XDG_CONFIG_HOME default, and
 * concurrent use from two threads.
 */
#include "capture/SettingsStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using KeyValues = std::vector<std::pair<const char*, juce::String>>;

// A settings file of its own for each test, in the test program's temporary home.
juce::File freshSettingsFile()
{
    // getNonexistentChildFile picks a new numbered "case" folder on each call, so cases never see
    // each other's files. The settings file itself and its parent folder are not created here,
    // which lets the "missing file" case stay missing.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getChildFile ("settings-tests")
                            .getNonexistentChildFile ("case", {}, false);
    folder.createDirectory();
    return folder.getChildFile ("Corvantine Audio").getChildFile ("Captures.settings");
}

// Another process's view of the file: its own properties file over the same path.
std::unique_ptr<juce::PropertiesFile> otherProcess (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    // Zero makes each setValue save at once, so another process's writes are on disk before the
    // store looks.
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

// The file as another program would write it by hand: plain XML, replaced whole.
void writeSettingsXml (const juce::File& file, const KeyValues& keyValues)
{
    // A PROPERTIES root with one VALUE element per key, each carrying name and val attributes,
    // which is the layout the XML properties format reads. writeTo replaces the file whole.
    juce::XmlElement doc ("PROPERTIES");
    for (const auto& [key, value] : keyValues)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }
    // Needed because freshSettingsFile creates only the folder two levels up.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (doc.writeTo (file));
}

// Both values the audio thread would read.
std::pair<bool, float> published()
{
    // Reads the atomics themselves, not the store's accessors.
    return { publishedCalibration::calibrateInput.load(), publishedCalibration::interfaceDbu.load() };
}

// -99 dBu lies outside the -10 to 30 range any read can yield, so matching values after
// construction prove the store published them.
void scramblePublished()
{
    publishedCalibration::calibrateInput = true;
    publishedCalibration::interfaceDbu = -99.0f;
}

// Sets the variable, or unsets it when given nullptr, and restores the earlier value, or its
// absence, on destruction.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToSet, const char* value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    // Empty when the variable was unset before.
    std::optional<std::string> previous;
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

TEST (SettingsStore, ReadsTheFileWithDefaultsLimitsAndNonFiniteLevelsRefused)
{
    struct Case
    {
        const char* what;
        std::optional<KeyValues> file; // none: no file at all
        bool calibrate;
        double dbu;
        const char* folder;
    };
    // Defaults are: switch off, 12 dBu, empty folder. Levels are clamped to the range from -10 to
    // 30. Non-finite levels fall back to 12. Keys are case sensitive, so the case-differing keys
    // are ignored. Numbers that overflow the exponent are refused. An oversized integer still
    // switches calibration on, and its negative twin clamps the level to -10. A fraction does not
    // count as a switch, while spaces and a plus sign before the level are accepted.
    const Case cases[] = {
        { "missing file", std::nullopt, false, 12.0, "" },
        { "empty file", KeyValues {}, false, 12.0, "" },
        { "in range", KeyValues { { "calibrateInput", "1" }, { "interfaceDbu", "17.5" }, { "lastFolder", "/caps" } }, true, 17.5, "/caps" },
        { "above range", KeyValues { { "interfaceDbu", "45" } }, false, 30.0, "" },
        { "below range", KeyValues { { "interfaceDbu", "-20" } }, false, -10.0, "" },
        { "nan", KeyValues { { "interfaceDbu", "nan" } }, false, 12.0, "" },
        { "inf", KeyValues { { "interfaceDbu", "inf" } }, false, 12.0, "" },
        { "-inf", KeyValues { { "interfaceDbu", "-inf" } }, false, 12.0, "" },
        { "keys differ in case", KeyValues { { "CalibrateInput", "1" }, { "interfacedbu", "20" } }, false, 12.0, "" },
        // Numbers no conversion of the framework survives: refused or clamped.
        { "an exponent past int", KeyValues { { "calibrateInput", "1e4294967306" }, { "interfaceDbu", "1e4294967306" } }, false, 12.0, "" },
        { "a negative exponent past int", KeyValues { { "interfaceDbu", "-1e4294967306" } }, false, 12.0, "" },
        { "digits past int64", KeyValues { { "calibrateInput", "99999999999999999999999" }, { "interfaceDbu", "-99999999999999999999999" } }, true, -10.0, "" },
        { "a fraction is no switch", KeyValues { { "calibrateInput", "0.5" }, { "interfaceDbu", "  +7.25" } }, false, 7.25, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = freshSettingsFile();
        if (c.file)
            writeSettingsXml (file, *c.file);

        // Scrambled before construction, so equal values afterwards show that construction
        // published them.
        scramblePublished();
        SettingsStore store (file);
        EXPECT_EQ (store.calibrateInput(), c.calibrate);
        EXPECT_EQ (store.interfaceDbu(), c.dbu);
        EXPECT_EQ (store.lastFolder(), c.folder);
        EXPECT_EQ (published(), std::make_pair (c.calibrate, (float) c.dbu)) << "published as soon as it is read";

        // Reading never writes: a missing file is created by the first change only.
        store.reloadIfChanged();
        // The file exists exactly when the case wrote one.
        EXPECT_EQ (file.existsAsFile(), c.file.has_value());
    }
}

// The first change writes all three keys: the switch just set, the level at its 12 dBu default,
// and the folder even while it is empty.
TEST (SettingsStore, TheFirstChangeCreatesTheFileWithEveryKey)
{
    const auto file = freshSettingsFile();
    SettingsStore store (file);
    store.setCalibrateInput (true);

    ASSERT_TRUE (file.existsAsFile());
    const auto other = otherProcess (file);
    EXPECT_TRUE (other->getBoolValue ("calibrateInput"));
    EXPECT_EQ (other->getDoubleValue ("interfaceDbu"), 12.0);
    EXPECT_TRUE (other->containsKey ("lastFolder"));
    EXPECT_EQ (published(), std::make_pair (true, 12.0f));
}

TEST (SettingsStore, LevelSettersClampRefuseNonFiniteValuesAndPublish)
{
    using Setter = std::function<void (SettingsStore&, double)>;
    // Setting directly and publishing then saving must store, publish and write the same value.
    const std::pair<const char*, Setter> setters[] = {
        { "set", [] (SettingsStore& s, double v) { s.setInterfaceDbu (v); } },
        { "publish then save", [] (SettingsStore& s, double v) { s.publishInterfaceDbu (v); s.saveInterfaceDbu(); } },
    };
    struct Case
    {
        double value, stored;
    };
    // Out-of-range values clamp to -10 or 30. Non-finite values are refused and leave the 20 set
    // beforehand.
    const Case cases[] = {
        { -20.0, -10.0 }, { 45.0, 30.0 }, { 17.5, 17.5 }, { -10.0, -10.0 }, { 30.0, 30.0 },
        { notANumber, 20.0 }, { infinity, 20.0 }, { -infinity, 20.0 },
    };
    for (const auto& [name, setter] : setters)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << name << " " << c.value);
            const auto file = freshSettingsFile();
            SettingsStore store (file);
            // Starting at 20, not the default 12, shows that a refused value keeps the previous
            // level.
            store.setInterfaceDbu (20.0);

            setter (store, c.value);
            EXPECT_EQ (store.interfaceDbu(), c.stored);
            EXPECT_EQ (published().second, (float) c.stored);
            EXPECT_EQ (otherProcess (file)->getDoubleValue ("interfaceDbu"), c.stored);
        }
}

TEST (SettingsStore, AKeyAnotherProcessWroteBetweenTwoWritesSurvives)
{
    // Each setter follows another process's write that lands right after this
    // store's own (within the same second, as a fast double click would).
    struct Case
    {
        const char* what;
        std::function<void (SettingsStore&)> change;
        bool calibrate;
        double dbu;
        const char* folder;
    };
    const Case cases[] = {
        { "calibrate", [] (SettingsStore& s) { s.setCalibrateInput (true); }, true, 5.0, "/other" },
        { "level", [] (SettingsStore& s) { s.setInterfaceDbu (20.0); }, false, 20.0, "/other" },
        { "level dragged", [] (SettingsStore& s) { s.publishInterfaceDbu (20.0); s.saveInterfaceDbu(); }, false, 20.0, "/other" },
        { "folder", [] (SettingsStore& s) { s.setLastFolder ("/mine"); }, false, 5.0, "/mine" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = freshSettingsFile();
        SettingsStore store (file);
        // The store writes first, so its next change follows a write it did not make.
        store.setLastFolder ("/first");

        {
            // The other process's properties file saves each value at once and is destroyed at the
            // end of the block.
            const auto other = otherProcess (file);
            other->setValue ("otherPluginKey", "kept");
            other->setValue ("interfaceDbu", 5.0);
            other->setValue ("lastFolder", "/other");
        }

        // The change must merge with the disk: keys this store did not touch keep the other
        // process's values. For "calibrate" that is 5 dBu and /other next to the switch turned on,
        // and otherPluginKey survives in every case.
        c.change (store);
        EXPECT_EQ (store.calibrateInput(), c.calibrate);
        EXPECT_EQ (store.interfaceDbu(), c.dbu);
        EXPECT_EQ (store.lastFolder(), c.folder);

        const auto onDisk = otherProcess (file);
        EXPECT_EQ (onDisk->getValue ("otherPluginKey"), "kept");
        EXPECT_EQ (onDisk->getBoolValue ("calibrateInput"), c.calibrate);
        EXPECT_EQ (onDisk->getDoubleValue ("interfaceDbu"), c.dbu);
        EXPECT_EQ (onDisk->getValue ("lastFolder"), c.folder);
    }
}

TEST (SettingsStore, AChangeOnDiskReachesTheAtomicsAtTheNextReload)
{
    const auto file = freshSettingsFile();
    SettingsStore store (file);
    // With no file, construction publishes the defaults.
    ASSERT_EQ (published(), std::make_pair (false, 12.0f));

    struct Step
    {
        KeyValues written;
        bool calibrate;
        float dbu;
        const char* folder;
    };
    const Step steps[] = {
        { { { "calibrateInput", "1" }, { "interfaceDbu", "20" }, { "lastFolder", "/x" } }, true, 20.0f, "/x" },
        { { { "calibrateInput", "0" }, { "interfaceDbu", "20" }, { "lastFolder", "/x" } }, false, 20.0f, "/x" },
        { { { "calibrateInput", "0" }, { "interfaceDbu", "nan" }, { "lastFolder", "/x" } }, false, 12.0f, "/x" },
        { { { "calibrateInput", "1" }, { "interfaceDbu", "99" }, { "lastFolder", "/y" } }, true, 30.0f, "/y" },
    };
    for (const auto& step : steps)
    {
        // This store writes, then the other process writes straight after it.
        store.setInterfaceDbu (25.0);
        const auto before = published();
        writeSettingsXml (file, step.written);
        EXPECT_EQ (published(), before) << "nothing moves before the reload";

        // A non-finite level on disk restores the default 12 rather than keeping 20, and 99 clamps
        // to 30.
        store.reloadIfChanged();
        EXPECT_EQ (published(), std::make_pair (step.calibrate, step.dbu));
        EXPECT_EQ (store.calibrateInput(), step.calibrate);
        EXPECT_EQ ((float) store.interfaceDbu(), step.dbu);
        EXPECT_EQ (store.lastFolder(), step.folder);
    }
}

TEST (SettingsStore, APublishedLevelIsHeardAtOnceAndWrittenOnlyWhenSaved)
{
    const auto file = freshSettingsFile();
    SettingsStore store (file);
    store.setInterfaceDbu (12.0);
    const auto savedText = file.loadFileAsString();

    // A drag: every step reaches the audio thread, none touches the file.
    for (const double dbu : { 13.0, 14.5, 45.0, 20.0, notANumber })
        store.publishInterfaceDbu (dbu);
    EXPECT_EQ (store.interfaceDbu(), 20.0);
    EXPECT_EQ (published().second, 20.0f);
    EXPECT_EQ (file.loadFileAsString(), savedText);

    // Another process switches calibration on meanwhile: that arrives, while
    // the level being dragged stays.
    {
        const auto other = otherProcess (file);
        other->setValue ("calibrateInput", true);
        other->setValue ("interfaceDbu", 5.0);
    }
    // The reload takes the switch from disk but keeps the published, unsaved level 20 over the 5
    // on disk.
    store.reloadIfChanged();
    EXPECT_EQ (published(), std::make_pair (true, 20.0f));
    EXPECT_EQ (store.interfaceDbu(), 20.0);

    // The end of the drag writes the level once, keeping the other change.
    store.saveInterfaceDbu();
    EXPECT_EQ (otherProcess (file)->getDoubleValue ("interfaceDbu"), 20.0);
    EXPECT_TRUE (otherProcess (file)->getBoolValue ("calibrateInput"));

    // Saved, the level is the file's again: a later change on disk replaces it,
    // and a save with nothing published leaves that change alone.
    writeSettingsXml (file, { { "calibrateInput", "1" }, { "interfaceDbu", "7" } });
    store.reloadIfChanged();
    EXPECT_EQ (published(), std::make_pair (true, 7.0f));
    // An unchanged file identifier shows the file was not rewritten.
    const auto identity = file.getFileIdentifier();
    store.saveInterfaceDbu();
    EXPECT_EQ (file.getFileIdentifier(), identity) << "nothing was written";
    EXPECT_EQ (otherProcess (file)->getDoubleValue ("interfaceDbu"), 7.0);
}

TEST (SettingsStore, ChooserOpensInTheLastFolderWhileItExistsElseInDocuments)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto file = freshSettingsFile();
    // The captures folder sits beside the settings folder inside this case's own folder.
    const auto captures = file.getParentDirectory().getParentDirectory().getChildFile ("captures");
    ASSERT_TRUE (captures.createDirectory());
    const auto aCapture = captures.getChildFile ("a.nam");
    ASSERT_TRUE (aCapture.replaceWithText ("{}"));
    // Created and then deleted, so the path surely does not exist.
    const auto deleted = captures.getChildFile ("deleted");
    ASSERT_TRUE (deleted.createDirectory());
    ASSERT_TRUE (deleted.deleteRecursively());

    struct Case
    {
        const char* what;
        juce::String lastFolder;
        juce::File expected;
    };
    // Only an existing absolute folder is used. A deleted folder, an empty value, a file or a
    // relative path all fall back to Documents.
    const Case cases[] = {
        { "existing folder", captures.getFullPathName(), captures },
        { "deleted folder", deleted.getFullPathName(), documents },
        { "no folder yet", {}, documents },
        { "a file, not a folder", aCapture.getFullPathName(), documents },
        { "relative path", "captures/amps", documents },
    };
    SettingsStore store (file);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        store.setLastFolder (c.lastFolder);
        EXPECT_EQ (store.chooserFolder().getFullPathName(), c.expected.getFullPathName());
        EXPECT_EQ (store.lastFolder(), c.lastFolder) << "the folder is kept as given";
    }
}

TEST (SettingsStore, UnreadableOrUnwritableFilesLeaveWorkingSettingsInMemory)
{
    struct Case
    {
        const char* what;
        std::function<juce::File()> makeLocation;
        bool writable;
    };
    // "another document" has a root other than PROPERTIES, so its level of 20 must not be read. "a
    // folder" puts a directory at the file's path. "inside a file" makes the parent a regular
    // file. "nowhere" is a default-constructed File.
    const Case cases[] = {
        { "not XML", [] { auto f = freshSettingsFile(); f.getParentDirectory().createDirectory(); f.replaceWithText ("\x01\x02 not xml <"); return f; }, true },
        { "another document", [] { auto f = freshSettingsFile(); f.getParentDirectory().createDirectory(); f.replaceWithText ("<OTHER><VALUE name=\"interfaceDbu\" val=\"20\"/></OTHER>"); return f; }, true },
        { "a folder", [] { auto f = freshSettingsFile(); f.createDirectory(); return f; }, false },
        { "inside a file", [] { auto f = freshSettingsFile(); f.getParentDirectory().getParentDirectory().getChildFile ("Corvantine Audio").replaceWithText ("x"); return f; }, false },
        { "nowhere", [] { return juce::File(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto location = c.makeLocation();
        SettingsStore store (location);
        EXPECT_EQ (store.interfaceDbu(), 12.0);
        EXPECT_FALSE (store.calibrateInput());

        store.setCalibrateInput (true);
        store.setInterfaceDbu (18.0);
        store.publishInterfaceDbu (19.0);
        store.saveInterfaceDbu();
        store.setLastFolder ("/somewhere");
        store.reloadIfChanged();
        // /somewhere does not exist, so the chooser falls back to Documents.
        EXPECT_EQ (store.chooserFolder().getFullPathName(),
                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getFullPathName());

        // The last published level, 19, wins over the 18 set before it, and saving keeps it.
        EXPECT_EQ (published(), std::make_pair (true, 19.0f));
        EXPECT_EQ (store.lastFolder(), "/somewhere");
        if (c.writable)
        {
            // The damaged file was replaced by a good one.
            const auto onDisk = otherProcess (location);
            EXPECT_EQ (onDisk->getDoubleValue ("interfaceDbu"), 19.0);
            EXPECT_EQ (onDisk->getValue ("lastFolder"), "/somewhere");
        }
    }
}

TEST (SettingsStore, TheUsersFileLivesInTheConfigurationFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto underHomeConfig = home.getChildFile (".config/Corvantine Audio/Captures.settings");
    struct Case
    {
        const char* configHome;
        juce::File expected;
    };
    // An absolute XDG_CONFIG_HOME is used as given. An unset, empty or relative one falls back to
    // .config under the home folder.
    const Case cases[] = {
        { "/elsewhere/cfg", juce::File ("/elsewhere/cfg/Corvantine Audio/Captures.settings") },
        { nullptr, underHomeConfig },
        { "", underHomeConfig },
        { "relative/cfg", underHomeConfig },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.configHome == nullptr ? "unset" : c.configHome);
        // Restored at the end of each iteration.
        const ScopedEnvironmentVariable configHome ("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ (SettingsStore::defaultFile().getFullPathName(), c.expected.getFullPathName());
    }
}

TEST (SettingsStore, TestProgramsNeverTouchTheUsersSettings)
{
    // Every test program starts with a home folder and a configuration folder
    // of its own, fresh, under the temporary folder.
    const auto temp = juce::File (juce::String (std::filesystem::temp_directory_path().string()));
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The test home is a fresh folder named with this prefix directly inside the temporary folder.
    EXPECT_TRUE (home.getFileName().startsWith ("sumira-test-home-")) << home.getFullPathName();
    EXPECT_EQ (home.getParentDirectory().getFullPathName(), temp.getFullPathName());
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}), home.getChildFile (".config").getFullPathName());
    EXPECT_TRUE (SettingsStore::defaultFile().isAChildOf (home)) << SettingsStore::defaultFile().getFullPathName();
}

TEST (SettingsStore, TheMessageThreadAndAHostThreadShareOneStore)
{
    const auto file = freshSettingsFile();
    SettingsStore store (file);
    constexpr int rounds = 100;

    // A host's thread records capture folders and toggles calibration while the
    // message thread drags the level, saves it, re-reads and queries.
    std::thread host ([&] {
        for (int i = 0; i < rounds; ++i)
        {
            store.setLastFolder ("/folder" + juce::String (i));
            store.setCalibrateInput (i % 2 == 1);
        }
    });
    for (int i = 0; i < rounds; ++i)
    {
        store.publishInterfaceDbu (i % 40 - 10.0);
        if (i % 10 == 9)
            store.saveInterfaceDbu();
        store.reloadIfChanged();
        EXPECT_EQ (store.interfaceDbu(), i % 40 - 10.0);
        (void) store.chooserFolder();
        (void) store.lastFolder();
    }
    host.join();

    // Each writer's last value is the one on disk.
    const auto onDisk = otherProcess (file);
    EXPECT_EQ (onDisk->getValue ("lastFolder"), "/folder" + juce::String (rounds - 1));
    // The last round, i = 99, is odd, so calibration is on.
    EXPECT_TRUE (onDisk->getBoolValue ("calibrateInput"));
    // The last level is 99 % 40 - 10 = 9, and round 99 (99 % 10 == 9) saved it.
    EXPECT_EQ (onDisk->getDoubleValue ("interfaceDbu"), (rounds - 1) % 40 - 10.0);
    EXPECT_EQ (published(), std::make_pair (true, (float) ((rounds - 1) % 40 - 10.0)));
}
