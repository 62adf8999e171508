#include "nam/container.h"

#include <stdexcept>
#include <string>
#include <thread>

#include "nam/composite.h"

namespace nam::container
{
namespace
{
// A threshold read as a double from any JSON number; anything else fails with
// the library's own type error (its conversion would accept a boolean).
double read_max_value (const nlohmann::json& value)
{
    if (! value.is_number())
        throw nlohmann::json::type_error::create (302, std::string ("type must be number, but is ") + value.type_name(), &value);
    return value.get<double>();
}

std::vector<ContainerSubmodel>& check_submodels (std::vector<ContainerSubmodel>& submodels, double expected_sample_rate)
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    for (std::size_t i = 1; i < submodels.size(); ++i)
        if (! (submodels[i - 1].max_value < submodels[i].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels.back().max_value < 1.0)
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        const DSP* model = submodels[i].model.get();
        if (model == nullptr)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i) + " is missing");
        // The container declares one channel each way and hands its buffers on.
        if (model->get_in_channels() != 1 || model->get_out_channels() != 1)
            throw std::runtime_error ("ContainerModel: submodel " + std::to_string (i)
                                      + " must have one input and one output channel (has "
                                      + std::to_string (model->get_in_channels()) + " and "
                                      + std::to_string (model->get_out_channels()) + ")");
    }

    if (expected_sample_rate != -1.0)
        for (const auto& submodel : submodels)
        {
            const double rate = submodel.model->get_expected_sample_rate();
            if (rate != -1.0 && rate != expected_sample_rate)
                throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected "
                                          + rate_text (expected_sample_rate) + ", got " + rate_text (rate) + ")");
        }
    return submodels;
}
} // namespace

//==============================================================================
std::unique_ptr<DSP> ContainerConfig::create (std::vector<float> weights, double expected_sample_rate_)
{
    weights = {};

    auto& list = config["submodels"];
    if (! list.is_array() || list.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<ContainerSubmodel> submodels;
    for (const auto& element : list)
    {
        ContainerSubmodel submodel;
        submodel.max_value = read_max_value (element.at ("max_value"));
        submodel.model = build_model (element.at ("model"));
        submodels.push_back (std::move (submodel));
    }
    return std::make_unique<ContainerModel> (std::move (submodels), expected_sample_rate_);
}

std::unique_ptr<ModelConfig> parse_container_config (const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<ContainerConfig> (config, expected_sample_rate);
}

namespace
{
const ParserRegistration container_registration ("SlimmableContainer", parse_container_config);
} // namespace

//==============================================================================
ContainerModel::ContainerModel (std::vector<ContainerSubmodel> submodels_, double expected_sample_rate_)
    : DSP (1, 1, expected_sample_rate_), submodels (std::move (check_submodels (submodels_, expected_sample_rate_))),
      active_index (submodels.size() - 1)
{
    // Without a rate of its own the container would report "any rate" and be
    // played at the wrong speed: it runs at the rate of the submodel it plays.
    if (expected_sample_rate == -1.0)
        expected_sample_rate = submodels.back().model->get_expected_sample_rate();
}

void ContainerModel::warm_up()
{
    submodels[active_index.load()].model->warm_up();
}

int ContainerModel::warm_up_sample_count()
{
    return submodels[active_index.load()].model->warm_up_sample_count();
}

void ContainerModel::process_block (double** input, double** output, int num_frames)
{
    // Publish the submodel this block runs in, then confirm it is still the
    // active one, so a switcher that missed the publication cannot reset it.
    std::size_t index = active_index.load();
    for (;;)
    {
        in_use_index.store (index);
        const std::size_t confirmed = active_index.load();
        if (confirmed == index)
            break;
        index = confirmed;
    }

    // Cleared also if the submodel throws, so a switcher is never kept waiting.
    struct LeaveSubmodel
    {
        std::atomic<std::size_t>& in_use;
        ~LeaveSubmodel() { in_use.store (none); }
    } leave { in_use_index };
    run_child_block (*submodels[index].model, input, output, num_frames);
}

void ContainerModel::set_warm_up_on_reset (bool value)
{
    DSP::set_warm_up_on_reset (value);
    for (auto& submodel : submodels)
        submodel.model->set_warm_up_on_reset (value);
}

void ContainerModel::set_max_buffer_size (int size)
{
    std::lock_guard<std::mutex> lock (switch_mutex);
    // Stored after the submodel took it, so a size it refuses leaves the previous one.
    submodels[active_index.load()].model->set_max_buffer_size (size);
    DSP::set_max_buffer_size (size);
}

void ContainerModel::Reset (double sample_rate, int new_max_buffer_size)
{
    std::lock_guard<std::mutex> lock (switch_mutex);
    reset_sample_rate_set = true;
    reset_sample_rate = sample_rate;
    check_max_buffer_size (new_max_buffer_size);
    // The active submodel warms itself when its own flag is set. The size is
    // stored after it, so a size it refuses leaves the previous one.
    submodels[active_index.load()].model->Reset (sample_rate, new_max_buffer_size);
    DSP::set_max_buffer_size (new_max_buffer_size);
}

void ContainerModel::set_slimmable_size (double size)
{
    size = clamp_slimmable_size (size);

    std::size_t target = submodels.size() - 1;
    for (std::size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
        {
            target = i;
            break;
        }

    if (target == active_index.load())
        return;

    std::lock_guard<std::mutex> lock (switch_mutex);
    if (target == active_index.load())
        return;

    DSP& model = *submodels[target].model;

    // A submodel trained at another rate than the one the container reports
    // would play at the wrong speed: stay on the current one.
    const double rate = model.get_expected_sample_rate();
    if (rate != -1.0 && expected_sample_rate != -1.0 && rate != expected_sample_rate)
        return;

    // The target may still be running a block that began before the last
    // switch; wait for the audio thread to leave it (one block at most).
    while (in_use_index.load() == target)
        std::this_thread::yield();

    // A container that was never sized has nothing to size the target for:
    // its next Reset resets the active submodel anyway.
    if (max_buffer_size > 0)
        model.Reset (reset_sample_rate_set ? reset_sample_rate : expected_sample_rate, max_buffer_size);
    active_index.store (target);
}

std::vector<double> ContainerModel::size_boundaries()
{
    std::vector<double> boundaries;
    for (std::size_t i = 0; i + 1 < submodels.size(); ++i)
        boundaries.push_back (submodels[i].max_value);
    return boundaries;
}
} // namespace nam::container
