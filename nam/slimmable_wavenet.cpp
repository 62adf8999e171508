/*
 * Builds a WaveNet that can run at several channel widths. A config's layer arrays list their
 * allowed channel counts, and each narrower width is an ordinary WaveNet built from the leading
 * rows and columns of every weight block, cut from the flat weight vector by Slicer in the order
 * the blocks are laid out. A control thread holding control_mutex maps a size to per-array counts,
 * builds and resets that model, and stages it in an atomic slot. process_block on the audio thread
 * swaps it in at a block start and hands the old model back through retired_model. The next
 * set_slimmable_size or Reset frees that old model in collect_retired. Reset and buffer-size
 * changes go to both the active and the staged model.
 */
#include "nam/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "nam/composite.h"
#include "nam/json_int.h"
#include "nam/wavenet_config.h"

namespace nam::slimmable_wavenet
{
// Compared with each "method" string; create rejects any other method, and is_slimmable_config
// rejects any other non-empty one.
const std::string slice_channels_uniform = "slice_channels_uniform";

namespace
{
using nlohmann::json;
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Returned rather than thrown, so each call site writes `throw unsupported_method (m)`.
std::runtime_error unsupported_method (const std::string& method)
{
    return std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
}

// The "slimmable" object of a layer-array element, or nullptr.
const json* slimmable_object (const json& element)
{
    // A non-object element, or a "slimmable" that is not an object, counts as not slimmable rather
    // than as an error.
    if (! element.is_object())
        return nullptr;
    const auto found = element.find ("slimmable");
    if (found == element.end() || ! found->is_object())
        return nullptr;
    return &*found;
}

// A missing "method" yields the empty string; a non-string value makes nlohmann's get throw its
// type error.
std::string method_of (const json& slimmable)
{
    const auto found = slimmable.find ("method");
    return found == slimmable.end() ? std::string() : found->get<std::string>();
}

// Runs in the constructor's initialiser list, before the body's own checks, so an empty list must
// be refused here. The model's output count is the last array's head_size.
int last_head_size (const std::vector<LayerArrayParams>& params)
{
    if (params.empty())
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    return params.back().head_size;
}

// Gated and blended layers produce two halves of the bottleneck width, so slice_weights doubles
// their rows (W = 2 * B).
bool doubled (GatingMode mode)
{
    return mode == GatingMode::gated || mode == GatingMode::blended;
}

// Walks one weight block of `rows` x `columns` (x `taps`) and its optional
// bias, keeping the values whose row and column are among the leading ones.
class Slicer
{
public:
    // Keeps a reference to kept_, so that vector must outlive the Slicer.
    Slicer (const std::vector<float>& full, std::vector<float>& kept_) : cursor (full), kept (kept_) {}

    // Reads rows outermost and taps innermost, then one bias per row. Every value is consumed,
    // kept or not, so the cursor lands on the next block. Example: 4 rows, 3 columns, 2 taps, keep
    // 2 x 2, with bias: it reads 24 + 4 = 28 values and keeps 2*2*2 + 2 = 10.
    void block (int rows, int columns, int taps, int kept_rows, int kept_columns, bool bias)
    {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                for (int t = 0; t < taps; ++t)
                {
                    const float value = cursor.next();
                    if (r < kept_rows && c < kept_columns)
                        kept.push_back (value);
                }
        if (bias)
            for (int r = 0; r < rows; ++r)
            {
                const float value = cursor.next();
                if (r < kept_rows)
                    kept.push_back (value);
            }
    }

    // A FiLM's 1x1 convolution of the condition (always with bias).
    void film (const FiLMParams& film, int dim, int kept_dim, int condition_size)
    {
        if (! film.active)
            return;
        // With shift the convolution has 2 * dim rows, of which the leading 2 * kept_dim are kept;
        // every condition column is kept.
        const int s = film.shift ? 2 : 1;
        block (s * dim, condition_size, 1, s * kept_dim, condition_size, true);
    }

    // One unfiltered value; slice_weights takes the trailing head_scale with it.
    float next() { return cursor.next(); }

private:
    WeightCursor cursor;
    std::vector<float>& kept;
};
} // namespace

//==============================================================================
bool is_slimmable_config (const nlohmann::json& config)
{
    // Only this object's own "layers" is examined, so a config nesting its layers under "model"
    // returns false here.
    if (! config.is_object())
        return false;
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array())
        return false;
    for (const auto& element : *layers)
    {
        const json* slimmable = slimmable_object (element);
        if (slimmable == nullptr)
            continue;
        const std::string method = method_of (*slimmable);
        // The first match returns, so an unsupported method in a later array is not reached here;
        // create still throws on it.
        if (method == slice_channels_uniform)
            return true;
        if (! method.empty())
            throw unsupported_method (method);
    }
    return false;
}

