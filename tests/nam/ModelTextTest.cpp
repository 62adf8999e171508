// Model files read from text as the capture reader reads them: the same
// documents, models and messages as the JSON library's own parse, in bounded
// memory, and refused early when the text holds what no model needs.

#include "nam/dsp.h"
#include "nam/model_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "HeapWatch.h"
#include "ModelTestSupport.h"

using nlohmann::json;
using sumira_test::error_of;

namespace
{
// A Linear model of three taps and a bias, with the weights list given as text.
std::string linear_text (const std::string& weights, const std::string& extra = "")
{
    // The `extra` text goes between the sample rate and the weights, so it must end with a comma.
    // A key it repeats is followed by the real weights list, which is why a repeated "weights"
    // there loses to this one.
    return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":true},"sample_rate":48000,)"
           + extra + R"("weights":)" + weights + "}";
}

// Returns `count` copies of `piece` joined, or an empty string for a count of zero. Reserving the
// full size first lets the limit cases build texts of millions of pieces in one allocation.
std::string repeated (const std::string& piece, std::size_t count)
{
    std::string text;
    text.reserve (piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// What a build makes of a model: its record's text parts and its output for a fixed signal.
struct Built
{
    // `error` is empty when the whole build and run succeeded. If something threw partway, the
    // fields set before the throw keep their values and the rest stay default, so a comparison
    // also checks how far each path got.
    std::string error, version, architecture, metadata;
    double rate = 0.0;
    std::vector<double> output;

    // The defaulted comparison checks every field, including each output sample as an exact
    // double, so both parse paths must produce bit-identical audio.
    bool operator== (const Built&) const = default;
};

// Googletest prints a mismatched Built through this. A success shows its architecture and metadata
// dump, and a failure shows only its message.
std::ostream& operator<< (std::ostream& stream, const Built& built)
{
    return stream << (built.error.empty() ? built.architecture + " " + built.metadata : "error: " + built.error);
}

template <typename Build>
Built build_with (const Build& build)
{
    // Building, resetting and processing all run inside error_of, so a throw from any of them
    // becomes `built.error` instead of ending the test.
    Built built;
    built.error = error_of ([&] {
        nam::ModelFileRecord record;
        auto model = build (record);
        built.version = record.version;
        built.architecture = record.architecture;
        built.metadata = record.metadata.dump();
        built.rate = record.expected_sample_rate;
        // The maximum block size of 64 matches the block size of the run below. The 200 frames go
        // in as three blocks of 64 and a last block of 8 frames.
        model->Reset (48000.0, 64);
        built.output = sumira_test::run_mono (*model, sumira_test::random_signal (200, 3), 64);
    });
    // The "(no error)" text from error_of becomes empty, so a success compares and prints the same
    // way whichever path produced it.
    if (built.error == "(no error)")
        built.error.clear();
    return built;
}
} // namespace

TEST (ModelText, BuildsWhatTheLibrarysOwnParseBuildsAndRefusesWhatItRefuses)
{
    const auto linear = linear_text ("[0.5,-0.25,1E-1,0]");
    // The second model's list holds booleans, which the first case treats as 1 and 0. The outer
    // Sequential model's own weights list is empty.
    const auto chain = R"({"version":"0.5.4","architecture":"Sequential","config":{"models":[)" + linear + ","
                       + linear_text ("[2,true,false,-3]") + R"(]},"weights":[]})";
    const auto container = R"({"version":"0.5.4","architecture":"SlimmableContainer","weights":[],"config":{"submodels":[)"
                           R"({"max_value":0.5,"model":)" + linear + R"(},{"max_value":1,"model":)" + chain + "}]}}";
    // The cases mix texts that build with texts that fail. The test only requires that both paths
    // agree, including on the exact message when they fail.
    struct Case
    {
        const char* what;
        std::string text;
    };
    // For "cut short inside the weights", dropping the last five characters of `linear` leaves
    // text ending in "1E-", so it stops inside an incomplete exponent.
    const Case cases[] = {
        { "every kind of number, and booleans as 1 and 0", linear_text ("[7, -2, 2.5e-1, true]") },
        { "the weights before everything else", R"({"weights":[1,2,3,4],"config":{"bias":true,"receptive_field":3},"architecture":"Linear","version":"0.5.0"})" },
        { "a repeated weights list: the last one counts", linear_text ("[1,1,1,1]", R"("weights":[9,9],)") },
        { "metadata may hold a weights list of anything",
          linear_text ("[1,0,0,0]", R"("metadata":{"weights":["a",{},[1]],"loudness":-12.5,"name":"A \u00e9 \u0000 b"},)") },
        { "a chain of two models", chain },
        { "a container of a model and a chain", container },
        { "no weights", R"({"version":"0.5.0","architecture":"Linear","config":{"receptive_field":1,"bias":false}})" },
        { "weights as an object", linear_text ("{\"a\":1}") },
        { "weights as a string", linear_text ("\"1,2\"") },
        { "weights as null", linear_text ("null") },
        { "a string among the weights", linear_text ("[1,\"2\",3,4]") },
        { "null among the weights", linear_text ("[1,2,null,4]") },
        { "an object among the weights", linear_text ("[{},1,2,3]") },
        { "a list among the weights", linear_text ("[1,[2],3,4]") },
        { "a string among a nested model's weights", R"({"version":"0.5.4","architecture":"Sequential","config":{"models":[)"
                                                         + linear_text ("[1,2,\"x\",4]") + R"(]},"weights":[]})" },
        { "too few weights", linear_text ("[1,2]") },
        { "not an object", "[1,2,3]" },
        { "empty text", "" },
        { "cut short", linear.substr (0, linear.size() / 2) },
        { "cut short inside the weights", linear.substr (0, linear.size() - 5) },
        { "text after the document", linear + " x" },
        { "a number past double's range", linear_text ("[1e999,1,1,1]") },
        { "an unknown literal among the weights", linear_text ("[1,nul,1,1]") },
        { "an ill-formed UTF-8 string", linear_text ("[1,1,1,1]", "\"metadata\":{\"name\":\"\xC0\x92\"},") },
        { "a lone surrogate escape", linear_text ("[1,1,1,1]", "\"metadata\":{\"name\":\"\\ud800\"},") },
        { "an unsupported version", R"({"version":"0.9.0","architecture":"Linear","config":{},"weights":[1]})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // json::parse runs inside the build lambda, so its parse errors are caught by error_of
        // just as the bounded parser's errors are.
        const auto library = build_with ([&] (nam::ModelFileRecord& record) {
            return nam::build_model (json::parse (c.text), record, false);
        });
        const auto bounded = build_with ([&] (nam::ModelFileRecord& record) {
            return nam::build_model_consuming (nam::parse_model_text (c.text), record, false);
        });
        // Equal results mean the same record texts, sample rate, output samples or error message
        // from both parsers.
        EXPECT_EQ (bounded, library);
    }
}

TEST (ModelText, WeightsListsArePackedAsFloats)
{
    // Integers, a negative, an exponent form, booleans and a very large integer are all expected
    // as their float conversions.
    const auto document = nam::parse_model_text (linear_text ("[7, -2, 2.5e-1, true, false, 18446744073709551615]"));
    EXPECT_TRUE (nam::is_packed_weights (document.at ("weights")));
    EXPECT_EQ (nam::read_weights (document), (std::vector<float> { 7.0f, -2.0f, 0.25f, 1.0f, 0.0f, 18446744073709551615.0f }));
    // A "weights" list nested under metadata stays an ordinary list and is not packed.
    EXPECT_FALSE (nam::is_packed_weights (nam::parse_model_text (R"({"metadata":{"weights":[1]}})").at ("metadata").at ("weights")));
}

TEST (ModelText, RefusesWhatNoModelNeedsAsSoonAsTheTextShowsIt)
{
    // count + 1 zeros.
    const auto weights_of = [] (std::size_t count) {
        std::string list (1, '[');
        list += repeated ("0,", count);
        return list + "0]";
    };
    struct Case
    {
        const char* what;
        std::string text, message;
        // This is the ceiling on the peak heap bytes HeapWatch records during the parse, written
        // as shifts such as 10u << 20 for 10 MiB.
        std::size_t heap_budget;
    };
    const std::string type_error = "[json.exception.type_error.302] type must be number, but is ";
    // The limits come from the library's constants, but the expected messages spell the numbers
    // out, so the two must be changed together. In the nested case, weights_of(limit / 2 - 1) and
    // weights_of(limit / 2) hold limit / 2 and limit / 2 + 1 zeros, which together make limit + 1
    // for an even limit.
    const auto limit = static_cast<std::size_t> (nam::max_model_weights);
    const std::string too_many_weights = "Model file holds more than 2228224 weights.";
    const auto text_limit = static_cast<std::size_t> (nam::max_document_text_bytes);
    const std::string too_much_text = "Model file holds more than 4194304 bytes of keys and strings.";
    const Case cases[] = {
        // The weights allowed take 9 MB as floats, reserved at once (a list
        // before others for the text's every number, then cut to its size).
        { "one weight more than the limit", linear_text (weights_of (limit)), too_many_weights, 10u << 20 },
        { "the limit counts nested models' weights together",
          R"({"version":"0.5.4","architecture":"Sequential","weights":[],"config":{"models":[)"
              + linear_text (weights_of (limit / 2 - 1)) + "," + linear_text (weights_of (limit / 2)) + "]}}",
          too_many_weights, 18u << 20 },
        // Four million empty objects: refused at the first, whatever follows.
        { "a weights list of empty objects", linear_text ("[" + repeated ("{},", 4000000) + "0]"), type_error + "object",
          1u << 20 },
        { "a list after many numbers", linear_text ("[" + repeated ("0,", 1000000) + "[0]]"), type_error + "array", 8u << 20 },
        { "a version later in the text is not read first",
          R"({"weights":[{}],"version":"0.9.0","architecture":"Linear","config":{}})", type_error + "object", 1u << 20 },
        { "too many values besides the weights",
          linear_text ("[1,1,1,1]", R"("metadata":{"history":)" + weights_of (std::size_t { 1 } << 18) + "},"),
          "Model file holds more than 262144 values besides its weights.", 32u << 20 },
        // The parser holds a string being read twice over, each growing by doubling.
        { "a string longer than the limit", linear_text ("[1,1,1,1]", R"("metadata":{"name":")" + std::string (64u << 20, 'a') + "\"},"),
          too_much_text, 24u << 20 },
        { "strings longer than the limit together",
          linear_text ("[1,1,1,1]", R"("metadata":{"a":")" + std::string (text_limit / 2, 'a') + R"(","b":")"
                                        + std::string (text_limit / 2, 'b') + "\"},"),
          too_much_text, 24u << 20 },
        { "a number of 1025 characters", linear_text ("[1,1,1,0." + std::string (1023, '1') + "]"),
          "Model file holds a number of more than 1024 characters.", 1u << 20 },
        { "a number of 1024 characters", linear_text ("[1,1,1,0." + std::string (1022, '1') + "]"), "", 1u << 20 },
        { "nesting deeper than 256 levels", linear_text ("[1,1,1,1]", R"("config":)" + std::string (1000000, '[')),
          "Model file nests deeper than 256 levels.", 1u << 20 },
        // The document is level 1: its config's 253rd nested object holds a list at level 256.
        { "a weights list 256 levels down", R"({"config":)" + repeated (R"({"a":)", 253) + R"({"weights":[1]})" + std::string (254, '}'),
          "", 1u << 20 },
        { "a weights list 257 levels down", R"({"config":)" + repeated (R"({"a":)", 254) + R"({"weights":[1]})" + std::string (255, '}'),
          "Model file nests deeper than 256 levels.", 1u << 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string message;
        std::size_t peak = 0;
        {
            HeapWatch watch;
            // The parsed document is thrown away; only the message and the heap peak are checked.
            message = error_of ([&] { (void) nam::parse_model_text (c.text); });
            // The peak is read inside the block, while the watch still exists. Its scope covers
            // only the parse and not the building of the case text.
            peak = watch.peak_bytes();
        }
        // An empty expected message means the parse must succeed.
        EXPECT_EQ (message, c.message.empty() ? "(no error)" : c.message);
        // `peak >> 20` reports whole MiB, rounded down.
        EXPECT_LE (peak, c.heap_budget) << "held " << (peak >> 20) << " MB at most";
    }
}

TEST (ModelText, AStopRequestEndsParsingAndBuilding)
{
    // The list holds 200001 zeros.
    const auto text = linear_text ("[" + repeated ("0,", 200000) + "0]");
    // The flag starts set, so every call made inside the scope sees a stop request at once.
    std::atomic<bool> stop { true };
    {
        // The flag takes effect only within this scope. The build after the block shows that
        // loading works again once the flag is gone.
        const nam::ScopedStopFlag flag (stop);
        EXPECT_EQ (error_of ([&] { (void) nam::parse_model_text (text); }), "Model loading was stopped.");
        EXPECT_THROW ((void) nam::parse_model_text (text), nam::load_stopped);
        // The document is parsed by json::parse outside the flag check, so the throw here can only
        // come from build_model itself.
        EXPECT_THROW (nam::build_model (json::parse (linear_text ("[1,1,1,1]"))), nam::load_stopped);

        // The weights are read with the request looked at every 64 Ki of them.
        std::vector<float> weights (1 << 17);
        // The cursor covers 131072 floats. The first read of 32768 ends before the 65536 mark and
        // returns normally, while the second read reaches that mark and throws.
        nam::WeightCursor cursor (weights);
        std::vector<float> first (1 << 15);
        cursor.read (first.data(), first.size());
        EXPECT_THROW (cursor.read (first.data(), first.size()), nam::load_stopped);
    }
    nam::ModelFileRecord record;
    // With no flag in scope, the same small model builds and yields a non-null model.
    EXPECT_NE (nam::build_model_consuming (nam::parse_model_text (linear_text ("[1,1,1,1]")), record, false), nullptr);
}
