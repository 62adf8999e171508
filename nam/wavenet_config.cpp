/*
 * Turns a model file's WaveNet JSON configuration into a WaveNetConfig that can later build the
 * network from a flat weight list. parse_wavenet_config checks for the slimmable shape first, then
 * the a2_fast shape, and otherwise calls read_wavenet_config. read_wavenet_config builds the
 * optional condition model, reads each element of "layers" through read_layer_array, and then
 * reads the optional post-stack head. read_layer_array widens single settings to one entry per
 * dilation and checks that per-dilation arrays match the dilation count. Its own checks throw
 * std::runtime_error prefixed with "Layer array <index>". WaveNetConfig::create passes everything
 * to the WaveNet constructor and moves the condition model into it.
 */
#include "nam/wavenet_config.h"

#include <sstream>
#include <stdexcept>

#include "nam/a2_fast.h"
#include "nam/json_int.h"
#include "nam/slimmable_wavenet.h"

namespace nam::wavenet
{
namespace
{
using nlohmann::json;

// Returns false for any value that is not an object, so callers can probe arrays, nulls or scalars
// without the library throwing; a key present with a null value still counts.
bool has_key (const json& object, const char* key)
{
    return object.is_object() && object.contains (key);
}

// Treats an explicit null like an absent key: {"head": null} gives false here, while has_key gives
// true.
bool has_value (const json& object, const char* key)
{
    return has_key (object, key) && ! object.at (key).is_null();
}

// The key must be present, because at() throws the library's out_of_range error when it is
// missing. The label names the key in quotes for json_to_int's messages, e.g. WaveNet "channels".
int read_int (const json& object, const char* key)
{
    return json_to_int (object.at (key), std::string ("WaveNet \"") + key + "\"");
}

// Only absence selects the fallback; a key that is present, even with null, is still passed to
// read_int.
int read_int_or (const json& object, const char* key, int fallback)
{
    return has_key (object, key) ? read_int (object, key) : fallback;
}

// get_ref on a non-array throws the library's type error, so callers that want their own message
// check is_array first. Every element is converted under the same label.
std::vector<int> read_int_list (const json& value, const char* what)
{
    std::vector<int> result;
    for (const auto& element : value.get_ref<const json::array_t&>())
        result.push_back (json_to_int (element, what));
    return result;
}

// Uses stream formatting, so 48000.0 prints as 48000 instead of std::to_string's 48000.000000.
std::string rate_text (double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}

// Reads one element of "layers"; index is used only to label errors. Every per-dilation list it
// returns has exactly d entries, either read from an array of that length or one value repeated d
// times.
LayerArrayParams read_layer_array (const json& layer, std::size_t index)
{
    const std::string prefix = "Layer array " + std::to_string (index);
    // This always throws, so the code after each fail call runs only when its check passed.
    auto fail = [&] (const std::string& rest) { throw std::runtime_error (prefix + rest); };

    const int groups_input = read_int_or (layer, "groups_input", 1);
    const int groups_input_mixin = read_int_or (layer, "groups_input_mixin", 1);
    const int channels = read_int (layer, "channels");
    // Defaults to the channel count, e.g. channels 16 with no key gives bottleneck 16.
    const int bottleneck = read_int_or (layer, "bottleneck", channels);
    // Without the key, the 1x1 is active with one group; with the key present, both "active" and
    // "groups" are required.
    Layer1x1Params layer1x1 { true, 1 };
    if (has_key (layer, "layer1x1"))
    {
        const auto& object = layer.at ("layer1x1");
        layer1x1.active = object.at ("active").get<bool>();
        layer1x1.groups = read_int (object, "groups");
    }
    const int input_size = read_int (layer, "input_size");
    const int condition_size = read_int (layer, "condition_size");

    // These defaults remain in effect on the legacy path, which gives no kernel size or dilation
    // for the head.
    int head_size = 0, head_kernel_size = 1, head_dilation = 1;
    bool head_bias = false;
    // The "head" object takes precedence over the legacy keys; a null "head" falls through to the
    // legacy branch.
    if (has_value (layer, "head"))
    {
        const auto& head = layer.at ("head");
        if (! head.is_object())
            fail (": 'head' must be a JSON object");
        // Only head_dilation is optional here; out_channels, kernel_size and bias must all be
        // present.
        head_size = read_int (head, "out_channels");
        head_dilation = read_int_or (head, "head_dilation", 1);
        head_kernel_size = read_int (head, "kernel_size");
        if (head_kernel_size < 1)
            fail (": head.kernel_size must be >= 1");
        head_bias = head.at ("bias").get<bool>();
    }
    else
    {
        // The legacy form needs both head_size and head_bias.
        if (! has_key (layer, "head_size"))
            fail (": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");
        head_size = read_int (layer, "head_size");
        head_bias = layer.at ("head_bias").get<bool>();
    }

    // A missing list would otherwise be read as an empty one; it is required.
    if (! has_key (layer, "dilations"))
        fail (": missing required key 'dilations'");
    const auto& dilations_json = layer.at ("dilations");
    // Computed before the type check near the end: nlohmann's size() gives 0 for null and 1 for a
    // scalar, and any non-array is rejected when the dilations are finally read.
    const std::size_t d = dilations_json.size();

    std::vector<int> kernel_sizes;
    const bool has_kernel_size = has_key (layer, "kernel_size");
    const bool has_kernel_sizes = has_key (layer, "kernel_sizes");
    if (has_kernel_size && has_kernel_sizes)
        fail (": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (! has_kernel_size && ! has_kernel_sizes)
        fail (": either kernel_size (int) or kernel_sizes (array) must be provided");
    // A single kernel_size is repeated for every dilation: kernel_size 3 with dilations [1, 2, 4]
    // gives [3, 3, 3].
    if (has_kernel_size)
        kernel_sizes.assign (d, read_int (layer, "kernel_size"));
    else
    {
        const auto& list = layer.at ("kernel_sizes");
        if (! list.is_array())
            fail (": kernel_sizes must be an array");
        // The length is checked before the elements are read, so a wrong count is reported even
        // when the entries are valid.
        if (list.size() != d)
            fail (": kernel_sizes array size (" + std::to_string (list.size()) + ") must match dilations size ("
                  + std::to_string (d) + ")");
        kernel_sizes = read_int_list (list, "WaveNet \"kernel_sizes\"");
    }

    std::vector<ActivationConfig> activation_configs;
    const auto& activation_json = layer.at ("activation");
    // An array gives one activation per dilation; any other value is parsed once and copied to all
    // d entries.
    if (activation_json.is_array())
    {
        if (activation_json.size() != d)
            fail (": activation array size (" + std::to_string (activation_json.size()) + ") must match dilations size ("
                  + std::to_string (d) + ")");
        for (const auto& element : activation_json)
            activation_configs.push_back (activation_config_from_json (element));
    }
    else
        activation_configs.assign (d, activation_config_from_json (activation_json));

    // Gating modes and the gates' activations. Plain layers get a placeholder
    // secondary activation that nothing reads.
    const ActivationConfig sigmoid { ActivationType::Sigmoid };
    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondary_configs;
    const bool has_secondary = has_key (layer, "secondary_activation");
    // With an array of gating modes, each gating or blending entry takes its secondary activation
    // from the same index of an array secondary_activation, or from a single shared
    // secondary_activation, or else uses sigmoid.
    if (has_key (layer, "gating_mode") && layer.at ("gating_mode").is_array())
    {
        const auto& modes = layer.at ("gating_mode");
        const json* secondary_list = has_secondary && layer.at ("secondary_activation").is_array()
                                         ? &layer.at ("secondary_activation")
                                         : nullptr;
        for (std::size_t k = 0; k < modes.size(); ++k)
        {
            const auto mode = parse_gating_mode (modes[k].get<std::string>());
            gating_modes.push_back (mode);
            if (mode == GatingMode::none)
                secondary_configs.push_back (sigmoid);
            else if (secondary_list != nullptr)
            {
                // Checked per index for gating and blending entries, so a short list fails before
                // it is read past its end: with three modes and a two-entry list, this fails at k
                // = 2 and asks for at least 3.
                if (secondary_list->size() < k + 1)
                    fail (": secondary_activation array size must be at least " + std::to_string (k + 1));
                secondary_configs.push_back (activation_config_from_json ((*secondary_list)[k]));
            }
            else if (has_secondary)
                secondary_configs.push_back (activation_config_from_json (layer.at ("secondary_activation")));
            else
                secondary_configs.push_back (sigmoid);
        }
        // The count is checked only after the loop, so an invalid mode string is reported before a
        // length mismatch.
        if (gating_modes.size() != d)
            fail (": gating_mode array size (" + std::to_string (gating_modes.size()) + ") must match dilations size ("
                  + std::to_string (d) + ")");
        // A secondary list that is present must have exactly d entries, even when every mode is
        // none.
        if (secondary_list != nullptr && secondary_list->size() != d)
            fail (": secondary_activation array size (" + std::to_string (secondary_list->size())
                  + ") must match dilations size (" + std::to_string (d) + ")");
    }
    else if (has_key (layer, "gating_mode"))
    {
        const auto mode = parse_gating_mode (layer.at ("gating_mode").get<std::string>());
        gating_modes.assign (d, mode);
        // The secondary activation is parsed only when the single mode gates or blends and the key
        // is present.
        const ActivationConfig secondary = mode != GatingMode::none && has_secondary
                                               ? activation_config_from_json (layer.at ("secondary_activation"))
                                               : sigmoid;
        secondary_configs.assign (d, secondary);
    }
    else if (has_key (layer, "gated"))
    {
        // The legacy flag always gates with a sigmoid.
        const bool gated = layer.at ("gated").get<bool>();
        gating_modes.assign (d, gated ? GatingMode::gated : GatingMode::none);
        secondary_configs.assign (d, sigmoid);
    }
    else
    {
        // With neither key, every dilation is plain and ungated.
        gating_modes.assign (d, GatingMode::none);
        secondary_configs.assign (d, sigmoid);
    }

    // When present, the object must carry active, out_channels and groups; when absent,
    // Head1x1Params keeps its own defaults.
    Head1x1Params head1x1;
    if (has_key (layer, "head1x1"))
    {
        const auto& object = layer.at ("head1x1");
        head1x1.active = object.at ("active").get<bool>();
        head1x1.out_channels = read_int (object, "out_channels");
        head1x1.groups = read_int (object, "groups");
    }

    // Each FiLM position is read independently; parse_film_params treats an absent key or false as
    // inactive.
    const auto conv_pre_film = parse_film_params (layer, "conv_pre_film");
    const auto conv_post_film = parse_film_params (layer, "conv_post_film");
    const auto input_mixin_pre_film = parse_film_params (layer, "input_mixin_pre_film");
    const auto input_mixin_post_film = parse_film_params (layer, "input_mixin_post_film");
    const auto activation_pre_film = parse_film_params (layer, "activation_pre_film");
    const auto activation_post_film = parse_film_params (layer, "activation_post_film");
    const auto layer1x1_post_film = parse_film_params (layer, "layer1x1_post_film");
    const auto head1x1_post_film = parse_film_params (layer, "head1x1_post_film");

    // The Layer constructor checks this again, but checking here gives an error that names the
    // layer array's index.
    if (layer1x1_post_film.active && ! layer1x1.active)
        fail (": layer1x1_post_film cannot be active when layer1x1.active is false");

    if (! dilations_json.is_array())
        (void) dilations_json.get<std::vector<int>>(); // the library's type error
    // For an array, this count equals d, so every per-dilation list built above lines up with the
    // dilations.
    auto dilations = read_int_list (dilations_json, "WaveNet \"dilations\"");

    // The arguments are positional, so their order must follow the LayerArrayParams constructor.
    return LayerArrayParams (input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
                             std::move (kernel_sizes), std::move (dilations), std::move (activation_configs),
                             std::move (gating_modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                             std::move (secondary_configs), conv_pre_film, conv_post_film, input_mixin_pre_film,
                             input_mixin_post_film, activation_pre_film, activation_post_film, layer1x1_post_film,
                             head1x1_post_film);
}
} // namespace

//==============================================================================
GatingMode parse_gating_mode (const std::string& text)
{
    // The match is exact and case-sensitive, e.g. "Gated" throws.
    if (text == "gated")
        return GatingMode::gated;
    if (text == "blended")
        return GatingMode::blended;
    if (text == "none")
        return GatingMode::none;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

FiLMParams parse_film_params (const json& layer_array, const std::string& key)
{
    if (! has_key (layer_array, key.c_str()))
        return {};
    const auto& value = layer_array.at (key);
    // Only the boolean false matches here; true, 0 or null go on to the object check below.
    if (value == json (false))
        return {};
    // Anything but an object fails here with the library's lookup error.
    if (! value.is_object())
        (void) value.at ("active");
    FiLMParams params;
    // Every field is optional: {} gives active, shifting, one group; {"active": false} gives an
    // inactive FiLM.
    params.active = value.contains ("active") ? value.at ("active").get<bool>() : true;
    params.shift = value.contains ("shift") ? value.at ("shift").get<bool>() : true;
    params.groups = value.contains ("groups") ? read_int (value, "groups") : 1;
    return params;
}

// Builds the condition model first, then reads all layer arrays, so a malformed layer throws
// before the at-least-one-layer check.
WaveNetConfig read_wavenet_config (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (has_value (config, "condition_dsp"))
    {
        // The sample rates are compared exactly, so a 44100 condition model inside a 48000 WaveNet
        // throws.
        result.condition_dsp = build_model (config.at ("condition_dsp"));
        const double condition_rate = result.condition_dsp->get_expected_sample_rate();
        if (condition_rate != expected_sample_rate)
            throw std::runtime_error ("Condition DSP expected sample rate (" + rate_text (condition_rate)
                                      + ") doesn't match WaveNet expected sample rate ("
                                      + rate_text (expected_sample_rate) + "!\n");
    }

    // "layers" must be present; null is accepted here but then fails the empty check below, and
    // any other non-array throws the library's type error.
    const auto& layers = config.at ("layers");
    if (! layers.is_null())
    {
        const auto& elements = layers.get_ref<const json::array_t&>();
        for (std::size_t i = 0; i < elements.size(); ++i)
            result.layers.push_back (read_layer_array (elements[i], i));
    }

    result.with_head = has_value (config, "head");
    // head_scale is required, and at() throws when it is missing.
    result.head_scale = config.at ("head_scale").get<float>();
    result.in_channels = read_int_or (config, "in_channels", 1);

    if (result.layers.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    // head.in_channels is optional; if given, it must equal the last layer array's head_size: a
    // last head_size of 8 with head.in_channels 4 throws.
    if (result.with_head)
    {
        const auto& head = config.at ("head");
        const int last_head_size = result.layers.back().head_size;
        if (has_value (head, "in_channels"))
        {
            const int given = read_int (head, "in_channels");
            if (given != last_head_size)
                throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (given)
                                          + ") must equal last layer's head_size (" + std::to_string (last_head_size) + ")");
        }
        PostStackHeadParams params;
        // Always taken from the last layer array, whether or not the head states it.
        params.in_channels = last_head_size;
        params.channels = read_int (head, "channels");
        params.out_channels = read_int (head, "out_channels");
        params.kernel_sizes = read_int_list (head.at ("kernel_sizes"), "WaveNet head \"kernel_sizes\"");
        params.activation = activation_config_from_json (head.at ("activation"));
        // Checked after the activation is parsed, so an activation error is reported first.
        if (params.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move (params);
    }
    return result;
}

// Moves condition_dsp out, so this config holds no condition model afterwards.
std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layers, head_scale, with_head, head, std::move (weights),
                                      std::move (condition_dsp), expected_sample_rate);
}

// The order matters: a config matching the slimmable shape is never tested for the a2_fast shape,
// and one matching neither is read as a general WaveNet.
std::unique_ptr<ModelConfig> parse_wavenet_config (const json& config, double expected_sample_rate)
{
    if (slimmable_wavenet::is_slimmable_config (config))
        return slimmable_wavenet::parse_slimmable_wavenet_config (config, expected_sample_rate);
    if (a2_fast::is_a2_shape (config))
        return a2_fast::create_a2_fast_config (config, expected_sample_rate);
    return std::make_unique<WaveNetConfig> (read_wavenet_config (config, expected_sample_rate));
}

namespace
{
// A namespace-scope object, so it is constructed during static initialization and hands
// parse_wavenet_config over under "WaveNet".
const ParserRegistration registration ("WaveNet", parse_wavenet_config);
} // namespace
} // namespace nam::wavenet
