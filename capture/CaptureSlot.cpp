#include "capture/CaptureSlot.h"

#include "capture/CaptureData.h"
#include "capture/CaptureFiles.h"
#include "capture/CapturePlayer.h"
#include "capture/CaptureReader.h"
#include "capture/Guarded.h"
#include "capture/SettingsStore.h"
#include "capture/UntrustedText.h"

#include <cmath>

namespace
{
const char* const missingCaptureMessage = "Couldn't find this capture on this computer. Load it again.";
const char* const unreadableSavedCapture = "The saved capture couldn't be read: ";

// The name shown for a capture a restored state names but that plays nothing
// here: its saved name, or its file's name.
juce::String nameOfUnplayable (const juce::String& name, const juce::String& path)
{
    return name.isNotEmpty() ? name : olnam::fileNameWithoutExtension (path);
}

// A capture built for a rate this far from the host's is rebuilt rather than played.
bool isOtherRate (double builtFor, double hostRate)
{
    return std::abs (builtFor - hostRate) > 1.0;
}
} // namespace

CaptureSlot::CaptureSlot (CapturePlayer& playerToFeed, juce::String prefix, olnam::Loader::ReadFunction readForLoader)
    : player (playerToFeed), statePrefix (std::move (prefix)), loader (std::move (readForLoader))
{
    // Also opens the settings file for the first processor of the process.
    SettingsStore::instance().reloadIfChanged();
}

CaptureSlot::~CaptureSlot() = default;

//==============================================================================
void CaptureSlot::requestLoad (const juce::String& path)
{
    guarded ([&] {
        const juce::ScopedLock sl (mutex);
        loading = true;
        lastError.clear();
        stepFrom = path;
        stepsAsked = 0;
        loader.requestLoad (path, hostRate);
    });
}

void CaptureSlot::stepCapture (int direction)
{
    guarded ([&] {
        const juce::ScopedLock sl (mutex);
        if (current == nullptr || ! captureFileExists)
            return;

        // From the file last asked for: a step not yet loaded counts. The
        // loader thread lists the folder, which may be slow (a network drive).
        if (stepFrom.isEmpty())
            stepFrom = current->path;
        stepsAsked += direction < 0 ? -1 : 1;
        loading = true;
        lastError.clear();
        loader.requestStep (stepFrom, stepsAsked, current->path, hostRate);
    });
}

void CaptureSlot::clearCapture()
{
    guarded ([&] {
        const juce::ScopedLock sl (mutex);
        clearLocked();
    });
}

//==============================================================================
void CaptureSlot::pollLoader()
{
    guarded ([&] {
        player.freeRetired();

        // Declared first so that a capture not installed is freed after the lock is released.
        std::optional<olnam::LoadResult> result;
        AfterInstall after;
        {
            const juce::ScopedLock sl (mutex);
            adoptEncodedLocked();
            // A load asked for while a restore builds is installed after it.
            if (restoring)
                return;
            // Idle is read before the take: the loader publishes a result and
            // goes idle in one step, so idle here means its last result is
            // already waiting. Read after the take, a result published in
            // between would be left there while the slot said it had finished.
            const bool loaderIdle = ! loader.isBusy();
            result = loader.takeResult();
            if (result.has_value())
                takeResultLocked (*result, after);
            else if (loading && loaderIdle)
                loading = false;
        }
        finishInstall (std::move (after));
    });
}

void CaptureSlot::takeResultLocked (olnam::LoadResult& result, AfterInstall& after)
{
    loading = false;
    // The next step goes from the file this request read, loaded or not.
    stepFrom = result.path;
    stepsAsked = 0;

    if (result.capture == nullptr)
    {
        lastError = result.error;
        // A step found the current capture's file gone: nothing to step from.
        if (result.currentFileGone)
            captureFileExists = false;
    }
    else if (isOtherRate (result.capture->preparedRate, hostRate))
    {
        // The host's rate changed during the load: the same file again, for this rate.
        loading = true;
        loader.requestLoad (result.capture->path, hostRate);
    }
    else
    {
        kept.reset(); // the user chose another capture
        // Read from a file by the loader: the file was there.
        const bool fileExists = olnam::isLocalAbsolutePath (result.capture->path);
        after = installLocked (std::move (result.capture), result.captureData,
                               { .fileExists = fileExists, .readFromItsFile = true, .notify = true });
    }
}

