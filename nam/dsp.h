#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/weights.h"

namespace nam
{
//==============================================================================
// Warm-up default: one flag per thread, true until changed. Every model copies
// it into its warm-up-on-reset flag when constructed, so a build can decide for
// all the sub-models it constructs without reaching into them.
bool get_warm_up_default() noexcept;
void set_warm_up_default (bool value) noexcept;

// Sets the calling thread's warm-up default for the guard's lifetime and puts
// the previous value back when it ends (also when unwinding).
class ScopedWarmUpDefault
{
public:
    explicit ScopedWarmUpDefault (bool value) noexcept;
    ~ScopedWarmUpDefault();

    ScopedWarmUpDefault (const ScopedWarmUpDefault&) = delete;
    ScopedWarmUpDefault& operator= (const ScopedWarmUpDefault&) = delete;

    // The thread's default from before the guard opened.
    bool saved_value() const noexcept { return previous; }

private:
    bool previous;
};

//==============================================================================
// Stop request: one per thread, none until set. A thread whose work may have
// to be abandoned (reading a capture on a background thread) points it at a
// flag that another thread raises; warm-ups check it between blocks and end
// early, parsing and building check it as they go and throw load_stopped, and
// the caller discards what they leave. The flag must outlive the time it is set.
void set_stop_flag (const std::atomic<bool>* flag) noexcept;
bool stop_requested() noexcept;

// What a parse or a build throws when it sees its thread's stop request.
class load_stopped : public std::runtime_error
{
public:
    load_stopped() : std::runtime_error ("Model loading was stopped.") {}
};

// Throws load_stopped when the calling thread's stop request is raised.
void throw_if_stop_requested();

// Points the calling thread's stop request at `flag` for the guard's lifetime.
class ScopedStopFlag
{
public:
    explicit ScopedStopFlag (const std::atomic<bool>& flag) noexcept;
    ~ScopedStopFlag();

    ScopedStopFlag (const ScopedStopFlag&) = delete;
    ScopedStopFlag& operator= (const ScopedStopFlag&) = delete;

private:
    const std::atomic<bool>* previous;
};

//==============================================================================
// The model interface every architecture implements. A block at this boundary
// is an array of per-channel pointers to double samples and a frame count.
class DSP
{
public:
    // Throws std::runtime_error "Channel counts must be positive" for counts below 1,
    // std::invalid_argument for counts above max_channels.
    DSP (int in_channels, int out_channels, double expected_sample_rate);

    static constexpr int max_channels = 65536;
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    // Runs silence through the model until warm_up_sample_count() frames have
    // passed (whole blocks of max_buffer_size), or until the thread's stop
    // request is raised. Allocates: never on the audio thread.
    virtual void warm_up();

    // Processes one block of at most max_buffer_size frames. The base copies the
    // first min(in, out) channels and zero-fills the other outputs.
    virtual void process_block (double** input, double** output, int num_frames);

    virtual bool adapts_to_sample_rate() const { return false; }
    virtual int warm_up_sample_count() { return 0; }

    // Sizes the model for blocks up to max_buffer_size frames, then warms it up
    // when warm_up_on_reset is set. Call off the audio thread.
    virtual void Reset (double sample_rate, int max_buffer_size);

    virtual void set_warm_up_on_reset (bool value) { warm_up_on_reset = value; }

    // Architectures override this to size their buffers, and call the base
    // last: a sizing that throws then leaves the previous, consistent size.
    // Throws std::invalid_argument for sizes below 1.
    virtual void set_max_buffer_size (int size);

    // Caller-facing path for blocks of any length: splits a block longer than
    // max_buffer_size into pieces and runs process_block on each. Allocates
    // nothing. Before the model has been sized it writes silence.
    void process_in_pieces (double** input, double** output, int num_frames);

    double get_expected_sample_rate() const noexcept { return expected_sample_rate; }
    int get_in_channels() const noexcept { return in_channels; }
    int get_out_channels() const noexcept { return out_channels; }
    bool get_warm_up_on_reset() const noexcept { return warm_up_on_reset; }
    int get_max_buffer_size() const noexcept { return max_buffer_size; }

    bool has_reset_sample_rate() const noexcept { return reset_sample_rate_set; }
    double get_reset_sample_rate() const noexcept { return reset_sample_rate; }

    void set_loudness (double value) noexcept;
    bool has_loudness() const noexcept { return loudness_set; }
    double get_loudness() const noexcept { return loudness; }

    void set_input_level (double value) noexcept;
    bool has_input_level() const noexcept { return input_level_set; }
    float get_input_level() const noexcept { return input_level_dbu; }

    void set_output_level (double value) noexcept;
    bool has_output_level() const noexcept { return output_level_set; }
    float get_output_level() const noexcept { return output_level_dbu; }

protected:
    // Throws std::invalid_argument for sizes below 1 (what set_max_buffer_size refuses).
    static void check_max_buffer_size (int size);