std::unique_ptr<ModelConfig> parse_slimmable_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<SlimmableWavenetConfig> (config, expected_sample_rate);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> weights, double expected_sample_rate_)
{
    // The WaveNet settings are the "model" member when there is one, otherwise the whole config.
    const json& wavenet_config = config.is_object() && config.contains ("model") ? config.at ("model") : config;

    // Every WaveNet check; its condition model is only a check here (each
    // width builds its own) and goes at the end of create.
    auto parsed = wavenet::read_wavenet_config (wavenet_config, expected_sample_rate_);

    // One list per layers element, in order; an array without a slimmable object gets an empty
    // list, meaning it always runs at full width.
    std::vector<std::vector<int>> allowed;
    const json& layers = wavenet_config.at ("layers");
    std::size_t index = 0;
    for (const auto& element : layers)
    {
        std::vector<int> list;
        if (const json* slimmable = slimmable_object (element))
        {
            const std::string method = method_of (*slimmable);
            if (method != slice_channels_uniform)
                throw unsupported_method (method);

            const auto kwargs = slimmable->find ("kwargs");
            if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains ("allowed_channels"))
            {
                // A list is required: the library refuses anything else with its type error.
                for (const auto& count : kwargs->at ("allowed_channels").get<std::vector<json>>())
                    list.push_back (json_to_int (count, "SlimmableWavenet allowed_channels"));
            }
            else
            {
                // The index is guarded in case parsed.layers is shorter; a count of 0 leaves the
                // list empty, which means full width.
                const int channels = index < parsed.layers.size() ? parsed.layers[index].channels : 0;
                // Every width is listed: a file claiming huge channels must not make that list first.
                if (channels > DSP::max_channels)
                    throw std::invalid_argument ("SlimmableWavenet: layer array channels (" + std::to_string (channels)
                                                 + ") is too large (at most " + std::to_string (DSP::max_channels) + ")");
                // Without allowed_channels every width from 1 up is allowed: 4 channels gives {1,
                // 2, 3, 4}.
                for (int c = 1; c <= channels; ++c)
                    list.push_back (c);
            }
        }
        allowed.push_back (std::move (list));
        ++index;
    }

    // A missing or null condition_dsp stays null, which build_slim_model reads as no condition
    // model.
    json condition = json();
    if (wavenet_config.contains ("condition_dsp") && ! wavenet_config.at ("condition_dsp").is_null())
        condition = wavenet_config.at ("condition_dsp");

    return std::make_unique<SlimmableWavenet> (parsed.layers, std::move (allowed), parsed.in_channels, parsed.head_scale,
                                               parsed.with_head, std::move (condition), std::move (weights),
                                               expected_sample_rate_);
}

