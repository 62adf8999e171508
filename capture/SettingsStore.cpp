#include "capture/SettingsStore.h"

#include "capture/Guarded.h"
#include "capture/UntrustedText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* calibrateInputKey = "calibrateInput";
constexpr const char* interfaceDbuKey = "interfaceDbu";
constexpr const char* lastFolderKey = "lastFolder";

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Captures";
    options.filenameSuffix = ".settings";
    options.folderName = "Corvantine Audio";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0; // every change is written at once
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

double clampInterfaceDbu (double dbu)
{
    return std::clamp (dbu, SettingsStore::minInterfaceDbu, SettingsStore::maxInterfaceDbu);
}
} // namespace

SettingsStore& SettingsStore::instance()
{
    static SettingsStore store { defaultFile() };
    return store;
}

SettingsStore::SettingsStore (const juce::File& settingsFile)
    : location (settingsFile)
{
    // Opened here rather than on the first call so that the file object's own
    // bookkeeping outlives it at process exit.
    const juce::ScopedLock sl (lock);
    guarded ([this] { ensureOpen(); });
}

SettingsStore::~SettingsStore() = default;

juce::File SettingsStore::defaultFile()
{
    const auto options = fileOptions();
#if JUCE_LINUX || JUCE_BSD
    // The framework would put the folder straight into the home folder; the
    // per-user configuration folder is where it belongs.
    juce::File base;
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (configHome.startsWithChar ('/'))
    {
        base = juce::File (configHome);
    }
    else
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        if (home == juce::File())
            return {};
        base = home.getChildFile (".config");
    }

    return base.getChildFile (options.folderName).getChildFile (options.applicationName + options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

void SettingsStore::reloadIfChanged() noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this] {
        ensureOpen();
        reloadIfChangedLocked();
    });
}

bool SettingsStore::calibrateInput() noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this] { ensureOpen(); });
    return values.calibrateInput;
}

double SettingsStore::interfaceDbu() noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this] { ensureOpen(); });
    return values.interfaceDbu;
}

juce::String SettingsStore::lastFolder() noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this] { ensureOpen(); });
    return values.lastFolder;
}

juce::File SettingsStore::chooserFolder() noexcept
{
    const juce::ScopedLock sl (lock);
    juce::File folder;
    guarded ([this, &folder] {
        ensureOpen();
        // The file may hold anything: only an absolute path to an existing folder counts.
        if (juce::File::isAbsolutePath (values.lastFolder))
            if (const juce::File last (values.lastFolder); last.isDirectory())
                folder = last;

        if (folder == juce::File())
            folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    });
    return folder;
}

void SettingsStore::changeAndSave (const std::function<void (Values&)>& change) noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this, &change] {
        ensureOpen();
        reloadIfChangedLocked();
        change (values);
        save();
    });
}

void SettingsStore::setCalibrateInput (bool on) noexcept
{
    changeAndSave ([on] (Values& v) { v.calibrateInput = on; });
}

void SettingsStore::setInterfaceDbu (double dbu) noexcept
{
    if (! std::isfinite (dbu))
        return;

    changeAndSave ([dbu] (Values& v) { v.interfaceDbu = clampInterfaceDbu (dbu); });
}

void SettingsStore::setLastFolder (const juce::String& folder) noexcept
{
    changeAndSave ([&folder] (Values& v) { v.lastFolder = folder; });
}

void SettingsStore::publishInterfaceDbu (double dbu) noexcept
{
    if (! std::isfinite (dbu))
        return;

    const juce::ScopedLock sl (lock);
    guarded ([this, dbu] {
        ensureOpen();
        values.interfaceDbu = clampInterfaceDbu (dbu);
        interfaceDbuUnsaved = true;
        publish();
    });
}

void SettingsStore::saveInterfaceDbu() noexcept
{
    const juce::ScopedLock sl (lock);
    guarded ([this] {
        ensureOpen();
        if (! interfaceDbuUnsaved)
            return;

        reloadIfChangedLocked(); // keeps the unsaved level
        save();
    });
}

SettingsStore::FileStamp SettingsStore::stampOf (const juce::File& f)
{
    if (! f.exists())
        return {};

    return { f.getLastModificationTime().toMilliseconds(), f.getSize(), f.getFileIdentifier() };
}

juce::PropertiesFile& SettingsStore::ensureOpen()
{
    if (file == nullptr)
    {
        file = std::make_unique<juce::PropertiesFile> (location, fileOptions());
        load();
    }
    return *file;
}

void SettingsStore::load()
{
    // The file is anyone's to edit: its numbers are read with the parser that
    // cannot overflow (the framework's own conversions overflow an int on long
    // digits or exponents). A switch is on when its value is a whole number
    // other than 0, as the framework writes it.
    const auto number = [this] (const char* key, double absent) {
        return file->containsKey (key) ? olnam::numberFromValue (file->getValue (key)) : absent;
    };
    values.calibrateInput = std::abs (number (calibrateInputKey, 0.0)) >= 1.0;

    // A level being dragged wins over the file until it is saved.
    if (! interfaceDbuUnsaved)
    {
        // A level that is not a finite number ("nan", "inf", "1e999") counts as absent.
        const double dbu = number (interfaceDbuKey, defaultInterfaceDbu);
        values.interfaceDbu = std::isfinite (dbu) ? clampInterfaceDbu (dbu) : defaultInterfaceDbu;
    }

    values.lastFolder = file->getValue (lastFolderKey);
    fileStamp = stampOf (location);
    publish();
}

void SettingsStore::save()
{
    publish();

    // Each changed key is written at once (the file saves on every change);
    // saveIfNeeded retries a write that failed before.
    file->setValue (calibrateInputKey, values.calibrateInput);
    file->setValue (interfaceDbuKey, values.interfaceDbu);
    file->setValue (lastFolderKey, values.lastFolder);
    file->saveIfNeeded();

    interfaceDbuUnsaved = false;
    // Recording our own write keeps this store from re-reading it.
    fileStamp = stampOf (location);
}

void SettingsStore::reloadIfChangedLocked()
{
    if (stampOf (location) == fileStamp)
        return;

    file->reload();
    load();
}

void SettingsStore::publish() const noexcept
{
    publishedCalibration::calibrateInput.store (values.calibrateInput);
    publishedCalibration::interfaceDbu.store ((float) values.interfaceDbu);
}
