/*
 * Tests how a model document is read, checked and built into a nam::DSP, and the behaviour of the
 * DSP and Buffer base classes. Two test-only architectures are registered at static
 * initialization. TestGain reads one weight and can be asked to warm up or to fail. TestNest
 * builds the complete document in its config, which lets the nesting limits be reached. Parameter
 * tables pin every version rule and every refused document to an exact exception type and message.
 * Further tests cover the record that reading fills in, metadata, the per-thread warm-up default
 * and stop flag, whole-block warm-up, splitting long blocks, and how the input history grows and
 * rewinds without allocating.
 */
#include "nam/dsp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "HeapWatch.h"

using nlohmann::json;
using testing::HasSubstr;

namespace
{
//==============================================================================
// Test-only architectures, registered like the real ones.

// Multiplies its one channel by a gain read from the weights and remembers
// the warm-up flag it was constructed with.
class GainModel : public nam::DSP
{
public:
    // constructed_with_warm_up copies the base's warm_up_on_reset as it stands during
    // construction. This is how the WarmUpDefault tests see what a build override set.
    GainModel (float gain_, int warm_up_count_, double rate)
        : nam::DSP (1, 1, rate), gain (gain_), warm_up_count (warm_up_count_), constructed_with_warm_up (warm_up_on_reset)
    {
    }

    void process_block (double** input, double** output, int num_frames) override
    {
        for (int i = 0; i < num_frames; ++i)
            output[0][i] = input[0][i] * gain;
        // frames_processed shows whether a warm-up ran, and how many frames it ran.
        frames_processed += num_frames;
    }

    int warm_up_sample_count() override { return warm_up_count; }

    float gain;
    int warm_up_count;
    bool constructed_with_warm_up;
    long frames_processed = 0;
};

class GainConfig : public nam::ModelConfig
{
public:
    explicit GainConfig (const json& config)
        : warm_up_count (config.value ("warm_up", 0)), fail (config.value ("fail", false))
    {
    }

    // cursor.next() takes the first weight. An empty list is refused with the ended-early message
    // that the BadFiles table expects.
    std::unique_ptr<nam::DSP> create (std::vector<float> weights, double expected_sample_rate) override
    {
        nam::WeightCursor cursor (weights);
        auto model = std::make_unique<GainModel> (cursor.next(), warm_up_count, expected_sample_rate);
        model->Reset (48000.0, 64); // a build that resets must not warm up under a false override
        // Failing only after construction and a Reset lets RestoredAfterAFailedBuild check that
        // the default is put back when a build throws.
        if (fail)
            throw std::runtime_error ("test architecture refused");
        return model;
    }

    int warm_up_count;
    bool fail;
};

// Builds the complete model given as "model" in its config, as containers do.
class NestConfig : public nam::ModelConfig
{
public:
    // at() throws if the config has no "model" entry.
    explicit NestConfig (const json& config) : nested (config.at ("model")) {}

    // Its own weights and rate are ignored. The nested document goes back through the one-argument
    // build_model, so each wrapper adds a nesting level.
    std::unique_ptr<nam::DSP> create (std::vector<float>, double) override { return nam::build_model (nested); }

    json nested;
};

// Registered at namespace scope, so both names exist before any test runs. Registering TestGain a
// second time is refused, as RegistersEachNameOnce checks.
const nam::ParserRegistration gain_registration (
    "TestGain", [] (const json& config, double) { return std::make_unique<GainConfig> (config); });
const nam::ParserRegistration nest_registration (
    "TestNest", [] (const json& config, double) { return std::make_unique<NestConfig> (config); });

json gain_document (const std::string& version = "0.5.0")
{
    // One weight of 0.5, an empty config, and no sample_rate or metadata. Tests add those fields
    // where they need them.
    return json { { "version", version }, { "architecture", "TestGain" }, { "config", json::object() }, { "weights", { 0.5 } } };
}

// Takes the document by value and returns the changed copy, so with and without can be nested to
// build a table row.
json without (json document, const std::string& key)
{
    document.erase (key);
    return document;
}

json with (json document, const std::string& key, json value)
{
    document[key] = std::move (value);
    return document;
}

GainModel& as_gain (const std::unique_ptr<nam::DSP>& model)
{
    return dynamic_cast<GainModel&> (*model);
}

const std::string partial_warning (const std::string& version)
{
    // The exact stderr text, including its trailing newline.
    return "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
}
} // namespace

//==============================================================================
struct VersionCase
{
    std::string version;
    // silent loads with nothing on stderr. warns loads and writes the partial-support warning.
    // refused throws the unsupported-version runtime_error. out_of_range throws std::out_of_range.
    enum Outcome
    {
        silent,
        warns,
        refused,
        out_of_range
    } outcome;
};

class VersionRule : public testing::TestWithParam<VersionCase>
{
};

