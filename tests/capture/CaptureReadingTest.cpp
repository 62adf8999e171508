/*
 * Tests how capture files and capture text become LoadedCapture records, and the small helpers
 * that read metadata and describe a record. Each test is a table of cases. The reading tests write
 * documents built by the shared test support into a scratch folder, load each one, and then check
 * either the exact error message or the record's fields, rates and measured loudness. The last
 * test runs a long read on its own thread, raises its stop flag partway through, and checks that
 * the read ends without giving a capture or an error.
 */
#include "CaptureTestSupport.h"
#include "capture/CaptureReader.h"
#include "support/LoudnessReference.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace capturetest;
using namespace sumira_test;
using nlohmann::json;

namespace
{
// The loudness an identity model measures at this rate.
double identityLoudness (double rate)
{
    // The expected playback loudness of a model that passes its input unchanged: the reference
    // phrase at this rate, measured directly. A gain case adds toDb (gain) to it, so a gain of
    // 0.25 expects about 12 dB less.
    return referenceLoudnessDb (referenceTestPhrase (rate), rate);
}

// Returns the exact message the JSON parser gives for this text, so the "bad JSON" case compares
// against whatever the parser really says instead of a copy written into the test. Text that
// parses returns "(parsed)", which no load error equals, so that case would then fail.
std::string parseErrorOf (const std::string& text)
{
    try
    {
        // The parse is done only for the exception it throws; its result is dropped.
        [[maybe_unused]] const auto parsed = json::parse (text);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(parsed)";
}

// Takes the document by value and replaces its "metadata" entry, so the caller's document is left
// unchanged.
json withMetadata (json document, json metadata)
{
    document["metadata"] = std::move (metadata);
    return document;
}

// A valid capture padded with blanks to exactly `bytes` bytes.
std::string paddedIdentity (juce::int64 bytes)
{
    // JSON allows trailing blanks, so the padded text still parses as the same identity capture.
    // The byte count must be at least the length of the dump, because a smaller count would cut
    // the text and break the JSON.
    auto text = linearCapture ({ 1.0f }).dump();
    text.resize ((size_t) bytes, ' ');
    return text;
}

// One expectation for both outcomes: a non-empty error selects the refusal checks, and the other
// fields are then ignored.
struct Expected
{
    juce::String error; // empty when the capture loads
    juce::String architecture;
    // sampleRate is the rate the capture declares, and runRate is the rate its model is reset to.
    // The "adapts" case expects 48000 and 44100 when the host runs at 44100.
    double sampleRate = 0.0, runRate = 0.0;
    bool resample = false;
    // When this is empty, only a finite loudness is required. The WaveNet and LSTM cases give
    // none.
    std::optional<double> loudnessDb; // playback loudness, measured
};

Expected loads (juce::String architecture, double sampleRate, double runRate, bool resample,
                std::optional<double> loudnessDb = {})
{
    return { {}, std::move (architecture), sampleRate, runRate, resample, loudnessDb };
}

// The zeroed fields are never compared, because the loop moves to the next case after checking the
// error.
Expected refused (juce::String message)
{
    return { std::move (message), {}, 0.0, 0.0, false, {} };
}
} // namespace

TEST (CaptureReading, FilesBecomeRecordsOrTheirMessage)
{
    ScratchFolder scratch;
    const auto fifo = scratch.file ("pipe.nam").getFullPathName();
    // A named pipe at a .nam path has to be refused with the same message as a missing file.
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0600), 0);
    scratch.file ("folder.nam").createDirectory();
    // A real home.nam is written in the home folder. The "~/home.nam" case would therefore find a
    // file if the tilde were expanded, so its refusal shows that the path is taken literally.
    const auto homeCapture = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("home.nam");
    ASSERT_TRUE (homeCapture.replaceWithText (linearCapture ({ 1.0f }).dump()));

    // Cut off after the first member, so the parser stops at the end of the input.
    const std::string badJson = "{ \"version\": \"0.5.4\", ";
    // Errors raised while the runtime reads the document carry this prefix. File checks such as
    // "File not found" do not.
    const auto readError = [] (const std::string& what) { return juce::String ("Couldn't read the capture: ") + what; };
    const auto rateError = [&] (const char* rate) {
        // The rate appears in the number format the message uses, so 1e9 is written as "1e+09".
        return readError (std::string ("Model sample rate must be between 8000 and 384000 Hz, got ") + rate + ".");
    };
    json wrongType = linearCapture ({ 1.0f });
    // A string where an array is expected yields the parser's type_error.302 message.
    wrongType["weights"] = "1.0";
    auto rateOf = [] (json document, double rate) {
        document["sample_rate"] = rate;
        return document;
    };

    struct Case
    {
        const char* what;
        juce::String path;
        double hostRate;
        Expected expected;
    };
    // These rows show the rules for rates and size. A Linear capture at another rate runs at the
    // host rate without resampling. The WaveNet, LSTM and Sequential rows keep the capture's own
    // rate and resample. An LSTM that declares no rate counts as 48 kHz. A host rate half a hertz
    // away from the capture's rate is used as it is. A file of exactly maxCaptureFileBytes loads,
    // and one byte more is refused.
    const Case cases[] = {
        { "Linear identity", scratch.write ("identity.nam", linearCapture ({ 1.0f }, 44100.0)), 44100.0,
          loads ("Linear", 44100.0, 44100.0, false, identityLoudness (44100.0)) },
        { "Linear gain", scratch.write ("gain.nam", linearCapture ({ 0.25f }, 48000.0)), 48000.0,
          loads ("Linear", 48000.0, 48000.0, false, identityLoudness (48000.0) + toDb (0.25)) },
        { "Linear at another rate adapts: runs at the host rate, measured at its own",
          scratch.write ("adapts.nam", linearCapture ({ 1.0f }, 48000.0)), 44100.0,
          loads ("Linear", 48000.0, 44100.0, false, identityLoudness (48000.0)) },
        { "tiny WaveNet at its own rate", scratch.write ("wavenet.nam", waveNetCapture ({ 1, 2, 4 }, 3, 2, 5, 44100.0)),
          48000.0, loads ("WaveNet", 44100.0, 44100.0, true) },
        { "tiny LSTM without a rate: 48 kHz, resampled", scratch.write ("lstm.nam", lstmCapture (1, 3, 6, std::nullopt)),
          44100.0, loads ("LSTM", 48000.0, 48000.0, true) },
        { "half a hertz off runs at the host rate", scratch.write ("near.nam", waveNetCapture ({ 1, 2 }, 2, 2, 7, 48000.0)),
          48000.5, loads ("WaveNet", 48000.0, 48000.5, false) },
        { "a chain around an identity resamples",
          scratch.write ("chain.nam", sequentialCapture (linearCapture ({ 1.0f }, std::nullopt), 44100.0)), 48000.0,
          loads ("Sequential", 44100.0, 44100.0, true, identityLoudness (44100.0)) },
        { "two outputs", scratch.write ("stereo.nam", linearCapture ({ 1.0f }, 48000.0, 2)), 48000.0,
          refused ("Only mono captures are supported") },
        { "bad JSON", scratch.write ("bad.nam", badJson), 48000.0, refused (readError (parseErrorOf (badJson))) },
        { "weights of the wrong type", scratch.write ("types.nam", wrongType), 48000.0,
          refused (readError ("[json.exception.type_error.302] type must be array, but is string")) },
        { "unknown architecture", scratch.write ("banana.nam", captureDocument ("Banana", json::object(), {})), 48000.0,
          refused (readError ("No config parser registered for architecture: Banana")) },
        { "sample rate 1", scratch.write ("rate1.nam", rateOf (linearCapture ({ 1.0f }), 1.0)), 48000.0, refused (rateError ("1")) },
        { "sample rate 1e9", scratch.write ("rate1e9.nam", rateOf (linearCapture ({ 1.0f }), 1.0e9)), 48000.0,
          refused (rateError ("1e+09")) },
        { "exactly 64 MiB", scratch.write ("big.nam", paddedIdentity (olnam::maxCaptureFileBytes)), 48000.0,
          loads ("Linear", 48000.0, 48000.0, false, identityLoudness (48000.0)) },
        { "one byte more", scratch.write ("bigger.nam", paddedIdentity (olnam::maxCaptureFileBytes + 1)), 48000.0,
          refused ("That file is too big to be a capture") },
        { "a folder", scratch.file ("folder.nam").getFullPathName(), 48000.0, refused ("File not found") },
        { "a FIFO", fifo, 48000.0, refused ("File not found") },
        { "a device", "/dev/zero", 48000.0, refused ("File not found") },
        { "no such file", scratch.file ("missing.nam").getFullPathName(), 48000.0, refused ("File not found") },
        { "an empty path", {}, 48000.0, refused ("File not found") },
        { "a relative path", "identity.nam", 48000.0, refused ("File not found") },
        // The framework would open it in the home folder, the file checks would look in the working folder.
        { "a path from the home folder's '~'", "~/" + homeCapture.getFileName(), 48000.0, refused ("File not found") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Preset so that the test can see whether a successful load writes to the error. The check
        // below expects it to be left unchanged.
        juce::String error = "untouched";
        const auto capture = olnam::loadCaptureFile (c.path, c.hostRate, error);
        if (c.expected.error.isNotEmpty())
        {
            EXPECT_EQ (capture, nullptr);
            EXPECT_EQ (error, c.expected.error);
            continue;
        }
        ASSERT_NE (capture, nullptr) << error;
        EXPECT_EQ (error, "untouched");
        ASSERT_NE (capture->model, nullptr);
        EXPECT_EQ (capture->architecture, c.expected.architecture);
        EXPECT_EQ (capture->sampleRate, c.expected.sampleRate);
        EXPECT_EQ (capture->runRate, c.expected.runRate);
        EXPECT_EQ (capture->resample, c.expected.resample);
        // preparedRate records the host rate that was asked for, even where runRate differs, as in
        // the adapts and WaveNet rows.
        EXPECT_EQ (capture->preparedRate, c.hostRate);
        EXPECT_EQ (capture->path, c.path);
        // Only the last extension is removed, so "My Amp.v2.nam" would give "My Amp.v2".
        EXPECT_EQ (capture->fileName, juce::File (c.path).getFileNameWithoutExtension());
        EXPECT_EQ (capture->displayName, capture->fileName);
        EXPECT_EQ (capture->model->get_reset_sample_rate(), c.expected.runRate);
        // Each loaded model is set up for blocks of at most 512 samples, whatever the host rate
        // is.
        EXPECT_EQ (capture->model->get_max_buffer_size(), 512);
        // Checked for every loaded case, including those with no expected value.
        EXPECT_TRUE (std::isfinite (capture->playbackLoudness));
        if (c.expected.loudnessDb)
        {
            EXPECT_NEAR (capture->playbackLoudness, *c.expected.loudnessDb, 1.0e-3);
        }
    }
}

