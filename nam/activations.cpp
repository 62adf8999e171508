/*
 * Applies activation functions in place to float data. Activation::apply cuts a matrix block into
 * contiguous runs and passes each one, with its starting position in the block, to the subclass's
 * apply_run; only PReLU uses that position, to pick a slope per channel. The parameterless
 * activations are module-lifetime singletons, handed out as shared pointers from one map that is
 * built while the module loads. JSON is first parsed into an ActivationConfig, and
 * get_shared_activation then turns it into either a shared instance or a freshly built one for
 * parameterised types.
 */
#include "nam/activations.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "nam/vector_math.h"

namespace nam::activations
{
// The position passed to apply_run is the element's index in the block's own packed column-major
// order (column j starts at j x rows). A per-element function that ignores position gives the same
// result whichever path is taken.
void Activation::apply (MatrixBlock block) const
{
    const long rows = block.rows();
    const long cols = block.cols();
    // An empty block returns before data() or the stride is used.
    if (rows == 0 || cols == 0)
        return;
    // Whole columns lie one after another: one run over the lot.
    if (block.outerStride() == rows || cols == 1)
    {
        apply_run (block.data(), rows * cols, 0);
        return;
    }
    // A row range: walk the columns by the outer stride.
    for (long j = 0; j < cols; ++j)
        apply_run (block.data() + j * block.outerStride(), rows, j * rows);
}

//==============================================================================
void ActivationTanh::apply_run (float* data, long count, long) const
{
    vector_math::tanh_in_place (data, count);
}

void ActivationHardTanh::apply_run (float* data, long count, long) const
{
    for (long i = 0; i < count; ++i)
        data[i] = std::min (std::max (data[i], -1.0f), 1.0f);
}

// For |x| above saturation_bound the result is exactly +1 or -1 with the sign of x. Below it, the
// rational is x times an even function of x, so f(-x) = -f(x) and f(0) = 0.
float ActivationFastTanh::fast_tanh (float x) noexcept
{
    // The constants are fixed by their bit patterns so every build agrees.
    constexpr float n0 = std::bit_cast<float> (std::uint32_t { 0x401D2709 }); // 2.4555075
    constexpr float n1 = std::bit_cast<float> (std::uint32_t { 0x3F64AAB6 }); // 0.89322984
    constexpr float n2 = std::bit_cast<float> (std::uint32_t { 0x3F523BE9 }); // 0.82122666
    constexpr float d0 = std::bit_cast<float> (std::uint32_t { 0x401C7BF8 }); // 2.4450665
    constexpr float d1 = std::bit_cast<float> (std::uint32_t { 0x3F508C6D }); // 0.8146427
    const float a = std::fabs (x);
    const float x2 = x * x;
    const float rational = x * (n0 + n0 * a + (n1 + n2 * a) * x2) / (d0 + (d0 + x2) * std::fabs (x + d1 * x * a));
    // Both computed, then one chosen, so the loop below still vectorises.
    return a > saturation_bound ? std::copysign (1.0f, x) : rational;
}

void ActivationFastTanh::apply_run (float* data, long count, long) const
{
    for (long i = 0; i < count; ++i)
        data[i] = fast_tanh (data[i]);
}

// A NaN input becomes 0 here, because the comparison with 0 is false.
void ActivationReLU::apply_run (float* data, long count, long) const
{
    for (long i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply_run (float* data, long count, long) const
{
    // Both branches computed, then selected: lets the loop vectorise.
    const float slope = negative_slope;
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i], scaled = slope * x;
        data[i] = x > 0.0f ? x : scaled;
    }
}

// A single slope can never be empty, so apply_run's modulo always has a nonzero divisor.
ActivationPReLU::ActivationPReLU (float slope) : negative_slopes { slope }
{
}

// The check keeps n at least 1 for the position % n in apply_run and the c % n in apply_channels.
ActivationPReLU::ActivationPReLU (std::vector<float> slopes) : negative_slopes (std::move (slopes))
{
    if (negative_slopes.empty())
        throw std::invalid_argument ("PReLU needs at least one negative slope.");
}

void ActivationPReLU::apply_run (float* data, long count, long position) const
{
    const long n = static_cast<long> (negative_slopes.size());
    const float* slopes = negative_slopes.data();
    // With one slope this is the LeakyReLU loop, and position does not matter.
    if (n == 1)
    {
        const float slope = slopes[0];
        for (long i = 0; i < count; ++i)
        {
            const float x = data[i], scaled = slope * x;
            data[i] = x > 0.0f ? x : scaled;
        }
        return;
    }
    // The element at block position p uses slopes[p % n], and s wraps instead of taking a modulo
    // per element. Example: n = 3 and position 7 start at slope 1, then use 2, 0, 1 and so on.
    // When a column's row count equals n, row r always gets slope r.
    long s = position % n;
    for (long i = 0; i < count; ++i)
    {
        data[i] = data[i] > 0.0f ? data[i] : slopes[s] * data[i];
        if (++s == n)
            s = 0;
    }
}

// This assumes the matrix is packed column-major (column j at data + j x rows), and row c uses
// slope c % n. Example: 8 rows and 3 slopes give rows 3, 4 and 5 slopes 0, 1 and 2.
void ActivationPReLU::apply_channels (Eigen::MatrixXf& matrix) const
{
    const long rows = matrix.rows();
    const long n = static_cast<long> (negative_slopes.size());
    for (long j = 0; j < matrix.cols(); ++j)
    {
        float* column = matrix.data() + j * rows;
        for (long c = 0; c < rows; ++c)
            column[c] = column[c] > 0.0f ? column[c] : negative_slopes[static_cast<std::size_t> (c % n)] * column[c];
    }
}

void ActivationSigmoid::apply_run (float* data, long count, long) const
{
    vector_math::sigmoid_in_place (data, count);
}

void ActivationSwish::apply_run (float* data, long count, long) const
{
    vector_math::swish_in_place (data, count);
}

// The result is 0 for x at or below -3, about x for x at or above 3, and x(x+3)/6 between the two.
void ActivationHardSwish::apply_run (float* data, long count, long) const
{
    // 0.16666667f is the float nearest 1/6: a multiplication, as trained.
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        data[i] = (std::min (std::max (x + 3.0f, 0.0f), 6.0f) * x) * 0.16666667f;
    }
}

