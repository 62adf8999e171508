// From a parsed model file to a running model: the top-level record, the
// version rule, the architecture registry and build_model.
#include "nam/dsp.h"
#include "nam/model_text.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace nam
{
namespace
{
// Three runs of ASCII digits joined by two dots, nothing else. Checked in one
// pass rather than with a regular expression, whose matcher recurses once per
// character and overflows the stack on a long version text.
bool is_three_numbers (const std::string& version) noexcept
{
    std::size_t i = 0;
    for (int run = 1;; ++run)
    {
        const std::size_t start = i;
        while (i < version.size() && version[i] >= '0' && version[i] <= '9')
            ++i;
        if (i == start)
            return false;
        if (i == version.size())
            return run == 3;
        if (run == 3 || version[i] != '.')
            return false;
        ++i;
    }
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support_level (const std::string& version) const override
    {
        if (! is_three_numbers (version))
            return 0;

        const auto v = parse_version (version);
        const auto lowest = parse_version (lowest_supported_version);
        const auto highest = parse_version (highest_fully_supported_version);

        const auto as_tuple = [] (const VersionTriple& t) { return std::tie (t.major, t.minor, t.patch); };
        if (as_tuple (v) < as_tuple (lowest))
            return 0;
        if (v.major > highest.major || (v.major == highest.major && v.minor > highest.minor))
            return 0;
        if (v.major == highest.major && v.minor == highest.minor && v.patch > highest.patch)
            return 1;
        return 2;
    }
};

// The checker list is read under this mutex; builds on other threads may
// overlap with each other.
std::mutex& version_checkers_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_checkers()
{
    static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers { std::make_shared<CoreVersionSupportChecker>() };
    return checkers;
}

// Depth of complete models being built on this thread, so a file that nests
// models inside models cannot recurse without bound.
thread_local int build_depth = 0;

struct BuildDepthGuard
{
    BuildDepthGuard()
    {
        if (build_depth >= max_model_nesting)
            throw std::runtime_error ("Model nesting is deeper than " + std::to_string (max_model_nesting) + " levels.");
        ++build_depth;
    }
    ~BuildDepthGuard() { --build_depth; }
    BuildDepthGuard (const BuildDepthGuard&) = delete;
    BuildDepthGuard& operator= (const BuildDepthGuard&) = delete;
};

// Documents are read either from the caller's const document, copying what
// the record keeps, or from one the caller gave up (Document = nlohmann::json),
// moving it out instead.

// A required top-level member; the JSON library's own errors report a
// document that is not an object.
template <typename Document>
auto& required_member (Document& document, const char* key)
{
    if (! document.is_object())
        (void) std::as_const (document)[key]; // throws the library's type error for non-objects (const access is checked there)
    const auto found = document.find (key);
    if (found == document.end())
        throw std::runtime_error (std::string ("Model file is missing \"") + key + "\".");
    return *found;
}

// A member's value: moved out of a document the caller gave up, else copied.
template <typename Value>
nlohmann::json take (Value& value)
{
    if constexpr (std::is_const_v<Value>)
        return value;
    else
        return std::move (value);
}

template <typename Document>
std::vector<float> weights_of (Document& document)
{
    if (! document.is_object())
        return std::as_const (document)["weights"].template get<std::vector<float>>(); // the library's error for non-objects
    const auto found = document.find ("weights");
    if (found == document.end())
        throw std::runtime_error ("Corrupted model file is missing weights.");
    if (! is_packed_weights (*found))
        return found->template get<std::vector<float>>();
    auto weights = unpack_weights (*found);
    if constexpr (! std::is_const_v<Document>)
        *found = nullptr; // its packed copy is not kept beside the floats
    return weights;
}

template <typename Document>
void read_top_level (Document& document, ModelFileRecord& record)
{
    check_model_version (required_member (document, "version").template get<std::string>());
    nlohmann::json config = take (required_member (document, "config"));
    std::vector<float> weights = weights_of (document);
    record.version = required_member (document, "version").template get<std::string>();
    record.architecture = required_member (document, "architecture").template get<std::string>();
    record.config = std::move (config);
    const auto metadata = document.find ("metadata");
    record.metadata = metadata != document.end() ? take (*metadata) : nlohmann::json();
    record.weights = std::move (weights);
    record.expected_sample_rate = read_expected_sample_rate (document);
}

int to_version_component (const std::string& text, const std::string& whole)
{
    int value = 0;
    try
    {
        value = std::stoi (text);
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument ("Invalid version string: " + whole);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range ("Version string out of range: " + whole);
    }
    if (value < 0)
        throw std::invalid_argument ("Negative version component: " + whole);
    return value;
}

// Walks the document with a stack of its own (no recursion, so any depth is
// safe to measure) and refuses one nested beyond max_document_depth.
void check_document_depth (const nlohmann::json& document)
{
    std::vector<std::pair<const nlohmann::json*, int>> pending { { &document, 1 } };
    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > max_document_depth)
            throw std::runtime_error ("Model file nests deeper than " + std::to_string (max_document_depth) + " levels.");
        for (const auto& element : *value)
            if (element.is_structured())
                pending.emplace_back (&element, depth + 1);
    }
}

std::unique_ptr<DSP> build_from_record (ModelFileRecord& record, bool release_config);

