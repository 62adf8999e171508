// Capture text with ill-formed UTF-8 everywhere it can arrive from: a file the
// user loads, a saved state's capture data, a path a saved state names. The
// JSON library quotes what it read in its parse errors, and JUCE 7's own UTF-8
// decoding overran the heap on an overlong form in such a message: every way
// in ends with a readable message or a playable capture.

#include "CaptureTestSupport.h"
#include "capture/CaptureData.h"
#include "capture/CaptureLoader.h"
#include "capture/CaptureReader.h"
#include "capture/UntrustedText.h"
#include "support/CaptureLoading.h"
#include "support/CraftedCaptureStates.h"

#include <stdexcept>

using namespace capturetest;
using namespace sumira_test;

namespace
{
constexpr double rate = 48000.0;
const std::string fffd = "\xEF\xBF\xBD"; // U+FFFD

std::string utf8 (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A Linear identity capture with the given metadata.
std::string identity (const std::string& metadata = "{}")
{
    return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},)"
           R"("weights":[1],"sample_rate":48000,"metadata":)" + metadata + "}";
}

// The identity with the first `from` in its text replaced.
std::string identityWith (const std::string& from, const std::string& to)
{
    auto text = identity();
    return text.replace (text.find (from), from.size(), to);
}

std::string utf16LittleEndian (const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text)
    {
        bytes.push_back ((char) (unit & 0xFF));
        bytes.push_back ((char) (unit >> 8));
    }
    return bytes;
}

struct Rig
{
    Rig() : slot (player, "nam")
    {
        player.prepare (rate, 256);
        slot.setHostRate (rate);
    }

    juce::ValueTree restored (const juce::var& path, const juce::var& data)
    {
        juce::ValueTree state ("KELTO");
        state.setProperty ("namPath", path, nullptr);
        state.setProperty ("namName", "Saved", nullptr);
        if (! data.isVoid())
            state.setProperty ("namData", data, nullptr);
        state.setProperty ("namLoudness", -18.0, nullptr);
        slot.restoreState (state);
        return state;
    }

    CapturePlayer player;
    CaptureSlot slot;
};
} // namespace

TEST (HostileCaptureText, EveryWayInEndsInAReadableMessageOrACapture)
{
    // The parser's messages quote what it read, now U+FFFD where the bytes were ill-formed.
    const std::string readError = "Couldn't read the capture: ";
    const std::string syntaxError = readError + "[json.exception.parse_error.101] parse error at line 1, column ";
    const std::string atTheEnd = syntaxError + "136: syntax error while parsing value - invalid literal; last read: '\"metadata\":{}}"
                                 + fffd + "'; expected end of input";
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string error; // empty: loads
        std::string name = {}; // the capture's metadata name when it loads
    };
    const Case cases[] = {
        { "an overlong form after a brace", "{\xC0\x92",
          syntaxError + "2: syntax error while parsing object key - invalid literal; last read: '{" + fffd + "'; expected string literal" },
        { "an overlong form in a key", identityWith ("version", "ver\xC0\xAFsion"), readError + "Model file is missing \"version\"." },
        { "an overlong zero in a string value", identityWith ("Linear", "Lin\xC0\x80" "ear"),
          readError + "No config parser registered for architecture: Lin" + fffd + fffd + "ear" },
        { "an overlong form after a number", identity ("{\"loudness\":-18\xC0\x80}"),
          syntaxError + "148: syntax error while parsing object - invalid literal; last read: '-18" + fffd + "'; expected '}'" },
        { "a sequence cut short at the end", identity() + "\xE2\x82", atTheEnd },
        { "a surrogate at the end", identity() + "\xED\xA0\x80", atTheEnd },
        { "an overlong form before the first brace", "\xC0\xBB" + identity(),
          syntaxError + "2: syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '" + fffd + "'" },
        { "a surrogate in the capture's name", identity ("{\"name\":\"Amp \xED\xA0\x80\"}"), "", "Amp " + fffd + fffd + fffd },
        { "a sequence cut short in the name", identity ("{\"name\":\"Amp \xE2\x82\"}"), "", "Amp " + fffd },
        { "UTF-16 with a lone surrogate in the name", utf16LittleEndian (u"{\"version\":\"0.5.4\",\"architecture\":\"Linear\","
                                                                        u"\"config\":{\"receptive_field\":1,\"bias\":false},"
                                                                        u"\"weights\":[1],\"metadata\":{\"name\":\"A\xD800\"}}"),
          "", "A" + fffd },
        { "a zero byte ends the text", identity() + std::string ("\0\xC0\x80", 3), "", "" },
    };

    ScratchFolder scratch;
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = scratch.write ("capture" + juce::String (index++) + ".nam", c.bytes);

        // Read from the file's bytes, as the loader's reader does.
        juce::String error;
        const auto parsed = olnam::parseCapture (olnam::textFromData (c.bytes.data(), c.bytes.size()), {}, rate, -18.0, error);
        EXPECT_EQ (utf8 (error), c.error);
        EXPECT_TRUE (olnam::isWellFormedUtf8 (utf8 (error)));
        if (c.error.empty())
        {
            ASSERT_NE (parsed, nullptr);
            EXPECT_EQ (utf8 (parsed->name), c.name);
        }

        // Loaded by the user, on the loader thread.
        {
            Rig rig;
            rig.slot.requestLoad (file);
            ASSERT_TRUE (finishLoading (rig.slot));
            EXPECT_EQ (utf8 (rig.slot.errorText()), c.error);
            EXPECT_EQ (rig.slot.currentInfo().has_value(), c.error.empty());
        }

        // Restored from a saved state's data, and from its path alone.
        {
            Rig rig;
            rig.restored ({}, encodedCapture (c.bytes));
            EXPECT_EQ (utf8 (rig.slot.errorText()), c.error.empty() ? "" : "The saved capture couldn't be read: " + c.error);
            EXPECT_EQ (rig.slot.currentInfo().has_value(), c.error.empty());
        }
        {
            Rig rig;
            rig.restored (file, {});
            EXPECT_EQ (utf8 (rig.slot.errorText()), c.error.empty() ? "" : "Couldn't find this capture on this computer. Load it again.");
            EXPECT_EQ (rig.slot.currentInfo().has_value(), c.error.empty());
        }
    }
}

TEST (HostileCaptureText, ALoaderFailureQuotingIllFormedBytesReadsClearly)
{
    olnam::Loader loader ([] (const juce::String&, double, juce::String&) -> std::unique_ptr<olnam::LoadedCapture> {
        throw std::runtime_error ("bad \xC0\x92 bytes \xED\xA0\x80 cut \xE2\x82");
    });
    loader.requestLoad ("/any.nam", rate);
    std::optional<olnam::LoadResult> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! (result = loader.takeResult()).has_value() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (utf8 (result->error),
               "Couldn't read the capture: bad " + fffd + fffd + " bytes " + fffd + fffd + fffd + " cut " + fffd);
}