void CaptureSlot::setHostRate (double rate)
{
    guarded ([&] {
        const juce::ScopedLock build (buildLock);

        juce::String text, path;
        double loudness = 0.0;
        juce::uint64 rebuilding = 0;
        {
            const juce::ScopedLock sl (mutex);
            hostRate = rate;
            if (current == nullptr || captureText.isEmpty() || ! isOtherRate (builtAtRate, rate))
                return;
            text = captureText;
            path = current->path;
            loudness = current->playbackLoudness;
            rebuilding = generation;
        }

        // At the loudness it was measured at, so its level does not jump.
        juce::String error;
        auto rebuilt = olnam::parseCapture (text, path, rate, loudness, error);

        AfterInstall after;
        {
            const juce::ScopedLock sl (mutex);
            // A load installed meanwhile (built for this rate) wins.
            if (generation != rebuilding)
                return;
            if (rebuilt != nullptr)
            {
                // The same text: its data (or its compression under way) stays.
                after = installLocked (std::move (rebuilt), {},
                                       { .fileExists = captureFileExists, .readFromItsFile = readFromItsFile });
            }
            else
            {
                // Kept, with its text, but not built for this rate: it plays
                // nothing until a rate it builds for, when it is tried again.
                lastError = error;
                builtAtRate = 0.0;
                player.setCapture (nullptr);
            }
        }
        finishInstall (std::move (after));
    });
}

//==============================================================================
void CaptureSlot::writeState (juce::ValueTree& state)
{
    // All four are written afresh in one order, wherever a restore left them
    // in the tree, so a restored state saves the same bytes again.
    for (const auto* suffix : { "Path", "Name", "Data", "Loudness" })
        state.removeProperty (property (suffix), nullptr);

    // The text is compressed outside the lock; a capture installed meanwhile
    // is compressed in its turn.
    for (;;)
    {
        juce::String text;
        juce::uint64 serial = 0;
        {
            const juce::ScopedLock sl (mutex);
            adoptEncodedLocked();
            if (current == nullptr || captureData.isNotEmpty() || captureText.isEmpty())
            {
                putPropertiesLocked (state);
                return;
            }
            text = captureText;
            serial = textSerial;
        }

        // Not compressed by the loader yet: quickly, here, and kept for later saves.
        auto data = olnam::encodeCaptureData (text, olnam::Compression::quick);

        const juce::ScopedLock sl (mutex);
        if (serial != textSerial)
            continue;
        if (captureData.isEmpty() && data.isNotEmpty())
        {
            captureData = std::move (data);
            loader.cancelEncoding();
        }
        putPropertiesLocked (state);
        return;
    }
}

void CaptureSlot::putPropertiesLocked (juce::ValueTree& state) const
{
    const auto put = [&state] (const juce::Identifier& name, const juce::var& value) {
        if (! value.isVoid())
            state.setProperty (name, value, nullptr);
    };

    if (kept.has_value())
    {
        put (property ("Path"), kept->path);
        put (property ("Name"), kept->name);
        put (property ("Data"), kept->data);
        put (property ("Loudness"), kept->loudness);
    }
    else if (current != nullptr)
    {
        put (property ("Path"), current->path);
        put (property ("Name"), current->displayName);
        put (property ("Data"), captureData);
        put (property ("Loudness"), current->playbackLoudness);
    }
    else if (missingPath.isNotEmpty())
    {
        put (property ("Path"), missingPath);
        put (property ("Name"), missingName);
    }
}

