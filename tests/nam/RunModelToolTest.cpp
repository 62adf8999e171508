// Runs the built sumira-run-model command on model and WAV files written here,
// checking its output files, exit codes and messages.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecurrentConvTestSupport.h"
#include "support/MixedWaveNets.h"

using namespace sumira_test;
namespace fs = std::filesystem;

namespace
{
//==============================================================================
// WAV files written byte by byte, so the command's reader is checked against
// an independent encoder.
struct WavLayout
{
    // wav_bytes writes floats only for tag 3 with 32 or 64 bits; every other combination is
    // written as integer PCM of the given width.
    std::uint16_t tag = 1; // 1 PCM, 3 float
    std::uint16_t bits = 16;
    std::uint16_t channels = 1;
    std::uint32_t rate = 48000;
    // When set, the format tag field becomes 0xFFFE and the real tag moves into the sub-format of
    // a 22-byte extension.
    bool extensible = false;
};

// Appends the low 16 bits of v as two bytes, low byte first (little-endian).
void put16 (std::string& s, std::uint32_t v)
{
    s += static_cast<char> (v & 0xFF);
    s += static_cast<char> ((v >> 8) & 0xFF);
}

// Low half first, so the four bytes come out in little-endian order.
void put32 (std::string& s, std::uint32_t v)
{
    put16 (s, v & 0xFFFF);
    put16 (s, v >> 16);
}

// Encodes `signal` into every channel (channel c gets signal * (c + 1) / channels,
// so only the first channel equals the signal); returns what a reader of the
// first channel should see.
std::string wav_bytes (const WavLayout& layout, const std::vector<double>& signal, std::vector<double>* first_channel = nullptr)
{
    std::string data;
    // Bytes per sample, e.g. 24 bits gives 3.
    const int bytes = layout.bits / 8;
    for (double x : signal)
        for (int c = 0; c < layout.channels; ++c)
        {
            // Channel 0 gets the signal itself; channel c > 0 gets it scaled by (c + 1) /
            // (channels + 1), e.g. channel 1 of a stereo file gets 2/3 of it.
            const double v = c == 0 ? x : x * (c + 1) / (layout.channels + 1);
            double decoded;
            if (layout.tag == 3 && layout.bits == 32)
            {
                // The expected value is the float-rounded sample, so the command's output can be
                // compared bit for bit.
                const float f = static_cast<float> (v);
                std::uint32_t word;
                std::memcpy (&word, &f, 4);
                put32 (data, word);
                decoded = f;
            }
            else if (layout.tag == 3 && layout.bits == 64)
            {
                // The double's bit pattern is written as two little-endian 32-bit words, low word
                // first.
                std::uint64_t word;
                std::memcpy (&word, &v, 8);
                put32 (data, static_cast<std::uint32_t> (word));
                put32 (data, static_cast<std::uint32_t> (word >> 32));
                decoded = v;
            }
            else
            {
                // full = 2^(bits - 1), e.g. 32768 for 16 bits; samples are scaled by full - 1 and
                // floored, while the expected value divides by full. For v = 0.5: floor(16383.5) =
                // 16383, expected 16383 / 32768.
                const double full = std::ldexp (1.0, layout.bits - 1);
                const auto integer = static_cast<std::int64_t> (std::floor (v * (full - 1)));
                // 8-bit samples are stored unsigned with an offset of 128; wider ones keep the
                // two's-complement bits, of which the loop below writes only the lowest `bytes`
                // bytes.
                const auto word = static_cast<std::uint32_t> (layout.bits == 8 ? integer + 128 : integer);
                for (int b = 0; b < bytes; ++b)
                    data += static_cast<char> ((word >> (8 * b)) & 0xFF);
                decoded = static_cast<double> (integer) / full;
            }
            // Only channel 0 is recorded, since the command is checked against the first channel.
            if (c == 0 && first_channel != nullptr)
                first_channel->push_back (decoded);
        }

    std::string fmt;
    put16 (fmt, layout.extensible ? 0xFFFE : layout.tag);
    put16 (fmt, layout.channels);
    put32 (fmt, layout.rate);
    // Byte rate = rate * channels * bytes per sample, e.g. 44100 * 2 * 2 = 176400; the next field
    // is the block alignment, channels * bytes.
    put32 (fmt, layout.rate * layout.channels * static_cast<std::uint32_t> (bytes));
    put16 (fmt, static_cast<std::uint32_t> (layout.channels * bytes));
    put16 (fmt, layout.bits);
    if (layout.extensible)
    {
        // Extension size 22: 2 bytes of valid bits, 4 of channel mask (written as 0) and a 16-byte
        // sub-format GUID, whose first two bytes are the tag and whose other 14 follow.
        put16 (fmt, 22);
        put16 (fmt, layout.bits);
        put32 (fmt, 0);
        put16 (fmt, layout.tag); // the sub-format GUID starts with the tag
        fmt += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }

    std::string file = "RIFF";
    // Counts everything after the size field: "WAVE" (4), fmt header (8) and body, LIST header
    // (8), its 5 bytes plus 1 pad byte, data header (8) and the samples.
    put32 (file, static_cast<std::uint32_t> (4 + 8 + fmt.size() + 8 + 5 + 1 + 8 + data.size()));
    file += "WAVE";
    file += "fmt ";
    put32 (file, static_cast<std::uint32_t> (fmt.size()));
    file += fmt;
    // The LIST chunk declares 5 bytes but occupies 6; a reader that skips only 5 lands one byte
    // short of the "data" tag.
    file += "LIST"; // an odd-sized chunk before the data: padding must be honoured
    put32 (file, 5);
    file += std::string ("info\0\0", 6);
    file += "data";
    put32 (file, static_cast<std::uint32_t> (data.size()));
    file += data;
    return file;
}

// Holds what read_output finds: the fmt fields, and the data chunk read as raw 32-bit floats
// whatever the tag says.
struct FloatWav
{
    std::uint32_t rate = 0;
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::vector<float> samples;
};

// Reads the command's output: RIFF chunks, the format, the float samples.
FloatWav read_output (const fs::path& path)
{
    // A missing file reads as an empty string, which the RIFF check below turns into a default
    // FloatWav.
    std::ifstream in (path, std::ios::binary);
    const std::string s ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Little-endian 16- and 32-bit reads at byte offset p.
    auto u16 = [&] (std::size_t p) { return static_cast<std::uint16_t> (static_cast<unsigned char> (s[p]) | (static_cast<unsigned char> (s[p + 1]) << 8)); };
    auto u32 = [&] (std::size_t p) { return static_cast<std::uint32_t> (u16 (p)) | (static_cast<std::uint32_t> (u16 (p + 2)) << 16); };
    FloatWav wav;
    // On a short or non-RIFF file the result keeps rate 0 and no samples, so the tests fail on
    // their comparisons rather than here.
    if (s.size() < 12 || s.compare (0, 4, "RIFF") != 0 || s.compare (8, 4, "WAVE") != 0)
        return wav;
    // The RIFF size must equal the file length minus the 8-byte RIFF header.
    EXPECT_EQ (u32 (4), s.size() - 8) << "RIFF size";
    for (std::size_t p = 12; p + 8 <= s.size();)
    {
        const std::uint32_t size = u32 (p + 4);
        if (s.compare (p, 4, "fmt ") == 0)
        {
            // Offsets past the 8-byte chunk header: tag at 0, channels at 2, rate at 4, bits at 14
            // (after byte rate and block alignment).
            wav.tag = u16 (p + 8);
            wav.channels = u16 (p + 10);
            wav.rate = u32 (p + 12);
            wav.bits = u16 (p + 22);
        }
        else if (s.compare (p, 4, "data") == 0)
        {
            // size / 4 samples, copied byte for byte into floats so the comparisons in the tests
            // are exact.
            wav.samples.resize (size / 4);
            if (! wav.samples.empty())
                std::memcpy (wav.samples.data(), s.data() + p + 8, wav.samples.size() * 4);
        }
        // Skips header and body plus one pad byte when the size is odd, e.g. a 5-byte chunk
        // advances 14 bytes.
        p += 8 + size + (size & 1);
    }
    return wav;
}

//==============================================================================
struct ToolResult
{
    bool exited = false; // false: killed by a signal (a crash)
    // Exit status; stays -1 when the command did not exit normally.
    int code = -1;
    // Everything the command wrote to standard error.
    std::string errors;
};

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string quoted (const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}

// Writes 2 * out_channels weights of 0.25; with out_channels 2 it serves as the refused two-output
// model.
nlohmann::json passthrough_model (int out_channels = 1)
{
    // No layers: the input passes straight through (the head's two weights are still read).
    return model_document ("LSTM", { { "num_layers", 0 }, { "input_size", 1 }, { "hidden_size", 1 }, { "out_channels", out_channels } },
                           std::vector<float> (static_cast<std::size_t> (2 * out_channels), 0.25f));
}

// With h = 4 the weight count is 4*4*5 + 24 + 4 + 1 = 109; the version argument lets tests write
// both a partly supported and an unsupported version.
nlohmann::json small_lstm (const std::string& version = "0.5.0")
{
    const int h = 4;
    return model_document ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", h } },
                           random_values (4 * h * (1 + h) + 6 * h + h + 1, 51), 48000.0, version);
}