    bool loudness_set = false;
    double loudness = 0.0;
    double expected_sample_rate;
    bool reset_sample_rate_set = false;
    double reset_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool warm_up_on_reset;
    int in_channels;
    int out_channels;
    bool input_level_set = false;
    float input_level_dbu = 0.0f;
    bool output_level_set = false;
    float output_level_dbu = 0.0f;

private:
    // Channel pointers offset into the caller's block, one piece at a time
    // (sized at construction so process_in_pieces never allocates).
    std::vector<double*> piece_inputs, piece_outputs;
};

//==============================================================================
// Base of models that need a contiguous history of their input, one float
// vector per input channel; the samples before input_offset are the past.
class Buffer : public DSP
{
public:
    // Starts with 32 x receptive_field samples of history per channel; throws
    // std::length_error when all channels together would exceed max_history_samples.
    Buffer (int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    // Grows the input histories so blocks up to `size` frames never need to
    // grow them on the audio thread, and reserves the output buffers.
    void set_max_buffer_size (int size) override;

    // The first step of a subclass's process_block: stores the block at
    // input_offset onwards with at least receptive_field past samples before it.
    virtual void append_input (double** input, int num_frames);

    // Moves the newest receptive_field samples to the front of each history.
    virtual void rewind_input();

    void set_receptive_field (int new_receptive_field, int input_buffer_size);
    void advance_input (int num_frames) noexcept { input_offset += num_frames; }
    void reset_input_offset() noexcept { input_offset = receptive_field; }

    int get_receptive_field() const noexcept { return receptive_field; }
    int get_input_offset() const noexcept { return input_offset; }
    const std::vector<std::vector<float>>& get_input_buffers() const noexcept { return input_buffers; }

protected:
    int receptive_field = 0;
    int input_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;

    // The buffer part of set_max_buffer_size without storing the size, for
    // subclasses that size their own buffers before the size is stored.
    void size_input_and_output_buffers (int size);

private:
    void grow_input_buffers (std::int64_t needed);
};

//==============================================================================
// The longest input history (samples over all channels) a model file may ask for:
// far beyond any real capture's look-back, yet short enough that a tiny file
// cannot claim gigabytes with one huge dilation.
inline constexpr std::int64_t max_history_samples = std::int64_t { 1 } << 24;

//==============================================================================
// What an architecture parser returns: a configuration that makes the model.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;

    // Consumes the weights front to back (wrap them in a WeightCursor) and
    // returns the new model; throws when they run out or are left over.
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) = 0;
};

// The parsed top level of one model file.
// The "sample_rate" a model file may give: 8 kHz to 384 kHz. Zero and negative
// values mean none is given, like an absent key.
inline constexpr double min_model_sample_rate = 8000.0;
inline constexpr double max_model_sample_rate = 384000.0;

struct ModelFileRecord
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

using ModelConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double expected_sample_rate)>;
using ModelParserRegistry = std::unordered_map<std::string, ModelConfigParser>;

// The process-wide registry, filled while the module loads and only read afterwards.
ModelParserRegistry& parser_registry();

// Throws std::runtime_error "Config parser already registered for: <name>".
void register_parser (const std::string& name, ModelConfigParser parser);

// One static instance per architecture source registers its parser at load.
struct ParserRegistration
{
    ParserRegistration (const std::string& name, ModelConfigParser parser);
};

// Throws std::runtime_error "No config parser registered for architecture: <name>".
std::unique_ptr<ModelConfig> parse_config (const std::string& architecture, const nlohmann::json& config, double expected_sample_rate);

//==============================================================================
// Entry point for a complete file: fills `record` (which keeps its weights).
// Both document overloads throw std::runtime_error "Model file nests deeper
// than 256 levels." for a document nested beyond max_document_depth.
// With an override, every model constructed during the build takes it as its
// warm-up flag; the finished model leaves with the thread's previous default.
std::unique_ptr<DSP> build_model (const nlohmann::json& document, ModelFileRecord& record,
                                  std::optional<bool> warm_up_override = std::nullopt);

// The same for a nested complete model (container submodels, sequential
// stages, condition models); refuses nesting deeper than max_model_nesting.
std::unique_ptr<DSP> build_model (const nlohmann::json& document, std::optional<bool> warm_up_override = std::nullopt);

// A complete file, from a document the caller gives up (as parse_model_text in
// nam/model_text.h makes it): its parts are moved into the record rather than
// copied, and the model is built from the record itself, so that no second
// copy of the weights or of nested models is held. Otherwise as the first
// form; the record keeps all but its weights (moved into the model) and its
// config (dropped once parsed).
std::unique_ptr<DSP> build_model_consuming (nlohmann::json&& document, ModelFileRecord& record, std::optional<bool> warm_up_override);

// Builds from a filled record; its weights are moved out.
std::unique_ptr<DSP> build_model (ModelFileRecord& record);

// How deep complete models may nest inside each other.
inline constexpr int max_model_nesting = 16;

// How deep arrays and objects may nest in a model document (the document
// itself is level 1). Copying a JSON value recurses once per level, so a
// deeper document is refused before anything is copied.
inline constexpr int max_document_depth = 256;

void read_model_file (const nlohmann::json& document, ModelFileRecord& record);
// Takes "weights" as an array of numbers or packed by parse_model_text.
std::vector<float> read_weights (const nlohmann::json& document);
double read_expected_sample_rate (const nlohmann::json& document);
std::optional<double> get_metadata_number (const ModelFileRecord& record, const std::string& key);

//==============================================================================
// Version rule: 0.5.0 up to 0.7.0 fully supported, 0.7.x above that partly
// (a warning on standard error), anything else refused.
struct VersionTriple
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Throws std::invalid_argument / std::out_of_range with the version in the message.
VersionTriple parse_version (const std::string& version);

// Throws std::runtime_error "Model config is an unsupported version <v>."
void check_model_version (const std::string& version);

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    // 0 unsupported, 1 partially supported, 2 fully supported.
    virtual int support_level (const std::string& version) const = 0;
};

inline constexpr const char* lowest_supported_version = "0.5.0";
inline constexpr const char* highest_fully_supported_version = "0.7.0";
} // namespace nam