void CaptureSlot::restoreState (const juce::ValueTree& state)
{
    guarded ([&] {
        const juce::ScopedLock build (buildLock);
        {
            const juce::ScopedLock sl (mutex);
            supersedeLoadsLocked();
            restoring = true;
        }
        const juce::ScopeGuard restored { [this] {
            const juce::ScopedLock sl (mutex);
            restoring = false;
        } };

        const auto data = state.getProperty (property ("Data")).toString();
        const auto path = state.getProperty (property ("Path")).toString();

        if (data.isNotEmpty())
        {
            restoreFromData (state, data, path);
        }
        else if (path.isNotEmpty())
        {
            restoreFromPath (path, state.getProperty (property ("Name")).toString());
        }
        else
        {
            // No capture saved: nothing of another project's capture stays,
            // neither a capture nor a note of a missing one nor kept data.
            const juce::ScopedLock sl (mutex);
            clearLocked();
        }
    });
}

void CaptureSlot::supersedeLoadsLocked()
{
    // Whatever the user asked for before is not this project's: its result,
    // waiting or still being read, is dropped, never installed.
    loader.supersedeRequests();
    loading = false;
    stepFrom.clear();
    stepsAsked = 0;
}

void CaptureSlot::restoreFromData (const juce::ValueTree& state, const juce::String& data, const juce::String& path)
{
    KeptProperties saved { state.getProperty (property ("Path")), state.getProperty (property ("Name")),
                           state.getProperty (property ("Data")), state.getProperty (property ("Loudness")), {} };
    // The figure is saved text, never read by JUCE's conversion: a number that
    // is no finite double is no override.
    std::optional<double> loudness;
    if (state.hasProperty (property ("Loudness")))
        loudness = olnam::numberFromValue (state.getProperty (property ("Loudness")));

    double rate = 0.0;
    {
        const juce::ScopedLock sl (mutex);
        // The capture playing already, saved as this state saves it: the
        // same state restored again builds nothing.
        if (current != nullptr && data == captureData && path == current->path && loudness == current->playbackLoudness)
        {
            keepRestoredLocked();
            return;
        }
        // Data already found unreadable: it stays so.
        if (kept.has_value() && data == kept->data.toString())
        {
            saved.error = kept->error;
            keepUnreadableLocked (std::move (saved));
            return;
        }
        rate = hostRate;
    }

    // The saved text, with the loudness it was played at: not measured again.
    const auto text = olnam::decodeCaptureData (data);
    juce::String error;
    auto capture = olnam::parseCapture (text, path, rate, loudness, error);
    // Looked at here, on the restoring thread: a capture travels as text, its file may be elsewhere.
    const bool fileExists = capture != nullptr && olnam::isRegularFile (path);

    AfterInstall after;
    {
        const juce::ScopedLock sl (mutex);
        if (capture != nullptr)
        {
            kept.reset();
            // The saved data is this text's encoding already.
            after = installLocked (std::move (capture), data, { .fileExists = fileExists });
        }
        else
        {
            saved.error = unreadableSavedCapture + error;
            keepUnreadableLocked (std::move (saved));
        }
    }
    finishInstall (std::move (after));
}

void CaptureSlot::restoreFromPath (const juce::String& path, const juce::String& name)
{
    double rate = 0.0;
    {
        const juce::ScopedLock sl (mutex);
        // The capture playing already, read from this very file: nothing to read again.
        if (current != nullptr && readFromItsFile && path == current->path)
        {
            keepRestoredLocked();
            return;
        }
        rate = hostRate;
    }

    // What having the capture ready takes: the file read, the model built, its
    // loudness measured. Its text is compressed for the next save elsewhere
    // (installLocked hands it to the loader).
    // A path saved on another system (a Windows path, say) names no file here.
    juce::String error;
    auto capture = olnam::isLocalAbsolutePath (path) ? olnam::loadCaptureFile (path, rate, error) : nullptr;

    AfterInstall after;
    {
        const juce::ScopedLock sl (mutex);
        kept.reset();
        if (capture != nullptr)
            after = installLocked (std::move (capture), {}, { .fileExists = true, .readFromItsFile = true });
        else
        {
            noteMissingLocked (nameOfUnplayable (name, path), path);
            // Kept like a missing one, but the file is here: the user is told why it does not play.
            if (error == olnam::captureTooLoudMessage)
                lastError = error;
        }
    }
    finishInstall (std::move (after));
}

