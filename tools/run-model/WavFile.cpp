/*
 * Reads a RIFF/WAVE file whole into memory, walks its chunks to find the format and the sample
 * data, and turns the first sample of every frame into a double. It also builds a mono 32-bit
 * float file in a byte vector and writes it out in one go. The little-endian helpers read and
 * write every multi-byte field in both directions. parseFormat must accept the format before
 * decodeSample runs, because decodeSample relies on the encoding, bit depth and frame size that
 * parseFormat checked.
 */
#include "WavFile.h"

#include "ReadFile.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace wav
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// With this tag the real encoding is stored further into the format chunk, so parseFormat replaces
// it before any check.
constexpr std::uint16_t formatExtensible = 0xFFFE;

// Little-endian: the first byte is the low one, so bytes 0x34 0x12 give 0x1234.
std::uint16_t readU16 (const unsigned char* p)
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

std::uint32_t readU32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
           | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

// Low byte first, the reverse of readU16, so a value written here reads back unchanged.
void writeU16 (std::vector<unsigned char>& out, std::uint16_t v)
{
    out.push_back (static_cast<unsigned char> (v & 0xFF));
    out.push_back (static_cast<unsigned char> (v >> 8));
}

void writeU32 (std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<unsigned char> ((v >> shift) & 0xFF));
}

// Copies exactly four characters with no terminator, which is the width of every chunk tag.
void writeTag (std::vector<unsigned char>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}

struct Format
{
    std::uint16_t encoding = 0; // formatPcm or formatFloat once resolved
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    // Bytes per frame across all channels; parseFormat requires it to equal channels times bytes
    // per sample, so two channels of 24 bits give 6.
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

// Reads the base fields at offsets 0, 2, 4, 12 and 14, skipping the byte rate at 8. It throws on
// every combination that decodeSample cannot handle.
Format parseFormat (const unsigned char* chunk, std::uint32_t size, const std::string& path)
{
    if (size < 16)
        throw std::runtime_error ("WAV file " + path + " has a format chunk that is too short.");
    Format format;
    format.encoding = readU16 (chunk);
    format.channels = readU16 (chunk + 2);
    format.sampleRate = readU32 (chunk + 4);
    format.blockAlign = readU16 (chunk + 12);
    format.bits = readU16 (chunk + 14);

    if (format.encoding == formatExtensible)
    {
        // The real encoding is the first two bytes of the sub-format GUID.
        if (size < 40)
            throw std::runtime_error ("WAV file " + path + " has an extensible format chunk that is too short.");
        format.encoding = readU16 (chunk + 24);
    }

    // Only these pairs pass, so 8-bit PCM and 64-bit float are rejected here rather than misread
    // later.
    const bool pcm = format.encoding == formatPcm && (format.bits == 16 || format.bits == 24 || format.bits == 32);
    const bool floating = format.encoding == formatFloat && format.bits == 32;
    if (! pcm && ! floating)
        throw std::runtime_error ("WAV file " + path + " is not supported: format " + std::to_string (format.encoding)
                                  + " with " + std::to_string (format.bits)
                                  + " bits (only 16/24/32-bit integer PCM and 32-bit float are read).");
    if (format.channels == 0)
        throw std::runtime_error ("WAV file " + path + " has no channels.");
    if (format.sampleRate == 0)
        throw std::runtime_error ("WAV file " + path + " has a sample rate of 0.");
    // Since channels is at least 1 and bits at least 16, a matching blockAlign is at least 2 and
    // never zero when frames are counted.
    if (format.blockAlign != format.channels * (format.bits / 8))
        throw std::runtime_error ("WAV file " + path + " has an inconsistent frame size.");
    return format;
}

// p points at the start of a frame, so only the first channel is read and the other channels are
// skipped over by the caller's stride.
double decodeSample (const unsigned char* p, const Format& format)
{
    if (format.encoding == formatFloat)
    {
        float value;
        const std::uint32_t bitsValue = readU32 (p);
        // Copies the four bytes into the float bit for bit instead of converting the integer's
        // value.
        std::memcpy (&value, &bitsValue, sizeof value);
        return value;
    }
    switch (format.bits)
    {
        case 16:
            // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
            return static_cast<std::int16_t> (readU16 (p)) / 32768.0;
        case 24:
        {
            // Put the three bytes at the top of a 32-bit word so the sign comes along.
            const std::uint32_t word = (static_cast<std::uint32_t> (p[0]) << 8) | (static_cast<std::uint32_t> (p[1]) << 16)
                                       | (static_cast<std::uint32_t> (p[2]) << 24);
            // Bytes 00 00 80 give the word 0x80000000, which is -2147483648 and so exactly -1.0.
            return static_cast<std::int32_t> (word) / 2147483648.0;
        }
        default:
            // parseFormat admits only 16, 24 and 32 bits, so this case is 32-bit integer PCM.
            return static_cast<std::int32_t> (readU32 (p)) / 2147483648.0;
    }
}
} // namespace