TEST (CaptureReading, MetadataFillsTheRecord)
{
    // Values of mixed types: modeled_by is a number and output_level_dbu is null, so their record
    // fields come out empty.
    const auto document = withMetadata (linearCapture ({ 1.0f }),
                                        { { "name", "Crunch \xc3\xa9" },
                                          { "gear_type", "amp_cab" },
                                          { "gear_make", "Acme" },
                                          { "gear_model", "Plexi" },
                                          { "tone_type", "crunch" },
                                          { "modeled_by", 42 },
                                          { "loudness", -20 },
                                          { "input_level_dbu", 12.5 },
                                          { "output_level_dbu", nullptr } });
    const auto text = juce::String (document.dump());

    struct Case
    {
        const char* what;
        juce::String text, path;
        juce::String displayName, fileName, name;
    };
    const auto unnamed = juce::String (linearCapture ({ 1.0f }).dump());
    // The display name comes from the file name when a path is given, including a path with
    // backslashes. For text alone it comes from the metadata name, and falls back to "Capture"
    // when there is none. fileName is also "Capture" when no path is given.
    const Case cases[] = {
        { "from a file: named by the file", text, "/captures/My Amp.v2.nam", "My Amp.v2", "My Amp.v2",
          juce::CharPointer_UTF8 ("Crunch \xc3\xa9") },
        { "from a Windows path", text, "C:\\Users\\ann\\Captures\\Lead.nam", "Lead", "Lead",
          juce::CharPointer_UTF8 ("Crunch \xc3\xa9") },
        { "from text alone: named by its metadata", text, {}, juce::CharPointer_UTF8 ("Crunch \xc3\xa9"), "Capture",
          juce::CharPointer_UTF8 ("Crunch \xc3\xa9") },
        { "from text alone without a name", unnamed, {}, "Capture", "Capture", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        // The fourth argument overrides the playback loudness, so -23.5 is kept and nothing is
        // measured.
        const auto capture = olnam::parseCapture (c.text, c.path, 48000.0, -23.5, error);
        ASSERT_NE (capture, nullptr) << error;
        EXPECT_EQ (capture->displayName, c.displayName);
        EXPECT_EQ (capture->fileName, c.fileName);
        EXPECT_EQ (capture->name, c.name);
        EXPECT_EQ (capture->captureText, c.text);
        EXPECT_EQ (capture->playbackLoudness, -23.5); // the override: nothing measured
    }

    juce::String error;
    // With no override, the loudness is measured. The metadata's -20 goes only into the loudness
    // field.
    const auto capture = olnam::parseCapture (text, {}, 48000.0, std::nullopt, error);
    ASSERT_NE (capture, nullptr);
    EXPECT_EQ (capture->gearType, "amp_cab");
    EXPECT_EQ (capture->gearMake, "Acme");
    EXPECT_EQ (capture->gearModel, "Plexi");
    EXPECT_EQ (capture->toneType, "crunch");
    EXPECT_EQ (capture->modeledBy, ""); // not a string
    EXPECT_EQ (capture->loudness, std::optional<double> (-20.0));
    EXPECT_EQ (capture->inputLevelDbu, std::optional<double> (12.5));
    EXPECT_EQ (capture->outputLevelDbu, std::nullopt);
    EXPECT_NEAR (capture->playbackLoudness, identityLoudness (48000.0), 1.0e-3); // measured, not the metadata's

    // A loudness that is not a number is measured instead.
    const auto measured = olnam::parseCapture (text, {}, 48000.0, std::numeric_limits<double>::quiet_NaN(), error);
    // A NaN override counts as no override: the loudness is measured, just as with nullopt.
    ASSERT_NE (measured, nullptr);
    EXPECT_NEAR (measured->playbackLoudness, identityLoudness (48000.0), 1.0e-3);

    // A loudness given as a string fails inside the runtime, with its type error.
    const auto stringLoudness = withMetadata (linearCapture ({ 1.0f }), { { "loudness", "-20" } });
    // The loader does not check the loudness type itself. The runtime's type error is passed on
    // with the usual prefix.
    EXPECT_EQ (olnam::parseCapture (juce::String (stringLoudness.dump()), {}, 48000.0, std::nullopt, error), nullptr);
    EXPECT_EQ (error, "Couldn't read the capture: [json.exception.type_error.302] type must be number, but is string");
}

TEST (CaptureReading, MetadataLookupsNeverThrow)
{
    // One entry of each JSON type, including a number written as text.
    const json metadata { { "text", "a" }, { "whole", 3 }, { "unsigned", 4u }, { "real", -1.5 },
                          { "flag", true }, { "none", nullptr }, { "numberText", "7" } };
    struct Case
    {
        json metadata;
        const char* key;
        juce::String text;
        std::optional<double> number;
    };
    // Only strings give text. Signed, unsigned and floating-point numbers give a number. Booleans,
    // null, numeric text and absent keys give neither. So do metadata that is an array and
    // metadata that is null.
    const Case cases[] = {
        { metadata, "text", "a", std::nullopt },     { metadata, "whole", "", 3.0 },
        { metadata, "unsigned", "", 4.0 },           { metadata, "real", "", -1.5 },
        { metadata, "flag", "", std::nullopt },      { metadata, "none", "", std::nullopt },
        { metadata, "numberText", "7", std::nullopt }, { metadata, "absent", "", std::nullopt },
        { json::array ({ 1, 2 }), "text", "", std::nullopt }, { json(), "text", "", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (olnam::metadataString (c.metadata, c.key), c.text);
        EXPECT_EQ (olnam::metadataNumber (c.metadata, c.key), c.number);
    }
}

TEST (CaptureReading, DescriptionAndCabinetFromTheRecord)
{
    // The display name is always "Display", so a name equal to it can be seen to be left out of
    // the description.
    const auto info = [] (juce::String name, juce::String gearType, juce::String make, juce::String model,
                          juce::String modeledBy, double rate, std::optional<double> inputLevel) {
        olnam::CaptureInfo i;
        i.displayName = "Display";
        i.name = std::move (name);
        i.gearType = std::move (gearType);
        i.gearMake = std::move (make);
        i.gearModel = std::move (model);
        i.modeledBy = std::move (modeledBy);
        i.sampleRate = rate;
        i.inputLevelDbu = inputLevel;
        return i;
    };
    struct Case
    {
        olnam::CaptureInfo info;
        juce::String description;
        bool includesCab;
    };
    // In these rows, the parts are joined with "  |  ". The name is quoted unless it is empty or
    // equal to the display name. Gear types are matched without regard to case and shown as
    // labels, while unknown types appear as they are. Make and model are trimmed and joined with a
    // space. Rates are shown in kHz with at most one decimal, so 22050 gives 22.1. The input level
    // is shown with one decimal. A cabinet is reported for the cab types and for full_rig and rig.
    const Case cases[] = {
        { info ("Lead", "amp", "Acme", "Plexi", "Ann", 48000.0, 12.0),
          "\"Lead\"  |  Amp  |  Acme Plexi  |  by Ann  |  48 kHz  |  calibrated at 12.0 dBu", false },
        { info ("Display", "AMP_CAB", "", "", "", 44100.0, {}), "Amp + cab  |  44.1 kHz", true },
        { info ("", "Combo", "Acme", "", "", 96000.0, -3.5), "Combo  |  Acme  |  96 kHz  |  calibrated at -3.5 dBu", false },
        { info ("", "amp_pedal_cab", "", " Plexi ", "", 48000.0, {}), "Pedal + amp + cab  |  Plexi  |  48 kHz", true },
        { info ("", "pedal_amp", "", "", "", 22050.0, {}), "Pedal + amp  |  22.1 kHz", false },
        { info ("", "amp_pedal", "", "", "", 48000.0, {}), "Pedal + amp  |  48 kHz", false },
        { info ("", "pedal", "", "", "", 48000.0, {}), "Pedal  |  48 kHz", false },
        { info ("", "preamp", "", "", "", 48000.0, {}), "Preamp  |  48 kHz", false },
        { info ("", "studio", "", "", "", 48000.0, {}), "Studio gear  |  48 kHz", false },
        { info ("", "full_rig", "", "", "", 48000.0, {}), "full_rig  |  48 kHz", true },
        { info ("", "rig", "", "", "", 48000.0, {}), "rig  |  48 kHz", true },
        { info ("", "", "", "", "", 48000.0, {}), "48 kHz", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        EXPECT_EQ (olnam::describeCapture (c.info), c.description);
        EXPECT_EQ (olnam::captureIncludesCab (c.info), c.includesCab);
    }
}

TEST (CaptureReading, AStopRequestEndsALongRead)
{
    // A large LSTM: its warm-up and loudness estimate take seconds, one block
    // of them a few milliseconds. It is stopped once well past parsing, which
    // no stop request ends (slower in an instrumented build).
    ScratchFolder scratch;
    // A large LSTM, so that warm-up and measuring its loudness outlast the sleep below.
    const auto path = scratch.write ("large.nam", lstmCapture (1, 256, 11));

    std::atomic<bool> stop { false }, finished { false };
    std::unique_ptr<olnam::LoadedCapture> capture;
    juce::String error = "untouched";
    std::chrono::steady_clock::time_point endedAt;
    std::thread reader ([&] {
        // Ties this shared flag to the reading thread for as long as the scope lasts, so that
        // raising it is seen inside the read.
        const nam::ScopedStopFlag flag (stop);
        capture = olnam::loadCaptureFile (path, 48000.0, error);
        endedAt = std::chrono::steady_clock::now();
        finished = true;
    });

    // Long enough for parsing to be over and the read to be in model processing, which the stop
    // request can end. An instrumented build gets more time because it runs slower.
    std::this_thread::sleep_for (std::chrono::milliseconds (instrumentedBuild ? 6000 : 1500));
    // Sampled before the stop is raised, so a read that had already finished is reported instead
    // of passing as stopped.
    const bool finishedEarly = finished.load();
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop = true;
    reader.join();

    ASSERT_FALSE (finishedEarly) << "the read was too short to show anything";
    // No capture and no error: the read ended at the stop rather than running
    // to its end. It ends within a block of the model (milliseconds); the
    // bound only catches a read that hangs, far above that on a loaded machine.
    EXPECT_EQ (capture, nullptr);
    // A stopped read reports no error as well as no capture.
    EXPECT_EQ (error, "untouched");
    // The time is measured from just before the flag was raised to the end of the read. The bound
    // catches only a read that runs on.
    EXPECT_LT (std::chrono::duration<double> (endedAt - stoppedAt).count(), 60.0);

    // The same thread reads normally again once its flag is gone.
    EXPECT_NE (olnam::loadCaptureFile (scratch.write ("small.nam", linearCapture ({ 1.0f })), 48000.0, error), nullptr);
}