TEST_P (VersionRule, LoadsWarnsOrRefuses)
{
    const auto& c = GetParam();
    const auto document = gain_document (c.version);
    nam::ModelFileRecord record;

    // Stderr is captured around the build only. The catch blocks ensure the capture is always
    // collected below.
    testing::internal::CaptureStderr();
    std::unique_ptr<nam::DSP> model;
    std::string error;
    bool caught_out_of_range = false;
    // std::out_of_range is caught separately to tell that outcome apart. Any other exception type
    // escapes and fails the test.
    try
    {
        model = nam::build_model (document, record);
    }
    catch (const std::out_of_range& e)
    {
        caught_out_of_range = true;
        error = e.what();
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
    }
    const std::string written = testing::internal::GetCapturedStderr();

    switch (c.outcome)
    {
        case VersionCase::silent:
            EXPECT_NE (model, nullptr) << error;
            EXPECT_EQ (written, "");
            break;
        case VersionCase::warns:
            EXPECT_NE (model, nullptr) << error;
            // Once at reading, once at building.
            EXPECT_EQ (written, partial_warning (c.version) + partial_warning (c.version));
            break;
        case VersionCase::refused:
            EXPECT_EQ (model, nullptr);
            EXPECT_EQ (error, "Model config is an unsupported version " + c.version + ".");
            EXPECT_EQ (written, "");
            break;
        case VersionCase::out_of_range:
            EXPECT_EQ (model, nullptr);
            EXPECT_TRUE (caught_out_of_range);
            EXPECT_EQ (error, "Version string out of range: " + c.version);
            break;
    }
}

// In this table, 0.5.0 through 0.7.0 load silently, with components read as numbers so 0.06.0 and
// 0.5.99 pass. 0.7.1 and 0.7.23 warn. Older or newer versions are refused, and so is any text that
// is not exactly three dot-separated ASCII digit runs. A patch too large to read is out_of_range.
// A patch of 100000 zeros reads as 0.
INSTANTIATE_TEST_SUITE_P (Versions, VersionRule,
                          testing::Values (VersionCase { "0.5.0", VersionCase::silent }, VersionCase { "0.6.12", VersionCase::silent },
                                           VersionCase { "0.7.0", VersionCase::silent }, VersionCase { "0.5.99", VersionCase::silent },
                                           VersionCase { "0.06.0", VersionCase::silent }, VersionCase { "0.7.1", VersionCase::warns },
                                           VersionCase { "0.7.23", VersionCase::warns }, VersionCase { "0.4.9", VersionCase::refused },
                                           VersionCase { "0.8.0", VersionCase::refused }, VersionCase { "1.0.0", VersionCase::refused },
                                           VersionCase { "1.7.0", VersionCase::refused }, VersionCase { "0.7", VersionCase::refused },
                                           VersionCase { "v0.5.0", VersionCase::refused }, VersionCase { "0.5.0 ", VersionCase::refused },
                                           VersionCase { " 0.5.0", VersionCase::refused }, VersionCase { "0.5.0-beta", VersionCase::refused },
                                           VersionCase { "", VersionCase::refused }, VersionCase { "0..5", VersionCase::refused },
                                           VersionCase { "0.5.99999999999", VersionCase::out_of_range },
                                           VersionCase { "0.5.0.", VersionCase::refused }, VersionCase { "0.5.٣", VersionCase::refused },
                                           // Long texts are checked without deep recursion.
                                           VersionCase { "0.5." + std::string (100000, '0'), VersionCase::silent },
                                           VersionCase { "0.5." + std::string (100000, '0') + "x", VersionCase::refused }));

TEST (ParseVersion, ReadsThreeNumbersAndRefusesTheRest)
{
    // Leading zeros are dropped: 007 reads as 7.
    const auto v = nam::parse_version ("007.1.20");
    EXPECT_EQ (v.major, 7);
    EXPECT_EQ (v.minor, 1);
    EXPECT_EQ (v.patch, 20);

    // Fails the test if the text is accepted. Any exception other than std::invalid_argument
    // escapes.
    const auto invalid = [] (const std::string& text) {
        try
        {
            nam::parse_version (text);
            ADD_FAILURE() << text;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Invalid version string: " + text);
        }
    };
    invalid ("a.b.c");
    invalid ("1.2");
    invalid ("");

    // A minus sign gets its own message, separate from the general invalid-version one.
    try
    {
        nam::parse_version ("1.-2.3");
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ (std::string (e.what()), "Negative version component: 1.-2.3");
    }
    // 99999999999 is too large to read as a component, so it throws out_of_range instead of
    // invalid_argument.
    EXPECT_THROW (nam::parse_version ("99999999999.0.0"), std::out_of_range);
}

