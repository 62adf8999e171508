#pragma once

#include <array>
#include <cstdint>

namespace nam::linear
{
// How a Linear model convolves: chosen by the file, or by response length.
enum class LinearImplementation : std::int32_t
{
    automatic = 0,
    direct = 1,
    partitioned_fft = 2,
};

// Most taps a Linear model may hold over all its branches at the processing
// rate (one response per branch, a shared response counted once per branch):
// the responses, their spectra and each branch's spectra ring are all sized
// from it, about 28 bytes per tap, so building and resetting the largest
// model peaks near 55 MB. 21 seconds of a mono response at 48 kHz: no real
// cabinet or room response comes near it.
inline constexpr std::int64_t max_linear_taps = std::int64_t { 1 } << 20;

// One row of the table that picks the implementation and the FFT block sizes
// from the length of the impulse response.
struct LinearDispatchEntry
{
    std::int32_t max_receptive_field;
    std::int32_t auto_implementation;
    std::int32_t first_block;
    std::int32_t largest_block;
};

// Direct convolution wins up to 1024 taps; beyond, the partitioned convolver
// with blocks that grow with the response, so long responses need few stages.
inline constexpr std::array<LinearDispatchEntry, 7> linear_dispatch_table { {
    { 1024, 1, 128, 256 },
    { 2048, 2, 128, 512 },
    { 4096, 2, 128, 1024 },
    { 8192, 2, 128, 2048 },
    { 48000, 2, 64, 4096 },
    { 240000, 2, 64, 8192 },
    { 2147483647, 2, 64, 8192 },
} };

// The first row whose maximum covers the receptive field; the last row covers all.
constexpr const LinearDispatchEntry& find_linear_dispatch_entry (std::int64_t receptive_field) noexcept
{
    for (const auto& entry : linear_dispatch_table)
        if (entry.max_receptive_field >= receptive_field)
            return entry;
    return linear_dispatch_table.back();
}
} // namespace nam::linear
