#pragma once

#include "capture/CaptureLoader.h"
#include "capture/LoadedCapture.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <optional>

class CapturePlayer;

// The processor's owner of the current capture. It starts loads on the loader
// thread and installs what they give into itself and the capture player,
// keeps the capture's text (for the saved state and for rebuilding at another
// rate) and the last error for the editor, remembers a capture the saved state
// names but this computer lacks, steps through the captures of a folder, and
// tells the settings store the folder the last capture came from.
//
// Threads: the message thread (timer, editor), and the host's threads that
// restore the state, save it or prepare playback. `mutex` guards every member
// below it, and is held only briefly: reading files, decoding, parsing and
// building models happen outside it, and so do the capture-loaded callback and
// the settings write; no file-system call ever happens under it. The message
// thread never touches the file system here: whether the capture's file
// exists is learnt where the file is read (the loader, a restore) and kept,
// and the folder is listed for previous and next on the loader thread.
// Restores and rate changes, which build models on the calling thread, take
// `buildLock` for their whole length, so they follow one another, while the
// timer and the editor's queries never wait for a build. Lock order:
// buildLock, then mutex, then the loader's lock or the player's post lock.
// Captures reach the audio thread only through the player's setCapture,
// posted under `mutex` so the player always ends on the slot's current
// capture, and with it the latency the chain reports.
//
// A restore replaces everything: it makes every load asked for before it
// stale (their captures are freed where they are found, never installed),
// and what it leaves (a capture, a missing file's note, unreadable data kept
// for saving, or nothing) depends on the restored state alone. A load asked
// for while a restore builds is installed once the restore is done.
//
// The capture's text is compressed for the saved state off the host's
// threads: by the loader as it reads a file the user chose, and, for a
// capture a restore read from its file, by the loader afterwards (tagged with
// `textSerial`, taken by the timer or the next save). A save that comes
// before that is done compresses the text itself, quickly (zlib level 1), and
// keeps what it made.
//
// Loads, steps, the timer step, restores and rate changes never throw to their
// caller: a failure becomes the error text.
class CaptureSlot
{
public:
    CaptureSlot (CapturePlayer& playerToFeed, juce::String prefix,
                 olnam::Loader::ReadFunction readForLoader = {});
    ~CaptureSlot();

    // Called on the message thread after a capture the user asked for is
    // installed; never for rebuilds or restores. Set before the first load.
    std::function<void (const olnam::CaptureInfo&)> onCaptureLoaded;

    //==========================================================================
    // The user's actions (message thread).

    // Loads the file on the loader thread, for the current host rate. The
    // capture playing now keeps playing until the new one is installed.
    void requestLoad (const juce::String& path);
    // Loads the previous (direction < 0) or next capture of the current
    // capture file's folder, wrapping around; does nothing without a capture
    // file or when the folder holds no other capture. Steps go from the file
    // last asked for, so quick clicks move one file each even before the
    // first has loaded.
    void stepCapture (int direction);
    // No capture: the player crossfades to the dry signal.
    void clearCapture();

    //==========================================================================
    // The processor's calls.

    // Message thread, every timer tick: frees the capture the audio thread
    // retired, and installs a finished load (calling onCaptureLoaded) or keeps
    // its error. A capture built for another rate than the current one is
    // requested again for this rate instead.
    void pollLoader();

    // The host's thread in prepareToPlay, after the player's prepare: new
    // captures are built for this rate, and the current one is rebuilt from
    // its text on this thread when it was not built for a rate within 1 Hz of
    // this one, keeping its loudness. A rebuild that fails leaves the capture
    // unplayed (its error shown, its text kept for the saved state), and the
    // next rate change tries again.
    void setHostRate (double rate);

    // The host's thread saving the state: the capture's properties (path,
    // name, data, loudness, each name after the state prefix) go into `state`.
    // Compresses the capture's text when the loader has not yet done so.
    void writeState (juce::ValueTree& state);
    // The host's thread restoring the state: rebuilds the capture from the
    // saved data on this thread (or, without data, loads the saved path), and
    // never calls onCaptureLoaded. Loads asked for before it are dropped. The
    // slot then holds what the state holds and nothing of what it held: a
    // capture that cannot be read (from the data, or by the path) leaves no
    // capture playing, its name and error shown, its properties saved again.
    // May take seconds.
    void restoreState (const juce::ValueTree& state);