//==============================================================================
// Every way a file can be refused: document -> exception type -> message.
struct BadFile
{
    const char* name;
    json document;
    enum Kind
    {
        runtime,
        json_type
    } kind;
    std::string message; // the full text (runtime) or the JSON library's text after its prefix
};

class BadFiles : public testing::TestWithParam<BadFile>
{
};

// type_error must be caught before json::exception, its base. The JSON library's exceptions do not
// derive from std::runtime_error, so the last handler only sees the model's own refusals. Stderr
// is captured only to keep warnings out of the log, and its contents are discarded.
TEST_P (BadFiles, AreRefusedWithTheirMessage)
{
    const auto& c = GetParam();
    nam::ModelFileRecord record;
    testing::internal::CaptureStderr();
    try
    {
        nam::build_model (c.document, record);
        ADD_FAILURE() << c.name << " was accepted";
    }
    catch (const nlohmann::json::type_error& e)
    {
        EXPECT_EQ (c.kind, BadFile::json_type) << c.name << ": " << e.what();
        // The JSON library prefixes its message with an exception id, so only the ending is
        // compared.
        EXPECT_THAT (std::string (e.what()), testing::EndsWith (c.message)) << c.name;
    }
    catch (const nlohmann::json::exception& e)
    {
        ADD_FAILURE() << c.name << ": unexpected JSON error " << e.what();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (c.kind, BadFile::runtime) << c.name << ": " << e.what();
        EXPECT_EQ (std::string (e.what()), c.message) << c.name;
    }
    testing::internal::GetCapturedStderr();
}

// Refusals by type, range and order. The version-as-number row also lacks weights, so the
// version's type must be read before the weights are looked for. Architecture names match
// case-sensitively. Sample rates are bounded to between 8000 and 384000 Hz, including for a nested
// model, and 7999.5 is refused. Large rates print in exponent form, such as 1e+09. Metadata fields
// of the wrong type are refused.
INSTANTIATE_TEST_SUITE_P (
    Documents, BadFiles,
    testing::Values (
        BadFile { "no weights", without (gain_document(), "weights"), BadFile::runtime, "Corrupted model file is missing weights." },
        BadFile { "weights as object", with (gain_document(), "weights", json::object()), BadFile::json_type,
                  "type must be array, but is object" },
        BadFile { "weight as string", with (gain_document(), "weights", { 1.0, "x" }), BadFile::json_type,
                  "type must be number, but is string" },
        BadFile { "version as number", with (without (gain_document(), "weights"), "version", 5), BadFile::json_type,
                  "type must be string, but is number" },
        BadFile { "architecture as number", with (gain_document(), "architecture", 3), BadFile::json_type,
                  "type must be string, but is number" },
        BadFile { "document is an array", json::array ({ 1, 2 }), BadFile::json_type,
                  "cannot use operator[] with a string argument with array" },
        BadFile { "document is a string", json ("model"), BadFile::json_type,
                  "cannot use operator[] with a string argument with string" },
        BadFile { "unknown architecture", with (gain_document(), "architecture", "Nope"), BadFile::runtime,
                  "No config parser registered for architecture: Nope" },
        BadFile { "architecture in other case", with (gain_document(), "architecture", "testgain"), BadFile::runtime,
                  "No config parser registered for architecture: testgain" },
        BadFile { "null sample rate", with (gain_document(), "sample_rate", nullptr), BadFile::json_type,
                  "type must be number, but is null" },
        BadFile { "sample rate as string", with (gain_document(), "sample_rate", "48k"), BadFile::json_type,
                  "type must be number, but is string" },
        BadFile { "sample rate 1 Hz", with (gain_document(), "sample_rate", 1), BadFile::runtime,
                  "Model sample rate must be between 8000 and 384000 Hz, got 1." },
        BadFile { "sample rate just below 8 kHz", with (gain_document(), "sample_rate", 7999.5), BadFile::runtime,
                  "Model sample rate must be between 8000 and 384000 Hz, got 7999.5." },
        BadFile { "sample rate 1e9", with (gain_document(), "sample_rate", 1e9), BadFile::runtime,
                  "Model sample rate must be between 8000 and 384000 Hz, got 1e+09." },
        BadFile { "sample rate 4e9 in a nested model", with (with (gain_document(), "architecture", "TestNest"), "config",
                                                              { { "model", with (gain_document(), "sample_rate", 4e9) } }),
                  BadFile::runtime, "Model sample rate must be between 8000 and 384000 Hz, got 4e+09." },
        BadFile { "loudness as string", with (gain_document(), "metadata", { { "loudness", "loud" } }), BadFile::json_type,
                  "type must be number, but is string" },
        BadFile { "input level as bool", with (gain_document(), "metadata", { { "input_level_dbu", true } }), BadFile::json_type,
                  "type must be number, but is boolean" },
        BadFile { "unsupported version", gain_document ("0.4.0"), BadFile::runtime, "Model config is an unsupported version 0.4.0." },
        BadFile { "no version", without (gain_document(), "version"), BadFile::runtime, "Model file is missing \"version\"." },
        BadFile { "no config", without (gain_document(), "config"), BadFile::runtime, "Model file is missing \"config\"." },
        BadFile { "no architecture", without (gain_document(), "architecture"), BadFile::runtime,
                  "Model file is missing \"architecture\"." },
        BadFile { "weights run out", with (gain_document(), "weights", json::array()), BadFile::runtime,
                  "Model weights ended early: needed 1 weights but the file holds 0." },
        BadFile { "nested model without version", with (with (gain_document(), "architecture", "TestNest"), "config",
                                                        { { "model", without (gain_document(), "version") } }),
                  BadFile::runtime, "Model file is missing \"version\"." }),
    [] (const testing::TestParamInfo<BadFile>& info) {
        // Test parameter names may hold only letters, digits and underscores, so every other
        // character becomes an underscore.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (! std::isalnum (static_cast<unsigned char> (ch)))
                ch = '_';
        return name;
    });

