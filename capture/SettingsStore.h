#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

// The input calibration as the audio thread reads it, once per block. Written
// only by a settings store, under its lock, whenever it reads or changes its
// values; any thread may read them (plain atomic loads, no lock).
namespace publishedCalibration
{
inline std::atomic<bool> calibrateInput { false };
inline std::atomic<float> interfaceDbu { 12.0f };
} // namespace publishedCalibration

// The per-user settings every plug-in instance in every host shares: whether
// input calibration is on, the audio interface's input level at 0 dBFS in dBu,
// and the folder of the last capture file loaded. They live in a small XML
// properties file, written at once on every change and re-read when another
// process changed it.
//
// Threads: any thread but the audio thread may call any function (in practice
// the message thread, and the host's threads that create processors or restore
// state). Every call holds the store's lock for its whole duration, file access
// included; the store calls out to nothing else while holding it. No call
// throws: a file that cannot be read leaves the values as they are, one that
// cannot be written keeps the change in memory (and published) only.
class SettingsStore
{
public:
    static constexpr double minInterfaceDbu = -10.0;
    static constexpr double maxInterfaceDbu = 30.0;
    static constexpr double defaultInterfaceDbu = 12.0;

    // The process-wide store over the user's settings file, created on first use.
    static SettingsStore& instance();

    // A store over the given file, read at once. The process-wide one uses
    // defaultFile(); other stores serve tests.
    explicit SettingsStore (const juce::File& settingsFile);
    ~SettingsStore();

    // Where the user's settings live. On Linux: "Corvantine Audio/Captures.settings"
    // in $XDG_CONFIG_HOME when that is an absolute path, else in ~/.config;
    // elsewhere the framework's per-user application-data location.
    static juce::File defaultFile();

    // Re-reads the file when it changed on disk since this store last read or
    // wrote it (the processor's timer calls this about once a second).
    void reloadIfChanged() noexcept;

    // Queries, each a copy of the current value.
    bool calibrateInput() noexcept;
    double interfaceDbu() noexcept;
    juce::String lastFolder() noexcept;
    // The folder a capture chooser opens in: the last capture's folder while it
    // still exists, else the user's Documents folder.
    juce::File chooserFolder() noexcept;

    // Changes. Each re-reads the file first when it changed on disk, so a key
    // another process wrote meanwhile is kept, then writes the file at once.
    // A level that is not finite is ignored; a finite one is clamped to
    // [minInterfaceDbu, maxInterfaceDbu].
    void setCalibrateInput (bool on) noexcept;
    void setInterfaceDbu (double dbu) noexcept;
    void setLastFolder (const juce::String& folder) noexcept;

    // For a control that changes the level continuously (a slider drag): the
    // new level reaches the audio thread at once without touching the file,
    // and survives re-reads of the file until it is saved.
    void publishInterfaceDbu (double dbu) noexcept;
    // Writes a level given to publishInterfaceDbu (at the end of the gesture);
    // does nothing when there is none unsaved.
    void saveInterfaceDbu() noexcept;

private:
    // What identifies one version of the file on disk. The modification time
    // alone is too coarse on some systems (whole seconds), so the size and the
    // file's identity (a new one for every replace-by-rename write) join it.
    struct FileStamp
    {
        juce::int64 modifiedMs = 0;
        juce::int64 size = 0;
        juce::uint64 identity = 0;

        bool operator== (const FileStamp&) const = default;
    };

    struct Values
    {
        bool calibrateInput = false;
        double interfaceDbu = defaultInterfaceDbu;
        juce::String lastFolder;
    };

    static FileStamp stampOf (const juce::File&);

    juce::PropertiesFile& ensureOpen();
    void load();
    void save();
    void reloadIfChangedLocked();
    void publish() const noexcept;
    // One setter's change: on the latest file's values, then written.
    void changeAndSave (const std::function<void (Values&)>& change) noexcept;

    const juce::File location;
    juce::CriticalSection lock;                  // guards every member below and the file
    std::unique_ptr<juce::PropertiesFile> file;  // opened by ensureOpen
    FileStamp fileStamp;                         // the file as last read or written; zeros when absent
    Values values;
    bool interfaceDbuUnsaved = false;            // published by publishInterfaceDbu, not yet written

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