// The caller of a complete file keeps its record, weights included, so the
// build works on a copy; a nested build's record is its own and is built from
// directly (a copy there would keep one more copy of each nesting level).
template <typename Document>
std::unique_ptr<DSP> build_with_override (Document& document, ModelFileRecord& record,
                                          std::optional<bool> warm_up_override, bool caller_keeps_record)
{
    check_document_depth (document);
    read_top_level (document, record);
    ModelFileRecord copy;
    if (caller_keeps_record)
        copy = record;
    ModelFileRecord& source = caller_keeps_record ? copy : record;
    if (! warm_up_override.has_value())
        return build_from_record (source, true);

    ScopedWarmUpDefault guard (*warm_up_override);
    auto model = build_from_record (source, true);
    if (model != nullptr)
        model->set_warm_up_on_reset (guard.saved_value());
    return model;
}
} // namespace

//==============================================================================
VersionTriple parse_version (const std::string& version)
{
    std::istringstream stream (version);
    std::string major, minor, patch;
    std::getline (stream, major, '.');
    std::getline (stream, minor, '.');
    std::getline (stream, patch);

    VersionTriple result;
    result.major = to_version_component (major, version);
    result.minor = to_version_component (minor, version);
    result.patch = to_version_component (patch, version);
    return result;
}

void check_model_version (const std::string& version)
{
    int level = 0;
    {
        std::lock_guard<std::mutex> lock (version_checkers_mutex());
        for (const auto& checker : version_checkers())
            level = std::max (level, checker->support_level (version));
    }

    if (level == 0)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
    if (level == 1)
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
}

//==============================================================================
ModelParserRegistry& parser_registry()
{
    static ModelParserRegistry registry;
    return registry;
}

void register_parser (const std::string& name, ModelConfigParser parser)
{
    auto& registry = parser_registry();
    if (registry.find (name) != registry.end())
        throw std::runtime_error ("Config parser already registered for: " + name);
    registry.emplace (name, std::move (parser));
}

ParserRegistration::ParserRegistration (const std::string& name, ModelConfigParser parser)
{
    register_parser (name, std::move (parser));
}

std::unique_ptr<ModelConfig> parse_config (const std::string& architecture, const nlohmann::json& config,
                                           double expected_sample_rate)
{
    const auto& registry = parser_registry();
    const auto found = registry.find (architecture);
    if (found == registry.end())
        throw std::runtime_error ("No config parser registered for architecture: " + architecture);
    return found->second (config, expected_sample_rate);
}

//==============================================================================
std::vector<float> read_weights (const nlohmann::json& document)
{
    return weights_of (document);
}

double read_expected_sample_rate (const nlohmann::json& document)
{
    if (! document.is_object())
        return -1.0;
    const auto found = document.find ("sample_rate");
    if (found == document.end())
        return -1.0;
    const double rate = found->get<double>();
    // Warm-up lengths and resampled response lengths are derived from this rate:
    // refuse what no recording could have used before anything is sized from it.
    // Zero and negative rates keep meaning "not given".
    if (! std::isfinite (rate) || (rate > 0.0 && (rate < min_model_sample_rate || rate > max_model_sample_rate)))
    {
        std::ostringstream message;
        message << "Model sample rate must be between 8000 and 384000 Hz, got " << rate << ".";
        throw std::runtime_error (message.str());
    }
    return rate;
}

void read_model_file (const nlohmann::json& document, ModelFileRecord& record)
{
    read_top_level (document, record);
}

std::optional<double> get_metadata_number (const ModelFileRecord& record, const std::string& key)
{
    if (! record.metadata.is_object())
        return std::nullopt;
    const auto found = record.metadata.find (key);
    if (found == record.metadata.end() || found->is_null())
        return std::nullopt;
    return found->get<double>();
}

//==============================================================================
std::unique_ptr<DSP> build_model (ModelFileRecord& record)
{
    return build_from_record (record, false);
}

namespace
{
// With release_config the record is the build's own: its config is dropped
// once parsed, so nested models do not keep a copy of themselves per level
// while their children are built.
std::unique_ptr<DSP> build_from_record (ModelFileRecord& record, bool release_config)
{
    BuildDepthGuard depth;
    throw_if_stop_requested();

    check_model_version (record.version);

    std::optional<double> loudness, input_level, output_level;
    if (! record.metadata.is_null())
    {
        loudness = get_metadata_number (record, "loudness");
        input_level = get_metadata_number (record, "input_level_dbu");
        output_level = get_metadata_number (record, "output_level_dbu");
    }

    auto config = parse_config (record.architecture, record.config, record.expected_sample_rate);
    if (config == nullptr)
        throw std::runtime_error ("The parser for architecture " + record.architecture + " returned no configuration.");
    if (release_config)
        record.config = nlohmann::json();

    throw_if_stop_requested();
    auto model = config->create (std::move (record.weights), record.expected_sample_rate);
    if (model == nullptr)
        throw std::runtime_error ("Architecture " + record.architecture + " created no model.");

    if (loudness)
        model->set_loudness (*loudness);
    if (input_level)
        model->set_input_level (*input_level);
    if (output_level)
        model->set_output_level (*output_level);
    return model;
}
} // namespace

std::unique_ptr<DSP> build_model (const nlohmann::json& document, ModelFileRecord& record, std::optional<bool> warm_up_override)
{
    return build_with_override (document, record, warm_up_override, true);
}

std::unique_ptr<DSP> build_model_consuming (nlohmann::json&& document, ModelFileRecord& record, std::optional<bool> warm_up_override)
{
    return build_with_override (document, record, warm_up_override, false);
}

std::unique_ptr<DSP> build_model (const nlohmann::json& document, std::optional<bool> warm_up_override)
{
    ModelFileRecord record;
    return build_with_override (document, record, warm_up_override, false);
}
} // namespace nam
