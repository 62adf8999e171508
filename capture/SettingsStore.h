#pragma once

#include <atomic>

// The input calibration as the audio thread reads it, once per block: the store
// publishes its values here whenever it loads or saves (under its own lock);
// any thread may read them.
namespace publishedCalibration
{
inline std::atomic<bool> calibrateInput { false };
inline std::atomic<float> interfaceDbu { 12.0f };
} // namespace publishedCalibration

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