//==============================================================================
CaptureSlot::AfterInstall CaptureSlot::installLocked (std::unique_ptr<olnam::LoadedCapture> capture,
                                                      const juce::String& data, Origin origin)
{
    lastError.clear();
    missingName.clear();
    missingPath.clear();
    holdTextLocked (capture->captureText, data);
    builtAtRate = capture->preparedRate;
    current = std::make_unique<olnam::CaptureInfo> (*capture);
    captureFileExists = origin.fileExists;
    readFromItsFile = origin.readFromItsFile;
    stepFrom.clear();
    stepsAsked = 0;
    ++generation;

    AfterInstall after;
    if (origin.fileExists)
        after.lastFolder = juce::File (current->path).getParentDirectory().getFullPathName();
    if (origin.notify)
        after.notify = *current;

    player.setCapture (std::move (capture));
    return after;
}

void CaptureSlot::clearLocked()
{
    forgetCaptureLocked();
    lastError.clear();
    missingName.clear();
    missingPath.clear();
    kept.reset();
}

void CaptureSlot::noteMissingLocked (const juce::String& name, const juce::String& path)
{
    forgetCaptureLocked();
    missingName = name;
    missingPath = path;
    lastError = missingCaptureMessage;
}

void CaptureSlot::keepUnreadableLocked (KeptProperties saved)
{
    // No capture plays, whatever played before: the project's capture is this
    // one, shown by its name with its error and saved back as it came.
    forgetCaptureLocked();
    missingName = nameOfUnplayable (saved.name.toString(), saved.path.toString());
    missingPath.clear();
    lastError = saved.error;
    kept = std::move (saved);
}

void CaptureSlot::keepRestoredLocked()
{
    kept.reset();
    // An error an earlier action left is not this project's; one from a
    // rebuild this rate refused is.
    if (builtAtRate != 0.0)
        lastError.clear();
}

void CaptureSlot::forgetCaptureLocked()
{
    // The player holds nothing the slot does not: without a current capture it has been told already.
    if (current != nullptr)
        player.setCapture (nullptr);
    current.reset();
    holdTextLocked ({}, {});
    builtAtRate = 0.0;
    captureFileExists = false;
    readFromItsFile = false;
    stepFrom.clear();
    stepsAsked = 0;
    ++generation;
}

void CaptureSlot::holdTextLocked (const juce::String& text, const juce::String& data)
{
    // An unchanged text keeps its data, or the compression under way.
    const bool newText = text != captureText;
    if (newText)
    {
        captureText = text;
        captureData.clear();
        ++textSerial;
    }
    if (data.isNotEmpty())
        captureData = data;

    if (captureData.isNotEmpty() || captureText.isEmpty())
        loader.cancelEncoding();
    else if (newText)
        loader.requestEncoding (captureText, textSerial);
}

void CaptureSlot::adoptEncodedLocked()
{
    auto encoded = loader.takeEncoded();
    if (encoded.has_value() && encoded->tag == textSerial && captureData.isEmpty())
        captureData = std::move (encoded->data);
}

void CaptureSlot::finishInstall (AfterInstall after) const
{
    if (after.lastFolder.isNotEmpty())
        SettingsStore::instance().setLastFolder (after.lastFolder);
    if (after.notify.has_value() && onCaptureLoaded)
        onCaptureLoaded (*after.notify);
}

//==============================================================================
bool CaptureSlot::isLoading() const
{
    const juce::ScopedLock sl (mutex);
    return loader.isBusy() || loading;
}

juce::String CaptureSlot::errorText() const
{
    const juce::ScopedLock sl (mutex);
    return lastError;
}

bool CaptureSlot::hasCaptureFile() const
{
    const juce::ScopedLock sl (mutex);
    return current != nullptr && captureFileExists;
}

juce::String CaptureSlot::description() const
{
    const juce::ScopedLock sl (mutex);
    return current != nullptr ? olnam::describeCapture (*current) : juce::String();
}

juce::String CaptureSlot::displayName() const
{
    const juce::ScopedLock sl (mutex);
    return current != nullptr ? current->displayName : missingName;
}

std::optional<olnam::CaptureInfo> CaptureSlot::currentInfo() const
{
    const juce::ScopedLock sl (mutex);
    if (current == nullptr)
        return std::nullopt;
    return *current;
}