// Each document here has two faults. The message shows which check comes first.
TEST (ReadModelFile, ReportsTheFirstFailureInReadingOrder)
{
    // The version is checked before the weights are looked for.
    try
    {
        nam::ModelFileRecord record;
        nam::read_model_file (without (gain_document ("2.0.0"), "weights"), record);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Model config is an unsupported version 2.0.0.");
    }
    // The weights are read before the architecture.
    try
    {
        nam::ModelFileRecord record;
        // An architecture of the wrong type is not reached while weights are missing.
        nam::read_model_file (with (without (gain_document(), "weights"), "architecture", 1), record);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Corrupted model file is missing weights.");
    }
}

TEST (ReadModelFile, FillsTheRecord)
{
    auto document = gain_document();
    document["weights"] = { 1.5, -2, 3 };
    document["sample_rate"] = 44100;
    document["metadata"] = { { "loudness", -12.5 } };

    nam::ModelFileRecord record;
    nam::read_model_file (document, record);
    EXPECT_EQ (record.version, "0.5.0");
    EXPECT_EQ (record.architecture, "TestGain");
    EXPECT_EQ (record.config, json::object());
    EXPECT_EQ (record.metadata, document["metadata"]);
    // Integer weights such as -2 are read as floats.
    EXPECT_EQ (record.weights, (std::vector<float> { 1.5f, -2.0f, 3.0f }));
    EXPECT_EQ (record.expected_sample_rate, 44100.0);

    nam::ModelFileRecord bare;
    nam::read_model_file (gain_document(), bare);
    // With no metadata and no sample_rate, metadata stays null and the rate reads as -1.
    EXPECT_TRUE (bare.metadata.is_null());
    EXPECT_EQ (bare.expected_sample_rate, -1.0);

    // The ends of the accepted range, and rates that mean "none given", are read as they stand.
    for (const double rate : { 8000.0, 384000.0, 0.0, -1.0, -5.0 })
    {
        nam::ModelFileRecord edge;
        nam::read_model_file (with (gain_document(), "sample_rate", rate), edge);
        EXPECT_EQ (edge.expected_sample_rate, rate);
    }

    // An empty weight list is the architecture's business.
    EXPECT_TRUE (nam::read_weights (with (gain_document(), "weights", json::array())).empty());
}

TEST (BuildModel, KeepsTheCallersRecordAndStoresMetadata)
{
    auto document = gain_document();
    document["sample_rate"] = 48000.0;
    // Integer values count as numbers. The key "other" is not one the model reads, and it raises
    // no error.
    document["metadata"] = { { "loudness", -20 }, { "input_level_dbu", 12.25 }, { "output_level_dbu", 7 }, { "other", "x" } };

    nam::ModelFileRecord record;
    auto model = nam::build_model (document, record);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (record.weights, std::vector<float> { 0.5f });
    EXPECT_EQ (as_gain (model).gain, 0.5f);
    EXPECT_EQ (model->get_expected_sample_rate(), 48000.0);
    EXPECT_TRUE (model->has_loudness());
    EXPECT_EQ (model->get_loudness(), -20.0);
    EXPECT_TRUE (model->has_input_level());
    // The levels come back as floats, so 12.25, which is exact in float, is compared as 12.25f.
    EXPECT_EQ (model->get_input_level(), 12.25f);
    EXPECT_TRUE (model->has_output_level());
    EXPECT_EQ (model->get_output_level(), 7.0f);
}

