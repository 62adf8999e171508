#include "capture/ModelRunner.h"

#include "capture/SettingsStore.h"

#include <algorithm>
#include <cmath>

void ModelRunner::clear() noexcept
{
    std::fill (inRing.begin(), inRing.end(), 0.0);
    std::fill (outRing.begin(), outRing.end(), 0.0);
    std::fill (padRing.begin(), padRing.end(), 0.0f);
    padCount = 0;
    outCount = 0;
    modelCount = 0;
    inTotal = 0;
    gainsSet = false;
}

float calibrationOffsetDb (const olnam::CaptureInfo& info) noexcept
{
    if (! publishedCalibration::calibrateInput.load() || ! info.inputLevelDbu.has_value())
        return 0.0f;

    // A level far outside any real interface's (a damaged or hostile file) must
    // not turn the input into silence or a blast.
    constexpr float limitDb = 40.0f;
    const float offset = publishedCalibration::interfaceDbu.load() - (float) *info.inputLevelDbu;
    return std::isnan (offset) ? 0.0f : std::clamp (offset, -limitDb, limitDb);
}
