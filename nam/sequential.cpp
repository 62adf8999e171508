/*
 * Builds and runs a chain of complete models, each fed the previous one's output. The parsed
 * config is kept until create, which refuses top-level weights and builds every listed child as a
 * whole model document. The SequentialModel constructor validates the children, both before the
 * DSP base reads their channel counts and rate and again afterwards. set_max_buffer_size sizes one
 * joint buffer per boundary between children, and Reset resets the children with their own warm-up
 * switched off. process_block then runs the children in order through the joints.
 */
#include "nam/sequential.h"

#include <stdexcept>
#include <string>

#include "nam/composite.h"

namespace nam::sequential
{
namespace
{
const std::vector<std::string>& required_child_keys()
{
    static const std::vector<std::string> keys { "version", "architecture", "config", "weights" };
    return keys;
}

// The base-initialiser helpers call this because they run before the constructor body. An empty or
// null list is therefore refused before front(), back() or any child is dereferenced.
void check_submodels (const std::vector<std::unique_ptr<DSP>>& children)
{
    if (children.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    for (const auto& child : children)
        if (child == nullptr)
            throw std::runtime_error ("SequentialModel: null model provided");
}

// Children without a rate take the chain's; the others must agree with it and
// with each other. A chain without a rate of its own takes the first one given.
double reconcile_sample_rate (const std::vector<std::unique_ptr<DSP>>& children, double expected_sample_rate)
{
    check_submodels (children);
    double rate = expected_sample_rate;
    for (const auto& child : children)
    {
        const double child_rate = child->get_expected_sample_rate();
        // -1.0 means no rate for the chain and its children alike. For example, a chain at -1 with
        // children at -1, 48000 and 48000 gives 48000; a further child at 44100 throws.
        if (child_rate == -1.0)
            continue;
        if (rate == -1.0)
            rate = child_rate;
        else if (child_rate != rate)
            throw std::runtime_error ("SequentialModel: submodel sample rate mismatch (expected " + rate_text (rate) + ", got "
                                      + rate_text (child_rate) + ")");
    }
    return rate;
}

int first_in_channels (const std::vector<std::unique_ptr<DSP>>& children)
{
    check_submodels (children);
    return children.front()->get_in_channels();
}

int last_out_channels (const std::vector<std::unique_ptr<DSP>>& children)
{
    check_submodels (children);
    return children.back()->get_out_channels();
}
} // namespace

//==============================================================================
std::unique_ptr<DSP> SequentialConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    if (! weights.empty())
        throw std::runtime_error ("Sequential: top-level weights must be empty; weights belong to the child models");
    weights = {};
    // The children are built only now, from the kept config, so a parsed config holds no models
    // until create.
    auto children = build_sequential_children (config);
    return std::make_unique<SequentialModel> (std::move (children), expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_sequential_config (const nlohmann::json& config, double)
{
    return std::make_unique<SequentialConfig> (config);
}

std::vector<std::unique_ptr<DSP>> build_sequential_children (const nlohmann::json& config)
{
    if (! config.is_object() || ! config.contains ("models"))
        throw std::runtime_error ("Sequential: config must contain a 'models' array");
    const auto& list = config["models"];
    if (! list.is_array() || list.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");

    std::vector<std::unique_ptr<DSP>> children;
    for (const auto& element : list)
    {
        // An element that is not an object, or that lacks any of the four keys, is refused before
        // build_model sees it.
        bool complete = element.is_object();
        for (const auto& key : required_child_keys())
            complete = complete && element.contains (key);
        if (! complete)
            throw std::runtime_error ("Sequential: each child must be a complete `.nam` model with version, architecture, "
                                      "config, and weights");
        children.push_back (build_model (element));
    }
    return children;
}

namespace
{
// This namespace-scope object is constructed during static initialization, with the architecture
// name and its parser.
const ParserRegistration sequential_registration ("Sequential", parse_sequential_config);
} // namespace

//==============================================================================
SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>> children, double expected_sample_rate_)
    : DSP (first_in_channels (children), last_out_channels (children), reconcile_sample_rate (children, expected_sample_rate_)),
      models (std::move (children))
{
    check_submodels (models);
    // A boundary's output count must equal the next child's input count, because the joint between
    // them has the former's channel count and is fed to the latter.
    for (std::size_t i = 1; i < models.size(); ++i)
    {
        const int outputs = models[i - 1]->get_out_channels();
        const int inputs = models[i]->get_in_channels();
        if (outputs != inputs)
            throw std::runtime_error ("SequentialModel: channel mismatch between submodels " + std::to_string (i - 1) + " and "
                                      + std::to_string (i) + " (" + std::to_string (outputs) + " output channels versus "
                                      + std::to_string (inputs) + " input channels)");
    }
}

void SequentialModel::warm_up()
{
    DSP::warm_up();
}

int SequentialModel::warm_up_sample_count()
{
    WarmUpCount total;
    for (const auto& child : models)
        total.add (child->warm_up_sample_count());
    return total.value();
}

void SequentialModel::set_warm_up_on_reset (bool value)
{
    // The chain's flag and every child's flag are set alike; Reset switches the children's flags
    // off only while it runs.
    DSP::set_warm_up_on_reset (value);
    for (const auto& child : models)
        child->set_warm_up_on_reset (value);
}

void SequentialModel::set_max_buffer_size (int size)
{
    // The size is stored last, and each joint pointer follows its channel at
    // once, so a sizing that throws leaves the chain running at the previous size.
    check_max_buffer_size (size);

    // There is one joint per pair of neighbours; models is never empty after construction, so this
    // does not wrap.
    const std::size_t joints = models.size() - 1;
    intermediate_buffers.resize (joints);
    intermediate_pointers.resize (joints);
    for (std::size_t i = 0; i < joints; ++i)
    {
        auto& buffers = intermediate_buffers[i];
        auto& pointers = intermediate_pointers[i];
        const auto channels = static_cast<std::size_t> (models[i]->get_out_channels());
        buffers.resize (channels);
        pointers.resize (channels);
        for (std::size_t c = 0; c < channels; ++c)
        {
            // resize keeps existing samples and zero-fills only new ones. The pointer is taken
            // after it because resize may move the storage.
            buffers[c].resize (static_cast<std::size_t> (size), 0.0);
            pointers[c] = buffers[c].data();
        }
    }

    for (const auto& child : models)
        child->set_max_buffer_size (size);
    DSP::set_max_buffer_size (size);
}

void SequentialModel::restore_child_warm_up_flags (const std::vector<bool>& flags)
{
    for (std::size_t i = 0; i < models.size(); ++i)
        models[i]->set_warm_up_on_reset (flags[i]);
}

void SequentialModel::Reset (double sample_rate, int new_max_buffer_size)
{
    reset_sample_rate_set = true;
    reset_sample_rate = sample_rate;
    // Sizing comes before the flags are touched, so a throw here leaves every warm-up flag as it
    // was.
    set_max_buffer_size (new_max_buffer_size);

    // Children must not warm up one by one: the chain warms as a whole below.
    std::vector<bool> flags;
    flags.reserve (models.size());
    for (const auto& child : models)
    {
        flags.push_back (child->get_warm_up_on_reset());
        child->set_warm_up_on_reset (false);
    }

    try
    {
        for (const auto& child : models)
            child->Reset (sample_rate, new_max_buffer_size);
    }
    catch (...)
    {
        restore_child_warm_up_flags (flags);
        throw;
    }
    restore_child_warm_up_flags (flags);

    if (warm_up_on_reset)
        warm_up();
}

void SequentialModel::process_block (double** input, double** output, int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error ("SequentialModel: num_frames cannot be negative");
    if (num_frames > max_buffer_size)
    {
        // Pieces the joints were sized for, as the other composites do (silence
        // before the first Reset): throwing here would reach the audio thread.
        process_in_pieces (input, output, num_frames);
        return;
    }

    double** source = input;
    for (std::size_t i = 0; i < models.size(); ++i)
    {
        // With three children, child 0 reads input and writes joint 0, child 1 reads joint 0 and
        // writes joint 1, and child 2 reads joint 1 and writes output; each destination becomes
        // the next source.
        double** destination = i + 1 < models.size() ? intermediate_pointers[i].data() : output;
        run_child_block (*models[i], source, destination, num_frames);
        source = destination;
    }
}
} // namespace nam::sequential