TEST (BuildModel, AbsentOrNullMetadataSetsNothing)
{
    // An absent, empty or non-object metadata value, or a null field, sets nothing and is not
    // refused. This differs from a field of the wrong type, which the BadFiles table refuses.
    for (const json& metadata : { json(), json::object(), json { { "loudness", nullptr } }, json::array ({ 1 }), json ("x") })
    {
        auto document = gain_document();
        // json() stands for no metadata key at all. An explicit null value is tried after the
        // loop.
        if (! metadata.is_null())
            document["metadata"] = metadata;
        auto model = nam::build_model (document);
        EXPECT_FALSE (model->has_loudness()) << metadata;
        EXPECT_FALSE (model->has_input_level()) << metadata;
        EXPECT_FALSE (model->has_output_level()) << metadata;
    }
    auto document = gain_document();
    document["metadata"] = nullptr;
    EXPECT_FALSE (nam::build_model (document)->has_loudness());
}

TEST (BuildModel, RegistersEachNameOnce)
{
    EXPECT_TRUE (nam::parser_registry().contains ("TestGain"));
    try
    {
        // The same factory under an existing name is still refused; names are unique regardless of
        // what they build.
        nam::register_parser ("TestGain", [] (const json& config, double) { return std::make_unique<GainConfig> (config); });
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Config parser already registered for: TestGain");
    }
}

TEST (BuildModel, RefusesNestingDeeperThanTheLimit)
{
    // k wrappers around the gain document make k + 1 builds in a row. The wrappers carry empty
    // weights because NestConfig ignores them.
    const auto nested = [] (int wrappers) {
        json document = gain_document();
        for (int i = 0; i < wrappers; ++i)
            document = json { { "version", "0.5.0" }, { "architecture", "TestNest" }, { "config", { { "model", document } } },
                              { "weights", json::array() } };
        return document;
    };

    // The outermost build is one level.
    auto model = nam::build_model (nested (nam::max_model_nesting - 1));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (as_gain (model).gain, 0.5f);

    // One more wrapper goes past the limit, which the message gives as 16 levels.
    try
    {
        nam::build_model (nested (nam::max_model_nesting));
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Model nesting is deeper than 16 levels.");
    }
    // The depth count unwound with the failure.
    EXPECT_NE (nam::build_model (nested (nam::max_model_nesting - 1)), nullptr);
}

