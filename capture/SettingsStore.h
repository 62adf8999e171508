#pragma once

// The per-user settings shared by every instance (input calibration and the
// last capture folder). This build keeps no settings file yet; it offers the
// calls the processor makes.
class SettingsStore
{
public:
    static SettingsStore& instance()
    {
        static SettingsStore store;
        return store;
    }

    // Message thread: re-reads the file when another instance changed it.
    void reloadIfChanged() {}

private:
    SettingsStore() = default;
};
