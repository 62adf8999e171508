// The test that picks the fast A2 model for a "WaveNet" config. It must answer
// for any JSON without throwing, so every lookup checks the value's type first.
#include <cmath>
#include <string>

#include "nam/a2_fast.h"

namespace nam::wavenet::a2_fast
{
namespace
{
using nlohmann::json;

// The member, or nullptr when absent (or when `object` is not an object).
const json* member (const json& object, const char* key)
{
    if (! object.is_object())
        return nullptr;
    const auto found = object.find (key);
    return found == object.end() ? nullptr : &*found;
}

bool absent_or_null (const json& object, const char* key)
{
    const json* value = member (object, key);
    return value == nullptr || value->is_null();
}

// An integer-typed number equal to `expected` (a float such as 6.0 does not count).
bool is_integer_equal (const json& value, long long expected)
{
    if (value.is_number_unsigned())
        return expected >= 0 && value.get<unsigned long long>() == static_cast<unsigned long long> (expected);
    if (value.is_number_integer())
        return value.get<long long>() == expected;
    return false;
}

// A key whose value (or `fallback` when absent) is the integer `expected`.
bool int_key_is (const json& object, const char* key, long long fallback, long long expected)
{
    const json* value = member (object, key);
    return value == nullptr ? fallback == expected : is_integer_equal (*value, expected);
}

// A boolean key whose value (or `fallback` when absent) is `expected`.
bool bool_key_is (const json& object, const char* key, bool fallback, bool expected)
{
    const json* value = member (object, key);
    if (value == nullptr)
        return fallback == expected;
    return value->is_boolean() && value->get<bool>() == expected;
}

bool int_array_equals (const json& object, const char* key, const std::array<int, a2_layer_count>& table)
{
    const json* value = member (object, key);
    if (value == nullptr || ! value->is_array() || value->size() != table.size())
        return false;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (! is_integer_equal ((*value)[i], table[i]))
            return false;
    return true;
}

bool activations_are_leaky_relu (const json& array_params)
{
    const json* value = member (array_params, "activation");
    if (value == nullptr || ! value->is_array() || value->size() != static_cast<std::size_t> (a2_layer_count))
        return false;
    for (const auto& activation : *value)
    {
        if (! activation.is_object())
            return false;
        const json* type = member (activation, "type");
        if (type == nullptr || ! type->is_string() || type->get<std::string>() != "LeakyReLU")
            return false;
        const json* slope = member (activation, "negative_slope");
        float negative_slope = 0.0f;
        if (slope != nullptr)
        {
            if (! slope->is_number())
                return false;
            negative_slope = slope->get<float>();
        }
        if (! (std::fabs (negative_slope - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

// A per-layer key that is absent or null, or lists one entry per layer, each
// accepted by `accepts`.
template <typename Accepts>
bool absent_or_every_layer (const json& array_params, const char* key, Accepts accepts)
{
    const json* value = member (array_params, key);
    if (value == nullptr || value->is_null())
        return true;
    if (! value->is_array() || value->size() != static_cast<std::size_t> (a2_layer_count))
        return false;
    for (const auto& entry : *value)
        if (! accepts (entry))
            return false;
    return true;
}

bool gating_is_none (const json& array_params)
{
    return absent_or_every_layer (array_params, "gating_mode",
                                  [] (const json& mode) { return mode.is_string() && mode.get<std::string>() == "none"; });
}

bool secondary_activations_unused (const json& array_params)
{
    return absent_or_every_layer (array_params, "secondary_activation", [] (const json& activation) { return activation.is_null(); });
}

// An object whose "active" is false (default false here, unlike the general
// parser, which takes an empty FiLM object as active).
bool inactive_object (const json& value)
{
    return value.is_object() && bool_key_is (value, "active", false, false);
}

bool film_inactive (const json& array_params, const char* key)
{
    const json* value = member (array_params, key);
    if (value == nullptr || value->is_null())
        return true;
    if (value->is_boolean())
        return ! value->get<bool>();
    return inactive_object (*value);
}

bool head_is_a2 (const json& array_params)
{
    const json* head = member (array_params, "head");
    return head != nullptr && head->is_object() && int_key_is (*head, "out_channels", 0, 1)
           && int_key_is (*head, "kernel_size", 0, a2_head_taps) && int_key_is (*head, "head_dilation", 1, 1)
           && bool_key_is (*head, "bias", false, true);
}

// Channels equal bottleneck and is 3 or 8; 0 otherwise.
int channel_count (const json& array_params)
{
    const json* channels = member (array_params, "channels");
    const json* bottleneck = member (array_params, "bottleneck");
    for (const int count : { 3, 8 })
        if (channels != nullptr && bottleneck != nullptr && is_integer_equal (*channels, count)
            && is_integer_equal (*bottleneck, count))
            return count;
    return 0;
}

constexpr const char* film_keys[] = { "conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                      "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                      "layer1x1_post_film",    "head1x1_post_film" };
} // namespace

bool is_a2_shape (const nlohmann::json& config, int* channels_out)
{
    // 1. Exactly one layer array.
    const json* layers = member (config, "layers");
    if (layers == nullptr || ! layers->is_array() || layers->size() != 1)
        return false;
    const json& array_params = (*layers)[0];
    if (! array_params.is_object())
        return false;

    // 2.-4. No post-stack head, no condition model, a numeric head scale, mono input.
    if (! absent_or_null (config, "head") || ! absent_or_null (config, "condition_dsp"))
        return false;
    const json* head_scale = member (config, "head_scale");
    if (head_scale == nullptr || ! head_scale->is_number())
        return false;
    if (! int_key_is (config, "in_channels", 1, 1))
        return false;

    // 5. Sizes.
    if (! int_key_is (array_params, "input_size", 0, 1) || ! int_key_is (array_params, "condition_size", 0, 1))
        return false;
    const int channels = channel_count (array_params);
    if (channels == 0)
        return false;

    // 6.-8. Layer table and activations.
    if (! int_array_equals (array_params, "kernel_sizes", a2_kernel_sizes) || ! int_array_equals (array_params, "dilations", a2_dilations))
        return false;
    if (! activations_are_leaky_relu (array_params))
        return false;

    // 9.-11. No gating of any kind.
    if (! gating_is_none (array_params))
        return false;
    const json* gated = member (array_params, "gated");
    if (gated != nullptr && gated->is_boolean() && gated->get<bool>())
        return false;
    if (! secondary_activations_unused (array_params))
        return false;

    // 12.-13. No head1x1, an ungrouped layer1x1.
    const json* head1x1 = member (array_params, "head1x1");
    if (head1x1 != nullptr && head1x1->is_object() && ! bool_key_is (*head1x1, "active", false, false))
        return false;
    const json* layer1x1 = member (array_params, "layer1x1");
    if (layer1x1 == nullptr || ! layer1x1->is_object() || ! bool_key_is (*layer1x1, "active", false, true)
        || ! int_key_is (*layer1x1, "groups", 1, 1))
        return false;

    // 14. The 16-tap head with bias, in the object form.
    if (! head_is_a2 (array_params))
        return false;

    // 15.-17. No modulation, no grouping, not slimmable.
    for (const char* key : film_keys)
        if (! film_inactive (array_params, key))
            return false;
    if (! int_key_is (array_params, "groups_input", 1, 1) || ! int_key_is (array_params, "groups_input_mixin", 1, 1))
        return false;
    if (! absent_or_null (array_params, "slimmable"))
        return false;

    if (channels_out != nullptr)
        *channels_out = channels;
    return true;
}
} // namespace nam::wavenet::a2_fast