TEST (BuildModel, RefusesDocumentsNestedTooDeeplyBeforeCopyingThem)
{
    // Parsed from text: building such a value in code would copy it, recursing per level.
    const auto document_with = [] (const std::string& key, int levels) {
        // With levels = 2 the chosen key holds [[]]. When the key is config, the default
        // "config":{} is left out so the key appears once.
        return json::parse (R"({"version":"0.5.0","architecture":"TestGain","weights":[0.5],)"
                            + std::string (key == "config" ? "" : R"("config":{},)") + "\"" + key + "\":"
                            + std::string (static_cast<std::size_t> (levels), '[') + std::string (static_cast<std::size_t> (levels), ']')
                            + "}");
    };

    // The document is level 1, so its metadata may nest 255 levels.
    const json deepest = document_with ("metadata", nam::max_document_depth - 1);
    nam::ModelFileRecord record;
    EXPECT_NE (nam::build_model (deepest, record), nullptr);
    // Both overloads accept the deepest allowed document.
    EXPECT_NE (nam::build_model (deepest), nullptr);

    // Returns the runtime_error's text, or "(no error)" if nothing was thrown. Other exception
    // types escape.
    const auto runtime_error_of = [] (const auto& action) -> std::string {
        try
        {
            action();
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "(no error)";
    };
    // Metadata one level past the limit, and a config a million levels deep, are both refused with
    // the same message by both build overloads.
    for (const auto& [key, levels] : { std::pair<std::string, int> { "metadata", nam::max_document_depth },
                                       std::pair<std::string, int> { "config", 1000000 } })
    {
        const json too_deep = document_with (key, levels);
        const std::string expected = "Model file nests deeper than 256 levels.";
        EXPECT_EQ (runtime_error_of ([&] { nam::build_model (too_deep); }), expected) << levels;
        EXPECT_EQ (runtime_error_of ([&] {
                       nam::ModelFileRecord refused;
                       nam::build_model (too_deep, refused, false);
                   }),
                   expected)
            << levels;
    }
}

//==============================================================================
TEST (WarmUpDefault, OverrideGovernsOnlyTheConstruction)
{
    // The thread default starts out true, and the test checks that it ends true.
    ASSERT_TRUE (nam::get_warm_up_default());
    auto document = gain_document();
    document["config"] = { { "warm_up", 1000 } };

    nam::ModelFileRecord record;
    // The false override applies to construction. The model is not built with warm-up, and the
    // Reset inside create runs no frames. Afterwards the model's own setting follows the thread
    // default, true, and the default itself is unchanged.
    auto model = nam::build_model (document, record, false);
    auto& gain = as_gain (model);
    EXPECT_FALSE (gain.constructed_with_warm_up);
    EXPECT_EQ (gain.frames_processed, 0) << "the reset inside the build warmed up";
    EXPECT_TRUE (model->get_warm_up_on_reset());
    EXPECT_TRUE (nam::get_warm_up_default());

    // Without an override the thread's default applies throughout.
    auto plain = nam::build_model (document);
    EXPECT_TRUE (as_gain (plain).constructed_with_warm_up);
    // 1000 frames in whole blocks of 64 take 16 blocks, and 16 x 64 = 1024.
    EXPECT_EQ (as_gain (plain).frames_processed, 1024); // 1000 frames in whole blocks of 64

    // A true override on a thread whose default is false.
    {
        // Inside this scope the thread default is false. The true override changes construction
        // only, and the model's setting afterwards follows the scoped default.
        nam::ScopedWarmUpDefault outer (false);
        auto overridden = nam::build_model (document, true);
        EXPECT_TRUE (as_gain (overridden).constructed_with_warm_up);
        EXPECT_FALSE (overridden->get_warm_up_on_reset());
        EXPECT_FALSE (nam::get_warm_up_default());
    }
    EXPECT_TRUE (nam::get_warm_up_default());
}

TEST (WarmUpDefault, RestoredAfterAFailedBuild)
{
    auto document = gain_document();
    document["config"] = { { "fail", true } };
    // The build that throws must still restore the default it overrode.
    EXPECT_THROW (nam::build_model (document, false), std::runtime_error);
    EXPECT_TRUE (nam::get_warm_up_default());
}

TEST (WarmUpDefault, IsPerThread)
{
    nam::ScopedWarmUpDefault guard (false);
    bool seen_elsewhere = false;
    // A new thread sees the default true, not this thread's scoped false.
    std::thread other ([&] { seen_elsewhere = nam::get_warm_up_default(); });
    other.join();
    EXPECT_TRUE (seen_elsewhere);
    EXPECT_FALSE (nam::get_warm_up_default());
    // saved_value is the default as it was before the guard set it.
    EXPECT_EQ (guard.saved_value(), true);
}

//==============================================================================
namespace
{
// Records every block length and every size passed to set_max_buffer_size, then defers to the
// base. This shows how the base DSP drives its overrides.
class CountingModel : public nam::DSP
{
public:
    CountingModel (int in, int out, int warm_up_count_) : nam::DSP (in, out, 48000.0), warm_up_count (warm_up_count_) {}

    void process_block (double** input, double** output, int num_frames) override
    {
        block_sizes.push_back (num_frames);
        nam::DSP::process_block (input, output, num_frames);
    }

    int warm_up_sample_count() override { return warm_up_count; }

    void set_max_buffer_size (int size) override
    {
        sizes_set.push_back (size);
        nam::DSP::set_max_buffer_size (size);
    }

    int warm_up_count;
    std::vector<int> block_sizes;
    std::vector<int> sizes_set;
};
} // namespace

TEST (DSP, RefusesChannelCountsBelowOne)
{
    // A count of zero or below on either side is refused at construction.
    for (const auto& [in, out] : { std::pair { 0, 1 }, std::pair { 1, 0 }, std::pair { -1, 2 } })
    {
        try
        {
            CountingModel model (in, out, 0);
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), "Channel counts must be positive");
        }
    }
}

TEST (DSP, BaseBlockCopiesInputsAndSilencesExtraOutputs)
{
    CountingModel model (2, 3, 0);
    std::vector<double> a { 1, 2, 3 }, b { -1, -2, -3 }, x (3, 9), y (3, 9), z (3, 9);
    double* inputs[] { a.data(), b.data() };
    double* outputs[] { x.data(), y.data(), z.data() };
    // Called through the qualified base name, so the override is skipped and nothing is recorded.
    // Inputs are copied to the first min(in, out) outputs, and the rest are zeroed.
    model.nam::DSP::process_block (inputs, outputs, 3);
    EXPECT_EQ (x, a);
    EXPECT_EQ (y, b);
    EXPECT_EQ (z, std::vector<double> (3, 0.0));
}

TEST (DSP, WarmUpRunsWholeBlocksUntilTheCountIsCovered)
{
    struct Case
    {
        int max_buffer_size, count;
        std::vector<int> blocks;
    };
    // With no size set, warm-up sizes the model to 4096 blocks, so 5000 frames take two blocks.
    // Warm-up always runs whole blocks until they cover the count: 513 frames with 512 blocks take
    // two. A count of 0 or below runs nothing.
    for (const auto& c : { Case { 0, 5000, { 4096, 4096 } }, Case { 0, 0, {} }, Case { 512, 512, { 512 } },
                           Case { 512, 513, { 512, 512 } }, Case { 100, -3, {} } })
    {
        CountingModel model (1, 1, c.count);
        if (c.max_buffer_size > 0)
            model.set_max_buffer_size (c.max_buffer_size);
        model.warm_up();
        EXPECT_EQ (model.get_max_buffer_size(), c.max_buffer_size > 0 ? c.max_buffer_size : 4096);
        EXPECT_EQ (model.block_sizes, c.blocks) << c.count;
    }
}

