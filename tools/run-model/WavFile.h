#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Just enough of the RIFF/WAVE format for the model runner: reads one channel
// of integer PCM (16, 24 or 32 bits) or 32-bit float, and writes mono 32-bit
// float. Failures throw std::runtime_error with a message meant for the user.
namespace wav
{
struct MonoAudio
{
    std::uint32_t sampleRate = 0;
    std::vector<double> samples;
};

// Reads the first channel of the file at path, scaled to [-1, 1).
MonoAudio readFirstChannel (const std::string& path);

// Writes samples (converted to float) as a mono 32-bit float file.
void writeMonoFloat (const std::string& path, std::uint32_t sampleRate, const std::vector<double>& samples);
} // namespace wav