    //==========================================================================
    // The editor's queries (message thread). Each takes `mutex` briefly and
    // returns a copy: a restore on the host's thread may replace the capture
    // while the editor reads.

    // A load the user asked for has not finished.
    bool isLoading() const;
    // The last error, empty when the last action succeeded.
    juce::String errorText() const;
    // The current capture was loaded from a file this computer has (the
    // previous and next buttons need one), as last learnt: when the capture
    // was read or restored, or when a step found its folder gone.
    bool hasCaptureFile() const;
    // The one-line summary of the current capture; empty without one.
    juce::String description() const;
    // The current capture's name, or the name of the capture the restored
    // state names but this computer lacks; empty otherwise.
    juce::String displayName() const;
    // The current capture's description record, none without a capture.
    std::optional<olnam::CaptureInfo> currentInfo() const;

private:
    // Set under `mutex`; carried out after it is released.
    struct AfterInstall
    {
        std::optional<olnam::CaptureInfo> notify; // for onCaptureLoaded
        juce::String lastFolder;                  // for the settings store
    };

    // Saved capture properties this build could not read, written back as
    // they came until the user loads or clears a capture.
    struct KeptProperties
    {
        juce::var path, name, data, loudness;
        juce::String error;
    };

    // Where an installed capture comes from.
    struct Origin
    {
        bool fileExists = false;      // its path names a regular file, as learnt by whoever read or checked it
        bool readFromItsFile = false; // read from that file (not rebuilt from saved text)
        bool notify = false;          // the user asked for it: onCaptureLoaded
    };

    juce::Identifier property (const char* suffix) const { return statePrefix + suffix; }

    // Each with `mutex` held. installLocked takes the capture's data when the
    // caller has it, else the loader compresses the text.
    AfterInstall installLocked (std::unique_ptr<olnam::LoadedCapture>, const juce::String& data, Origin);
    void clearLocked();
    void noteMissingLocked (const juce::String& name, const juce::String& path);
    void keepUnreadableLocked (KeptProperties);
    void keepRestoredLocked();
    void forgetCaptureLocked();
    void holdTextLocked (const juce::String& text, const juce::String& data);
    void adoptEncodedLocked();
    void putPropertiesLocked (juce::ValueTree& state) const;
    void takeResultLocked (olnam::LoadResult&, AfterInstall&);
    void supersedeLoadsLocked();

    void finishInstall (AfterInstall) const;
    void restoreFromData (const juce::ValueTree& state, const juce::String& data, const juce::String& path);
    void restoreFromPath (const juce::String& path, const juce::String& name);

    CapturePlayer& player;
    const juce::String statePrefix;

    juce::CriticalSection buildLock;
    mutable juce::CriticalSection mutex;

    double hostRate = 48000.0;
    bool loading = false;
    std::unique_ptr<olnam::CaptureInfo> current;
    juce::String captureText;
    juce::String captureData; // empty while the loader (or the next save) compresses captureText
    juce::String lastError;
    // A capture the restored state names that plays nothing here: the name
    // shown for it, and the path saved again when its file was missing.
    juce::String missingName, missingPath;
    std::optional<KeptProperties> kept;
    double builtAtRate = 0.0;    // 0 when the capture is not built for the host rate
    bool captureFileExists = false; // the current capture's path named a regular file when last looked at
    bool readFromItsFile = false;   // the current capture was read from its file, not rebuilt from saved text
    juce::String stepFrom;       // the file the next step starts from; empty: the current capture's
    int stepsAsked = 0;          // steps from stepFrom asked for since then
    juce::uint64 generation = 0; // counts installs and clears
    juce::uint64 textSerial = 0; // counts the texts held: tags their compression on the loader
    bool restoring = false;      // a restore is building: loads wait to be installed until it is done

    // Last: its thread starts once everything above exists, and stops first.
    olnam::Loader loader;
};