TEST (DSP, WarmUpEndsBetweenBlocksOnceTheThreadsStopFlagIsRaised)
{
    // The flag is raised while the second block runs, as another thread would.
    std::atomic<bool> stop { false };
    struct StoppingModel : CountingModel
    {
        // 10 x 64 frames in blocks of 64 would take 10 blocks without a stop.
        StoppingModel (std::atomic<bool>& flag) : CountingModel (1, 1, 10 * 64), stop (flag) {}
        void process_block (double** input, double** output, int num_frames) override
        {
            CountingModel::process_block (input, output, num_frames);
            // The flag is raised after the second block. Warm-up checks it between blocks, so no
            // third block starts.
            if (block_sizes.size() == 2)
                stop = true;
        }
        std::atomic<bool>& stop;
    };

    StoppingModel model (stop);
    model.set_max_buffer_size (64);
    {
        // ScopedStopFlag makes stop the flag for this thread until the guard ends.
        const nam::ScopedStopFlag guard (stop);
        EXPECT_FALSE (nam::stop_requested());
        model.warm_up();
        EXPECT_EQ (model.block_sizes.size(), 2u);
        EXPECT_TRUE (nam::stop_requested());

        // Another thread has no flag of its own: it warms up fully.
        std::size_t blocksElsewhere = 0;
        std::thread other ([&] {
            CountingModel elsewhere (1, 1, 10 * 64);
            elsewhere.set_max_buffer_size (64);
            elsewhere.warm_up();
            blocksElsewhere = elsewhere.block_sizes.size();
        });
        other.join();
        EXPECT_EQ (blocksElsewhere, 10u);
    }

    // The guard has put the thread's previous (absent) flag back.
    EXPECT_FALSE (nam::stop_requested());
    model.block_sizes.clear();
    // With no flag installed, a repeat warm-up runs all 10 blocks.
    model.warm_up();
    EXPECT_EQ (model.block_sizes.size(), 10u);
}

TEST (DSP, ResetSizesAndWarmsUpOnlyWhenAsked)
{
    CountingModel quiet (1, 1, 100);
    // With warm-up off, Reset only sizes the model, through a single set_max_buffer_size call, and
    // records the rate.
    quiet.set_warm_up_on_reset (false);
    quiet.Reset (48000.0, 512);
    EXPECT_EQ (quiet.sizes_set, std::vector<int> { 512 });
    EXPECT_TRUE (quiet.block_sizes.empty());
    EXPECT_TRUE (quiet.has_reset_sample_rate());
    EXPECT_EQ (quiet.get_reset_sample_rate(), 48000.0);

    CountingModel warm (1, 1, 100);
    EXPECT_FALSE (warm.has_reset_sample_rate());
    // Before any Reset there is no rate, and the getter returns -1.
    EXPECT_EQ (warm.get_reset_sample_rate(), -1.0);
    warm.Reset (44100.0, 64);
    // Warm-up is on by default, and 100 frames in blocks of 64 take two blocks.
    EXPECT_EQ (warm.block_sizes, (std::vector<int> { 64, 64 }));

    // A zero maximum block size is refused.
    EXPECT_THROW (warm.Reset (44100.0, 0), std::invalid_argument);
}

TEST (DSP, LongBlocksAreProcessedInPiecesWithoutAllocating)
{
    CountingModel model (1, 2, 0);
    model.Reset (48000.0, 512);
    // Reserving space keeps the block_sizes push_back calls inside the watched region from
    // allocating.
    model.block_sizes.reserve (16);

    std::vector<double> input (1300), left (1300, 7.0), right (1300, 7.0);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<double> (i);
    double* inputs[] { input.data() };
    double* outputs[] { left.data(), right.data() };
    {
        HeapWatch watch;
        model.process_in_pieces (inputs, outputs, 1300);
        EXPECT_EQ (watch.allocations(), 0u);
    }
    // 1300 frames with a maximum of 512 run as 512, 512 and the remaining 276.
    EXPECT_EQ (model.block_sizes, (std::vector<int> { 512, 512, 276 }));
    EXPECT_EQ (left, input);
    // The second output has no matching input, so the base block zeroes it.
    EXPECT_EQ (right, std::vector<double> (1300, 0.0));

    // Before sizing there is nothing to run: silence, not a crash.
    CountingModel unsized (1, 1, 0);
    std::vector<double> out (10, 5.0);
    double* unsized_outputs[] { out.data() };
    // An unsized model's outputs are zeroed and its process_block is never called.
    unsized.process_in_pieces (inputs, unsized_outputs, 10);
    EXPECT_EQ (out, std::vector<double> (10, 0.0));
    EXPECT_TRUE (unsized.block_sizes.empty());
}