class RunModelTool : public testing::Test
{
protected:
    // Without the command, GTEST_SKIP leaves directory empty, which TearDown checks before
    // removing anything.
    void SetUp() override
    {
#ifndef SUMIRA_RUN_MODEL_TOOL
        GTEST_SKIP() << "sumira-run-model was not built";
#endif
        // The process id and test name keep each test's folder apart from other tests and other
        // runs.
        directory = fs::temp_directory_path()
                    / ("sumira-run-model-test-" + std::to_string (::getpid()) + "-"
                       + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same pid and name.
        fs::remove_all (directory);
        fs::create_directories (directory);
    }

    void TearDown() override
    {
        if (! directory.empty())
            fs::remove_all (directory);
    }

    // Writes the bytes verbatim; the temporary stream closes at the end of the statement, so the
    // file is complete before the command runs.
    fs::path write (const std::string& name, const std::string& bytes)
    {
        const fs::path path = directory / name;
        std::ofstream (path, std::ios::binary) << bytes;
        return path;
    }

    fs::path write_model (const std::string& name, const nlohmann::json& document) { return write (name, document.dump()); }

    // Runs the command through the shell with quoted arguments, discards standard output and
    // captures standard error in a file that each run overwrites.
    ToolResult run (const std::vector<std::string>& arguments)
    {
        ToolResult result;
#ifdef SUMIRA_RUN_MODEL_TOOL
        const fs::path errors = directory / "stderr.txt";
        std::string command = quoted (SUMIRA_RUN_MODEL_TOOL);
        for (const auto& a : arguments)
            command.append (" ").append (quoted (a));
        command.append (" >/dev/null 2>").append (quoted (errors.string()));
        const int status = std::system (command.c_str());
        // std::system returns -1 when no shell could be started; a signal-killed command fails
        // WIFEXITED, and both show as exited == false.
        result.exited = status != -1 && WIFEXITED (status);
        result.code = result.exited ? WEXITSTATUS (status) : -1;
        std::ifstream in (errors);
        std::stringstream text;
        text << in.rdbuf();
        result.errors = text.str();
#else
        (void) arguments;
#endif
        return result;
    }

    fs::path directory;
};

//==============================================================================
TEST_F (RunModelTool, ReadsEveryAcceptedWavFormatsFirstChannel)
{
    const fs::path model = write_model ("pass.nam", passthrough_model());
    struct Case
    {
        const char* what;
        WavLayout layout;
    };
    // Each layout is { tag, bits, channels, rate, extensible }.
    for (const Case& c : { Case { "16-bit stereo", { 1, 16, 2, 44100, false } }, Case { "24-bit mono", { 1, 24, 1, 48000, false } },
                           Case { "32-bit int", { 1, 32, 1, 96000, false } }, Case { "float, 3 channels", { 3, 32, 3, 22050, false } },
                           Case { "extensible 24-bit", { 1, 24, 2, 48000, true } },
                           Case { "extensible float", { 3, 32, 1, 48000, true } } })
    {
        SCOPED_TRACE (c.what);
        std::vector<double> expected;
        const fs::path in = write ("in.wav", wav_bytes (c.layout, random_signal (1001, 8), &expected));
        const fs::path out = directory / "out.wav";
        // --block 100 makes 1001 frames end in a partial block: ten blocks of 100 and one of 1.
        const ToolResult result = run ({ model.string(), in.string(), out.string(), "--block", "100" });
        ASSERT_TRUE (result.exited);
        EXPECT_EQ (result.code, 0) << result.errors;
        // A supported file must produce no warning at all.
        EXPECT_EQ (result.errors, "");

        const FloatWav wav = read_output (out);
        // Whatever the input format, the output must be mono 32-bit float at the input's rate.
        EXPECT_EQ (wav.tag, 3);
        EXPECT_EQ (wav.channels, 1);
        EXPECT_EQ (wav.bits, 32);
        EXPECT_EQ (wav.rate, c.layout.rate);
        ASSERT_EQ (wav.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (wav.samples[i], static_cast<float> (expected[i])) << "frame " << i;
    }
}

TEST_F (RunModelTool, EmptyInputGivesEmptyOutput)
{
    const fs::path model = write_model ("pass.nam", passthrough_model());
    // The default layout: 16-bit mono at 48000 Hz, with no samples.
    const fs::path in = write ("in.wav", wav_bytes ({}, {}));
    const ToolResult result = run ({ model.string(), in.string(), (directory / "out.wav").string() });
    ASSERT_TRUE (result.exited);
    EXPECT_EQ (result.code, 0) << result.errors;
    const FloatWav wav = read_output (directory / "out.wav");
    EXPECT_EQ (wav.rate, 48000u);
    EXPECT_TRUE (wav.samples.empty());
}

TEST_F (RunModelTool, MatchesTheModelRunInProcess)
{
    const nlohmann::json document = small_lstm();
    const fs::path model = write_model ("lstm.nam", document);
    std::vector<double> input;
    // Float input, so the expected samples are the signal exactly as the command reads it.
    const fs::path in = write ("in.wav", wav_bytes ({ 3, 32, 1, 44100, false }, random_signal (1500, 9), &input));

    struct Case
    {
        int block;
        bool warm_up;
    };
    // Block 7 leaves 2 frames over (1500 = 214 * 7 + 2), 512 leaves 476, and 64 also turns warm-up
    // on.
    for (const Case c : { Case { 7, false }, Case { 512, false }, Case { 64, true } })
    {
        SCOPED_TRACE ("block " + std::to_string (c.block) + (c.warm_up ? ", warm-up" : ""));
        std::vector<std::string> arguments { model.string(), in.string(), (directory / "out.wav").string(), "--block",
                                             std::to_string (c.block) };
        if (c.warm_up)
            arguments.push_back ("--warm-up");
        const ToolResult result = run (arguments);
        ASSERT_TRUE (result.exited);
        ASSERT_EQ (result.code, 0) << result.errors;

        // The reference is built from the same document with the same block size and warm-up
        // choice, and fed the same blocks.
        auto reference = build_and_reset (document, c.block, c.warm_up);
        const auto expected = run_blocks (*reference, { input }, c.block)[0];
        const FloatWav wav = read_output (directory / "out.wav");
        EXPECT_EQ (wav.rate, 44100u);
        ASSERT_EQ (wav.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (wav.samples[i], static_cast<float> (expected[i])) << "frame " << i;
    }
}

// The two files whose layer arrays are of different kinds, which crashed the
// command: it plays them as their generic twins sound.
TEST_F (RunModelTool, PlaysWaveNetsWhoseArraysDifferInKind)
{
    std::vector<double> input;
    const fs::path in = write ("in.wav", wav_bytes ({ 3, 32, 1, 48000, false }, random_signal (3000, 12, 0.8), &input));
    for (const auto& [name, text] : { std::pair { "gated-then-plain", gatedThenPlainText },
                                      std::pair { "fasttanh-then-tanh", fasttanhThenTanhText } })
    {
        const fs::path model = write (std::string (name) + ".nam", text);
        for (const int block : { 17, 512 })
        {
            SCOPED_TRACE (std::string (name) + " in blocks of " + std::to_string (block));
            const ToolResult result = run ({ model.string(), in.string(), (directory / "out.wav").string(), "--block",
                                             std::to_string (block) });
            ASSERT_TRUE (result.exited) << "the command crashed";
            ASSERT_EQ (result.code, 0) << result.errors;

            auto generic = build_and_reset (genericTwin (nlohmann::json::parse (text)), block);
            const auto expected = run_blocks (*generic, { input }, block)[0];
            const FloatWav wav = read_output (directory / "out.wav");
            ASSERT_EQ (wav.samples.size(), expected.size());
            double difference = 0.0, energy = 0.0;
            for (std::size_t i = 0; i < expected.size(); ++i)
            {
                difference += (wav.samples[i] - expected[i]) * (wav.samples[i] - expected[i]);
                energy += expected[i] * expected[i];
            }
            // A silent reference would make any output pass, so it must carry energy.
            ASSERT_GT (energy, 0.0);
            // Relative RMS error, so the bound does not depend on the output's level.
            EXPECT_LE (std::sqrt (difference / energy), 1e-6);
        }
    }
}

TEST_F (RunModelTool, PartlySupportedVersionWarnsOnStandardError)
{
    const fs::path model = write_model ("new.nam", small_lstm ("0.7.1"));
    const fs::path in = write ("in.wav", wav_bytes ({}, random_signal (100, 1)));
    // The input is 48000 Hz while --rate asks for 96000; the run must still succeed and produce
    // all 100 frames.
    const ToolResult result = run ({ model.string(), in.string(), (directory / "out.wav").string(), "--rate", "96000" });
    ASSERT_TRUE (result.exited);
    EXPECT_EQ (result.code, 0);
    EXPECT_NE (result.errors.find ("Model config is a partially-supported version 0.7.1. Continuing with partial support."),
               std::string::npos)
        << result.errors;
    EXPECT_EQ (read_output (directory / "out.wav").samples.size(), 100u);
}

//==============================================================================
struct BadRun
{
    const char* what;
    std::string model;                  // file contents; empty: no file
    std::string wav;                    // file contents; empty: no file
    std::vector<std::string> arguments; // after MODEL IN OUT ("-" drops those three)
    // Expected exit status: 1 in the table for unreadable or unusable files, 2 for bad options and
    // missing arguments.
    int code;
    // A substring that must appear in standard error.
    const char* message;
    bool output_in_missing_folder = false;
};

// Dropping the last bytes leaves the data chunk declaring more than is present, e.g. 128 declared
// bytes of 64 16-bit frames with 125 left.
std::string short_wav (std::string bytes, std::size_t cut)
{
    bytes.resize (bytes.size() - cut);
    return bytes;
}

std::string wav_without_data()
{
    std::string bytes = wav_bytes ({}, {});
    // With no samples the data chunk is the file's tail, so cutting at its tag leaves a file that
    // ends after the LIST chunk.
    return bytes.substr (0, bytes.rfind ("data"));
}

std::vector<BadRun> bad_runs()
{
    const std::string good_model = passthrough_model().dump();
    const std::string good_wav = wav_bytes ({}, random_signal (64, 2));
    nlohmann::json bad_model = small_lstm();
    // A valid small LSTM with only hidden_size made invalid, so that exact message is reached.
    bad_model["config"]["hidden_size"] = 0;
    WavLayout no_channels;
    // Zero channels also makes the byte rate and block alignment zero.
    no_channels.channels = 0;
    return {
        { "missing model file", "", good_wav, {}, 1, "Cannot read model file" },
        { "model not JSON", "{ \"version\": ", good_wav, {}, 1, "parse error" },
        { "model a JSON array", "[1, 2]", good_wav, {}, 1, "array" },
        { "bad model", bad_model.dump(), good_wav, {}, 1, "LSTM hidden_size must be at least 1" },
        { "unsupported version", small_lstm ("0.4.0").dump(), good_wav, {}, 1, "Model config is an unsupported version 0.4.0." },
        { "unknown architecture", model_document ("Nope", nlohmann::json::object(), {}).dump(), good_wav, {}, 1,
          "No config parser registered for architecture: Nope" },
        { "two-output model", passthrough_model (2).dump(), good_wav, {}, 1, "only mono models can be run" },
        { "missing WAV", good_model, "", {}, 1, "Cannot read WAV file" },
        { "WAV not RIFF", good_model, "just text, long enough", {}, 1, "is not a RIFF/WAVE file" },
        { "8-bit WAV", good_model, wav_bytes ({ 1, 8, 1, 48000, false }, random_signal (10, 1)), {}, 1, "is not supported" },
        { "64-bit float WAV", good_model, wav_bytes ({ 3, 64, 1, 48000, false }, random_signal (10, 1)), {}, 1, "is not supported" },
        { "truncated WAV", good_model, short_wav (good_wav, 3), {}, 1, "is truncated" },
        { "WAV without data", good_model, wav_without_data(), {}, 1, "has no data chunk" },
        { "WAV without channels", good_model, wav_bytes (no_channels, {}), {}, 1, "has no channels" },
        { "output folder missing", good_model, good_wav, {}, 1, "Cannot create output file", true },
        { "block 0", good_model, good_wav, { "--block", "0" }, 2, "--block needs a whole number from 1" },
        { "block not a number", good_model, good_wav, { "--block", "12x" }, 2, "--block needs a whole number from 1" },
        { "block without value", good_model, good_wav, { "--block" }, 2, "--block needs a value." },
        { "rate 0", good_model, good_wav, { "--rate", "0" }, 2, "--rate needs a positive number" },
        { "rate nan", good_model, good_wav, { "--rate", "nan" }, 2, "--rate needs a positive number" },
        { "unknown option", good_model, good_wav, { "--fast" }, 2, "unknown option --fast." },
        { "no arguments", good_model, good_wav, { "-" }, 2, "usage: sumira-run-model" },
    };
}

class RunModelToolRefuses : public RunModelTool, public testing::WithParamInterface<BadRun>
{
};

TEST_P (RunModelToolRefuses, WithAMessageAndExitCode)
{
    const BadRun& bad = GetParam();
    // Empty contents mean no file is written, so the command is pointed at a path that does not
    // exist.
    const fs::path model = bad.model.empty() ? directory / "absent.nam" : write ("model.nam", bad.model);
    const fs::path in = bad.wav.empty() ? directory / "absent.wav" : write ("in.wav", bad.wav);
    const fs::path out = bad.output_in_missing_folder ? directory / "no" / "such" / "out.wav" : directory / "out.wav";

    std::vector<std::string> arguments;
    // The "-" sentinel runs the command with no arguments at all.
    if (bad.arguments != std::vector<std::string> { "-" })
    {
        arguments = { model.string(), in.string(), out.string() };
        arguments.insert (arguments.end(), bad.arguments.begin(), bad.arguments.end());
    }
    const ToolResult result = run (arguments);
    ASSERT_TRUE (result.exited) << "the command crashed";
    EXPECT_EQ (result.code, bad.code) << result.errors;
    EXPECT_NE (result.errors.find (bad.message), std::string::npos) << result.errors;
    // Every refusal message must carry the command's name as a prefix.
    EXPECT_NE (result.errors.find ("sumira-run-model: "), std::string::npos) << result.errors;
    // No output file may be left behind, including for failures found only after the inputs were
    // read.
    EXPECT_FALSE (fs::exists (out)) << "wrote output despite the failure";
}

// Cases are named by index because the `what` texts contain spaces and punctuation that test names
// cannot hold.
INSTANTIATE_TEST_SUITE_P (Table, RunModelToolRefuses, testing::ValuesIn (bad_runs()),
                          [] (const testing::TestParamInfo<BadRun>& info) { return "case" + std::to_string (info.index); });
} // namespace