// Outside [lo, hi] the output continues along a line of the given slope through (lo, lo) or (hi,
// hi). Example with the defaults: x = -3 gives (-2)(0.01) - 1 = -1.02.
void ActivationLeakyHardTanh::apply_run (float* data, long count, long) const
{
    const float lo = min_val, hi = max_val, lo_slope = min_slope, hi_slope = max_slope;
    for (long i = 0; i < count; ++i)
    {
        const float x = data[i];
        const float below = (x - lo) * lo_slope + lo, above = (x - hi) * hi_slope + hi;
        data[i] = x < lo ? below : (x > hi ? above : x);
    }
}

// The output stays strictly within (-1, 1) for finite input.
void ActivationSoftsign::apply_run (float* data, long count, long) const
{
    for (long i = 0; i < count; ++i)
        data[i] = data[i] / (std::fabs (data[i]) + 1.0f);
}

//==============================================================================
namespace
{
std::unordered_map<std::string, std::shared_ptr<Activation>> make_shared_activations()
{
    // The instances live as long as the module; the map hands out pointers
    // that never delete them.
    static ActivationTanh tanh_instance;
    static ActivationHardTanh hard_tanh_instance;
    static ActivationFastTanh fast_tanh_instance;
    static ActivationReLU relu_instance;
    static ActivationLeakyReLU leaky_relu_instance (0.01f);
    static ActivationSigmoid sigmoid_instance;
    static ActivationSwish swish_instance;
    static ActivationHardSwish hard_swish_instance;
    static ActivationLeakyHardTanh leaky_hard_tanh_instance (-1.0f, 1.0f, 0.01f, 0.01f);
    static ActivationPReLU prelu_instance (0.01f);
    static ActivationSoftsign softsign_instance;

    std::unordered_map<std::string, std::shared_ptr<Activation>> map;
    map.emplace ("Tanh", make_singleton_ptr (tanh_instance));
    map.emplace ("Hardtanh", make_singleton_ptr (hard_tanh_instance));
    map.emplace ("Fasttanh", make_singleton_ptr (fast_tanh_instance));
    map.emplace ("ReLU", make_singleton_ptr (relu_instance));
    map.emplace ("LeakyReLU", make_singleton_ptr (leaky_relu_instance));
    map.emplace ("Sigmoid", make_singleton_ptr (sigmoid_instance));
    map.emplace ("SiLU", make_singleton_ptr (swish_instance));
    map.emplace ("Hardswish", make_singleton_ptr (hard_swish_instance));
    map.emplace ("LeakyHardtanh", make_singleton_ptr (leaky_hard_tanh_instance));
    map.emplace ("PReLU", make_singleton_ptr (prelu_instance));
    map.emplace ("Softsign", make_singleton_ptr (softsign_instance));
    return map;
}

// Completes the shared instances while the module loads, so no model build
// (on any thread) is the first to create them.
[[maybe_unused]] const bool shared_activations_ready = ! shared_activations().empty();

// The lookup is case-sensitive and throws std::runtime_error naming the unknown type.
ActivationType type_from_name (const std::string& name)
{
    const auto& names = activation_type_names();
    const auto found = names.find (name);
    if (found == names.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return found->second;
}

// An optional float parameter of an activation object.
void read_optional (const nlohmann::json& object, const char* key, std::optional<float>& into)
{
    // A value that is present but not a number makes nlohmann's get throw a type error.
    const auto found = object.find (key);
    if (found != object.end())
        into = found->get<float>();
}

// at() throws std::out_of_range for a name that is not in the map. Every caller passes a key that
// make_shared_activations inserts.
std::shared_ptr<Activation> shared (const char* name)
{
    return shared_activations().at (name);
}
} // namespace

// Both "LeakyHardtanh" and "LeakyHardTanh" map to the same type. The instance map only knows the
// first spelling, which is why get_shared_activation switches on the type and not the name.
const std::unordered_map<std::string, ActivationType>& activation_type_names()
{
    static const std::unordered_map<std::string, ActivationType> names {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    return names;
}

// This is a function-local static, so it is built once and the language makes its first
// initialisation thread-safe. The load-time call above makes sure it already exists before any
// model is built.
const std::unordered_map<std::string, std::shared_ptr<Activation>>& shared_activations()
{
    static const std::unordered_map<std::string, std::shared_ptr<Activation>> map = make_shared_activations();
    return map;
}

// The string form carries no parameters. "LeakyReLU" as a string leaves negative_slope unset and
// so gets the shared 0.01 instance, while the object form always sets negative_slope and gets its
// own instance.
ActivationConfig activation_config_from_json (const nlohmann::json& value)
{
    if (value.is_string())
        return ActivationConfig (type_from_name (value.get<std::string>()));

    if (! value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    const auto type = value.find ("type");
    if (type == value.end())
        throw std::runtime_error ("Activation object has no \"type\".");

    ActivationConfig config (type_from_name (type->get<std::string>()));
    switch (config.type)
    {
        // When both keys are present, "negative_slope" wins and "negative_slopes" is ignored. With
        // neither key, both stay unset and get_shared_activation falls back to one slope of 0.01.
        case ActivationType::PReLU:
            if (value.contains ("negative_slope"))
                config.negative_slope = value.at ("negative_slope").get<float>();
            else if (value.contains ("negative_slopes"))
            {
                config.negative_slopes = value.at ("negative_slopes").get<std::vector<float>>();
                // Each value picks its slope modulo the count: none is no PReLU.
                if (config.negative_slopes->empty())
                    throw std::invalid_argument ("PReLU needs at least one negative slope.");
            }
            break;
        case ActivationType::LeakyReLU:
            config.negative_slope = 0.01f;
            read_optional (value, "negative_slope", config.negative_slope);
            break;
        // The defaults are filled before the reads, so all four values are always set after this
        // case.
        case ActivationType::LeakyHardtanh:
            config.min_val = -1.0f;
            config.max_val = 1.0f;
            config.min_slope = 0.01f;
            config.max_slope = 0.01f;
            read_optional (value, "min_val", config.min_val);
            read_optional (value, "max_val", config.max_val);
            read_optional (value, "min_slope", config.min_slope);
            read_optional (value, "max_slope", config.max_slope);
            break;
        default:
            break;
    }
    return config;
}

// Parameterless types share the one module instance. LeakyReLU with a slope, PReLU and
// LeakyHardtanh get a new instance on every call.
std::shared_ptr<Activation> get_shared_activation (const ActivationConfig& config)
{
    switch (config.type)
    {
        case ActivationType::Tanh: return shared ("Tanh");
        case ActivationType::Hardtanh: return shared ("Hardtanh");
        case ActivationType::Fasttanh: return shared ("Fasttanh");
        case ActivationType::ReLU: return shared ("ReLU");
        case ActivationType::Sigmoid: return shared ("Sigmoid");
        case ActivationType::SiLU: return shared ("SiLU");
        case ActivationType::Hardswish: return shared ("Hardswish");
        case ActivationType::Softsign: return shared ("Softsign");
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return shared ("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f), config.max_slope.value_or (0.01f));
    }
    // This is reached only for a type value outside the enumerators handled above.
    return nullptr;
}
} // namespace nam::activations