//==============================================================================
namespace
{
class HistoryModel : public nam::Buffer
{
public:
    // A mono Buffer whose third argument is the receptive field. The using declarations expose the
    // protected history for inspection.
    explicit HistoryModel (int receptive) : nam::Buffer (1, 1, receptive, 48000.0) {}

    using nam::Buffer::input_buffers;
    using nam::Buffer::input_offset;
    using nam::Buffer::output_buffers;
};

std::vector<double> ramp (int n, double start)
{
    std::vector<double> v (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t> (i)] = start + i;
    return v;
}
} // namespace

TEST (Buffer, StartsWithThirtyTwoReceptiveFieldsOfHistory)
{
    HistoryModel model (3);
    ASSERT_EQ (model.input_buffers.size(), 1u);
    // The history starts at 32 receptive fields, 32 x 3 = 96 samples, with writing beginning just
    // after the first receptive field.
    EXPECT_EQ (model.input_buffers[0].size(), 96u);
    EXPECT_EQ (model.input_offset, 3);
    EXPECT_EQ (model.output_buffers.size(), 1u);
}

TEST (Buffer, FirstLargeBlockGrowsToAPowerOfTwoAndWritesAfterTheOffset)
{
    HistoryModel model (3);
    auto block = ramp (512, 1.0);
    double* inputs[] { block.data() };
    model.append_input (inputs, 512);
    ASSERT_EQ (model.input_buffers[0].size(), 32768u); // smallest power of two >= 32 * 512 + 3
    EXPECT_EQ (model.input_offset, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (model.input_buffers[0][static_cast<std::size_t> (i)], 0.0f);
    EXPECT_EQ (model.input_buffers[0][3], 1.0f);
    EXPECT_EQ (model.input_buffers[0][514], 512.0f);
    // The output buffer is sized to the block and zero-filled.
    EXPECT_EQ (model.output_buffers[0], std::vector<float> (512, 0.0f));
}

TEST (Buffer, RewindsTheNewestReceptiveFieldWhenABlockWouldRunPastTheEnd)
{
    HistoryModel model (3);
    model.set_max_buffer_size (4); // 32 * 4 + 3 = 131 -> 256 samples
    ASSERT_EQ (model.input_buffers[0].size(), 256u);

    double next = 1.0;
    // Each block is appended and then the offset is advanced past it, as a model's processing
    // would do, so the offset climbs by 4 each time.
    for (int block = 0; block < 63; ++block)
    {
        auto samples = ramp (4, next);
        next += 4;
        double* inputs[] { samples.data() };
        model.append_input (inputs, 4);
        model.advance_input (4);
    }
    ASSERT_EQ (model.input_offset, 3 + 63 * 4); // 255: the next block does not fit
    auto samples = ramp (4, next);
    double* inputs[] { samples.data() };
    // Slots 255 to 258 would run past 256, so the last three samples, values 250 to 252 from slots
    // 252 to 254, move to the front. The offset drops back to 3, and the new block 253 to 256
    // fills slots 3 to 6.
    model.append_input (inputs, 4);
    EXPECT_EQ (model.input_offset, 3);
    const auto& history = model.input_buffers[0];
    EXPECT_EQ ((std::vector<float> (history.begin(), history.begin() + 7)),
               (std::vector<float> { 250, 251, 252, 253, 254, 255, 256 }));
}

TEST (Buffer, SizedBuffersTakeBlocksWithoutAllocating)
{
    HistoryModel model (3);
    model.Reset (48000.0, 512);
    const auto length = model.input_buffers[0].size();
    auto block = ramp (512, 0.0);
    double* inputs[] { block.data() };
    {
        HeapWatch watch;
        for (int i = 0; i < 200; ++i)
        {
            // Lengths of 512, and of 101 to 299, all fit the size set by Reset, so every rewind
            // reuses the same storage.
            const int n = i % 3 == 0 ? 512 : 100 + i;
            model.append_input (inputs, n);
            model.advance_input (n);
        }
        EXPECT_EQ (watch.allocations(), 0u);
    }
    EXPECT_EQ (model.input_buffers[0].size(), length);
}

TEST (Buffer, RefusesHistoriesThatOverflow)
{
    // 32 times either value exceeds the int range, and each is refused with std::length_error.
    EXPECT_THROW (HistoryModel (std::numeric_limits<int>::max() / 8), std::length_error);
    HistoryModel model (3);
    EXPECT_THROW (model.set_max_buffer_size (std::numeric_limits<int>::max() / 16), std::length_error);
}