MonoAudio readFirstChannel (const std::string& path)
{
    const std::vector<unsigned char> bytes = readWholeFile (path, "WAV file");
    const std::size_t size = bytes.size();
    const unsigned char* data = bytes.data();

    // Twelve bytes hold the RIFF tag, its size and the WAVE tag; the RIFF size field itself is not
    // checked.
    if (size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
        throw std::runtime_error ("File " + path + " is not a RIFF/WAVE file.");

    bool haveFormat = false;
    Format format;
    const unsigned char* samples = nullptr;
    std::size_t sampleBytes = 0;

    // Walk the chunks in the order they come; each is padded to an even length.
    std::size_t position = 12;
    while (position + 8 <= size)
    {
        const unsigned char* header = data + position;
        const std::uint32_t chunkSize = readU32 (header + 4);
        const std::size_t bodyStart = position + 8;
        // Comparing against the bytes left, rather than adding to position, keeps a huge chunkSize
        // from wrapping around.
        if (chunkSize > size - bodyStart)
            throw std::runtime_error ("WAV file " + path + " is truncated.");

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            // A later fmt or data chunk replaces an earlier one, so the last of each wins.
            format = parseFormat (data + bodyStart, chunkSize, path);
            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            samples = data + bodyStart;
            sampleBytes = chunkSize;
        }
        // An odd size skips one pad byte: a size of 5 puts the next header 6 bytes on. A pad byte
        // missing at the end of the file just ends the loop.
        position = bodyStart + chunkSize + (chunkSize & 1u);
    }

    if (! haveFormat)
        throw std::runtime_error ("WAV file " + path + " has no format chunk.");
    if (samples == nullptr)
        throw std::runtime_error ("WAV file " + path + " has no data chunk.");

    MonoAudio audio;
    audio.sampleRate = format.sampleRate;
    // For example, 10 data bytes with a blockAlign of 4 give 2 frames.
    const std::size_t frames = sampleBytes / format.blockAlign; // a partial last frame is dropped
    audio.samples.resize (frames);
    for (std::size_t i = 0; i < frames; ++i)
        audio.samples[i] = decodeSample (samples + i * format.blockAlign, format);
    return audio;
}

void writeMonoFloat (const std::string& path, std::uint32_t sampleRate, const std::vector<double>& samples)
{
    // 12 for RIFF and WAVE, 26 for fmt with its 18-byte body, 12 for fact and 8 for the data
    // header, 58 in all.
    constexpr std::size_t headerBytes = 12 + (8 + 18) + (8 + 4) + 8;
    // This bound keeps the RIFF size written below within 32 bits.
    if (samples.size() > (std::numeric_limits<std::uint32_t>::max() - headerBytes) / 4)
        throw std::runtime_error ("Output is too long for a WAV file.");
    const auto frames = static_cast<std::uint32_t> (samples.size());
    const std::uint32_t dataBytes = frames * 4;

    std::vector<unsigned char> out;
    out.reserve (headerBytes + dataBytes);
    writeTag (out, "RIFF");
    // The RIFF size counts everything after its own 8-byte header.
    writeU32 (out, static_cast<std::uint32_t> (headerBytes - 8 + dataBytes));
    writeTag (out, "WAVE");

    writeTag (out, "fmt ");
    writeU32 (out, 18);
    writeU16 (out, formatFloat);
    writeU16 (out, 1);
    writeU32 (out, sampleRate);
    writeU32 (out, sampleRate * 4);
    writeU16 (out, 4);
    writeU16 (out, 32);
    writeU16 (out, 0); // no extension

    // Non-PCM files carry a frame count.
    writeTag (out, "fact");
    writeU32 (out, 4);
    writeU32 (out, frames);

    writeTag (out, "data");
    writeU32 (out, dataBytes);
    for (double sample : samples)
    {
        const float value = static_cast<float> (sample);
        std::uint32_t bitsValue;
        std::memcpy (&bitsValue, &value, sizeof bitsValue);
        writeU32 (out, bitsValue);
    }

    // Opening with trunc replaces any file already at path.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    if (! file)
        throw std::runtime_error ("Cannot create output file " + path + ".");
    file.write (reinterpret_cast<const char*> (out.data()), static_cast<std::streamsize> (out.size()));
    // Closing before the check makes a failure while flushing show up as an error.
    file.close();
    if (! file)
        throw std::runtime_error ("Cannot write output file " + path + ".");
}
} // namespace wav