//==============================================================================
SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> layer_array_params_,
                                    std::vector<std::vector<int>> per_array_allowed_channels_, int in_channels_,
                                    float head_scale_, bool with_head_, nlohmann::json condition_dsp_config_,
                                    std::vector<float> weights_, double expected_sample_rate_)
    : DSP (in_channels_, last_head_size (layer_array_params_), expected_sample_rate_),
      layer_array_params (std::move (layer_array_params_)),
      per_array_allowed_channels (std::move (per_array_allowed_channels_)), wavenet_in_channels (in_channels_),
      head_scale (head_scale_), with_head (with_head_), condition_dsp_config (std::move (condition_dsp_config_)),
      weights (std::move (weights_))
{
    if (per_array_allowed_channels.size() != layer_array_params.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");

    bool any_slimmable = false;
    // Each non-empty list must rise strictly, start at 1 or more and end at the full count: for 8
    // channels {2, 4, 8} passes, while {2, 8, 4} and {4, 6} fail.
    for (std::size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
            continue;
        any_slimmable = true;
        for (std::size_t k = 1; k < list.size(); ++k)
            if (! (list[k - 1] < list[k]))
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        if (list.back() != layer_array_params[i].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // A layer array of no channels cannot be built.
        if (list.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    if (! any_slimmable)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    // Builds the full-width model synchronously, so active_record is set before any other method
    // dereferences it.
    set_active_channels (full_channels());
}

SlimmableWavenet::~SlimmableWavenet() = default;

std::vector<int> SlimmableWavenet::full_channels() const
{
    std::vector<int> counts;
    for (const auto& params : layer_array_params)
        counts.push_back (params.channels);
    return counts;
}

//==============================================================================
std::vector<LayerArrayParams> SlimmableWavenet::slice_layer_array_params (const std::vector<int>& counts) const
{
    std::vector<LayerArrayParams> sliced;
    for (std::size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& p = layer_array_params[i];
        const int c = counts[i];
        // The bottleneck scales with the width by integer division, floored at 1: 16 channels,
        // bottleneck 8, width 6 gives 8 * 6 / 16 = 3. Without layer1x1 the bottleneck equals the
        // width.
        const int b = p.layer1x1.active ? std::max (1, p.bottleneck * c / p.channels) : c;
        // Each array reads the previous array's kept width and writes the next one's; the last
        // array keeps its head_size, so the model's output count never changes.
        const int input_size = i == 0 ? p.input_size : counts[i - 1];
        const int head_size = i + 1 < layer_array_params.size() ? counts[i + 1] : p.head_size;
        sliced.emplace_back (input_size, p.condition_size, head_size, p.head_dilation, p.head_kernel_size, c, b,
                             p.kernel_sizes, p.dilations, p.activation_configs, p.gating_modes, p.head_bias, p.groups_input,
                             p.groups_input_mixin, p.layer1x1, p.head1x1, p.secondary_activation_configs, p.conv_pre_film,
                             p.conv_post_film, p.input_mixin_pre_film, p.input_mixin_post_film, p.activation_pre_film,
                             p.activation_post_film, p.layer1x1_post_film, p.head1x1_post_film);
    }
    return sliced;
}

std::vector<float> SlimmableWavenet::slice_weights (const std::vector<int>& counts) const
{
    std::vector<float> kept;
    // A sliced vector is never longer than the full one.
    kept.reserve (weights.size());
    Slicer slicer (weights, kept);

    for (std::size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& p = layer_array_params[i];
        // Layouts whose leading rows and columns would not form the narrower block are refused
        // here.
        if (p.head_kernel_size != 1)
            throw std::runtime_error (
                "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
        if (p.groups_input != 1)
            throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
        if (p.groups_input_mixin != 1)
            throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
        if (p.layer1x1.active && p.layer1x1.groups != 1)
            throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
        if (p.head1x1.active && p.head1x1.groups != 1)
            throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
        // A grouped FiLM is block-diagonal: cutting its leading rows and
        // columns would not give the narrower FiLM.
        for (const FiLMParams* film : { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                                        &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                                        &p.head1x1_post_film })
            if (film->active && film->groups != 1)
                throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");

        // Upper case is the full size, lower case the kept one; the condition size A and head1x1
        // outputs O are never sliced. P is the kept input width and N the kept head rows.
        const int C = p.channels, c = counts[i];
        const int B = p.bottleneck, b = p.layer1x1.active ? std::max (1, B * c / C) : c;
        const int A = p.condition_size, I = p.input_size, H = p.head_size;
        const int O = p.head1x1.out_channels;
        const int P = i == 0 ? I : counts[i - 1];
        const int N = i + 1 < layer_array_params.size() ? counts[i + 1] : H;

        // For the first array P equals I, so every input column is kept.
        slicer.block (C, I, 1, c, P, false); // rechannel
        for (std::size_t l = 0; l < p.dilations.size(); ++l)
        {
            const bool two_halves = doubled (p.gating_modes[l]);
            const int W = two_halves ? 2 * B : B, w = two_halves ? 2 * b : b;
            // From here on the blocks follow the flat weight order; a block out of place shifts
            // every later value.
            slicer.block (W, C, p.kernel_sizes[l], w, c, true); // conv
            // The input mixin's columns are the condition, all kept.
            slicer.block (W, A, 1, w, A, false);                // input_mixin
            if (p.layer1x1.active)
                slicer.block (C, B, 1, c, b, true);
            if (p.head1x1.active)
                slicer.block (O, B, 1, O, b, true);
            slicer.film (p.conv_pre_film, C, c, A);
            slicer.film (p.conv_post_film, W, w, A);
            slicer.film (p.input_mixin_pre_film, A, A, A);
            slicer.film (p.input_mixin_post_film, W, w, A);
            slicer.film (p.activation_pre_film, W, w, A);
            slicer.film (p.activation_post_film, B, b, A);
            if (p.layer1x1.active)
                slicer.film (p.layer1x1_post_film, C, c, A);
            if (p.head1x1.active)
                slicer.film (p.head1x1_post_film, O, O, A);
        }
        // The head reads head1x1's O outputs when that is active, otherwise the bottleneck.
        const int head_in = p.head1x1.active ? O : B, kept_head_in = p.head1x1.active ? O : b;
        slicer.block (H, head_in, 1, N, kept_head_in, p.head_bias); // head_rechannel
    }
    // A single trailing head_scale; any values past it are not read.
    kept.push_back (slicer.next()); // head_scale
    return kept;
}

std::shared_ptr<DSP> SlimmableWavenet::build_slim_model (const std::vector<int>& counts) const
{
    // The full width reuses the stored weights and parameters without slicing.
    const bool full_width = counts == full_channels();
    std::vector<float> model_weights = full_width ? weights : slice_weights (counts);
    std::vector<LayerArrayParams> params = full_width ? layer_array_params : slice_layer_array_params (counts);

    std::unique_ptr<DSP> condition;
    // Every width builds its own condition model from the stored config.
    if (! condition_dsp_config.is_null())
        condition = build_model (condition_dsp_config);

    // Before any Reset the model gets the expected rate.
    const double rate = last_reset_rate > 0.0 ? last_reset_rate : expected_sample_rate;
    auto model = std::make_shared<wavenet::WaveNet> (wavenet_in_channels, params, head_scale, with_head, std::nullopt,
                                                     std::move (model_weights), std::move (condition), rate);
    // The setting stored on this object reaches every later width.
    model->set_warm_up_on_reset (warm_up_on_reset);
    return model;
}

// Used by the constructor: drops any staged model and installs the width synchronously.
void SlimmableWavenet::set_active_channels (const std::vector<int>& counts)
{
    if (active_record != nullptr && active_record->channels == counts)
        return;
    staged_model.store (nullptr, std::memory_order_release);

    auto record = std::make_shared<StagedSlimModel>();
    record->model = build_slim_model (counts);
    record->channels = counts;
    // A model is reset only once a Reset has happened; until then it is left as built.
    if (last_reset_buffer_size > 0)
        record->model->Reset (last_reset_rate, last_reset_buffer_size);
    active_record = std::move (record);
    active_view.store (active_record.get(), std::memory_order_release);
}

void SlimmableWavenet::stage_channels (const std::vector<int>& counts)
{
    // Take any pending model back first: with nothing staged the audio thread
    // cannot switch, so the active record is stable while this decides (and it
    // lives until this thread collects it).
    auto pending = staged_model.exchange (nullptr, std::memory_order_acq_rel);
    const StagedSlimModel* active = active_view.load (std::memory_order_acquire);

    // The pending model was already taken out, so asking for the active width drops a pending
    // switch.
    if (active != nullptr && active->channels == counts)
        return; // the pending switch, if any, is cancelled
    // Asking again for the pending width restores it without rebuilding.
    if (pending != nullptr && pending->channels == counts)
    {
        staged_model.store (std::move (pending), std::memory_order_release);
        return;
    }

    // A build or reset that throws puts the pending model back, so nothing changes.
    try
    {
        auto record = std::make_shared<StagedSlimModel>();
        record->model = build_slim_model (counts);
        record->channels = counts;
        if (last_reset_buffer_size > 0)
            record->model->Reset (last_reset_rate, last_reset_buffer_size);
        staged_model.store (std::move (record), std::memory_order_release);
    }
    catch (...)
    {
        // A failed rebuild leaves the pending switch as it was.
        staged_model.store (std::move (pending), std::memory_order_release);
        throw;
    }
}

void SlimmableWavenet::collect_retired()
{
    if (! retired_pending.load (std::memory_order_acquire))
        return;
    // The slot is emptied before the flag is cleared, so the audio thread cannot hand back another
    // model while this one is still in it.
    auto retired = retired_model.exchange (nullptr, std::memory_order_acq_rel);
    retired_pending.store (false, std::memory_order_release);
    // `retired` is freed here, on this thread.
}

//==============================================================================
void SlimmableWavenet::set_slimmable_size (double size)
{
    // Serialises against Reset, set_max_buffer_size and other size changes.
    std::lock_guard<std::mutex> lock (control_mutex);
    collect_retired();

    size = clamp_slimmable_size (size);
    std::vector<int> counts;
    for (std::size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
        {
            counts.push_back (layer_array_params[i].channels);
            continue;
        }
        const auto n = list.size();
        // The index is floor(n * size), capped at n - 1. For {2, 4, 8}: size 0 picks 2, size 0.5
        // gives floor(1.5) = 1 and picks 4, size 1 gives 3, capped to 2, and picks 8.
        const auto index = std::min (n - 1, static_cast<std::size_t> (std::floor (static_cast<double> (n) * size)));
        counts.push_back (list[index]);
    }
    stage_channels (counts);
}

// Each list of n entries changes at i / n for i from 1 to n - 1, where floor(n * size) steps.
// Lists of 3 and 2 give {1/3, 2/3, 1/2}, sorted to {1/3, 1/2, 2/3}; only exactly equal values
// merge.
std::vector<double> SlimmableWavenet::size_boundaries()
{
    std::vector<double> boundaries;
    for (const auto& list : per_array_allowed_channels)
        for (std::size_t i = 1; i < list.size(); ++i)
            boundaries.push_back (static_cast<double> (i) / static_cast<double> (list.size()));
    std::sort (boundaries.begin(), boundaries.end());
    boundaries.erase (std::unique (boundaries.begin(), boundaries.end()), boundaries.end());
    return boundaries;
}

std::vector<int> SlimmableWavenet::get_staged_channels() const
{
    const auto staged = staged_model.load();
    // Empty when nothing is staged.
    return staged != nullptr ? staged->channels : std::vector<int>();
}

//==============================================================================
void SlimmableWavenet::Reset (double sample_rate, int new_max_buffer_size)
{
    std::lock_guard<std::mutex> lock (control_mutex);
    collect_retired();

    // Checked before anything is changed, so a refused size alters nothing.
    check_max_buffer_size (new_max_buffer_size);
    reset_sample_rate_set = true;
    reset_sample_rate = sample_rate;

    // Recorded on this model too, so a chain or container around it knows the
    // size its blocks may have; only once the active model took it, so a size
    // it refuses leaves the previous one.
    active_record->model->Reset (sample_rate, new_max_buffer_size);
    DSP::set_max_buffer_size (new_max_buffer_size);
    last_reset_rate = sample_rate;
    last_reset_buffer_size = new_max_buffer_size;
    // The staged model gets the same settings, so a later switch runs at the new rate and size.
    if (const auto staged = staged_model.load (std::memory_order_acquire))
        staged->model->Reset (sample_rate, new_max_buffer_size);
}

void SlimmableWavenet::set_max_buffer_size (int size)
{
    std::lock_guard<std::mutex> lock (control_mutex);
    check_max_buffer_size (size);
    active_record->model->set_max_buffer_size (size);
    DSP::set_max_buffer_size (size);
    // Only after a Reset: before one, later widths still must not be reset.
    if (last_reset_buffer_size > 0)
        last_reset_buffer_size = size;
    if (const auto staged = staged_model.load (std::memory_order_acquire))
        staged->model->set_max_buffer_size (size);
}

void SlimmableWavenet::set_warm_up_on_reset (bool value)
{
    // Stored on the base first, so build_slim_model gives widths built later the same value.
    DSP::set_warm_up_on_reset (value);
    active_record->model->set_warm_up_on_reset (value);
    if (const auto staged = staged_model.load (std::memory_order_acquire))
        staged->model->set_warm_up_on_reset (value);
}

void SlimmableWavenet::warm_up()
{
    // Warms both models, so a staged switch does not start cold.
    active_record->model->warm_up();
    if (const auto staged = staged_model.load (std::memory_order_acquire))
        staged->model->warm_up();
}

int SlimmableWavenet::warm_up_sample_count()
{
    // Counts only the active model, not a staged one.
    return active_record->model->warm_up_sample_count();
}

void SlimmableWavenet::process_block (double** input, double** output, int num_frames)
{
    // Switch only while the slot for the retired model is free, so the model
    // swapped out is handed back instead of being freed here.
    if (! retired_pending.load (std::memory_order_acquire))
    {
        // Taking the slot with an exchange means a model is taken at most once, even while a
        // control thread stores a new one.
        auto taken = staged_model.exchange (nullptr, std::memory_order_acq_rel);
        if (taken != nullptr)
        {
            // After the swap active_record holds the new model and taken holds the old one.
            std::swap (active_record, taken);
            active_view.store (active_record.get(), std::memory_order_release);
            // The model is stored before the flag is raised, so a collector that sees the flag
            // also finds the model.
            retired_model.store (std::move (taken), std::memory_order_release);
            retired_pending.store (true, std::memory_order_release);
        }
    }
    run_child_block (*active_record->model, input, output, num_frames);
}
} // namespace nam::slimmable_wavenet
