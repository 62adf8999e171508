#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace nam::activations
{
enum class ActivationType
{
    Tanh,
    Hardtanh,
    Fasttanh,
    ReLU,
    LeakyReLU,
    PReLU,
    Sigmoid,
    SiLU,
    Hardswish,
    LeakyHardtanh,
    Softsign
};

// An activation as a model file describes it: the kind and, for the kinds that
// have them, their parameters (unset ones take the kind's defaults).
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    ActivationConfig() = default;
    ActivationConfig (ActivationType kind) : type (kind) {}
};

// Any block of a float matrix whose columns are contiguous (whole matrices,
// column ranges, row ranges, single columns).
using MatrixBlock = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// Applied in place on the audio thread; allocates nothing, holds no state, so
// one instance may serve any number of models and threads.
class Activation
{
public:
    virtual ~Activation() = default;

    // count consecutive values.
    void apply (float* data, long count) const { apply_run (data, count, 0); }

    // Every value of a block, visited column by column. Positions for PReLU's
    // flat slope choice count in column-major order within the block.
    void apply (MatrixBlock block) const;

    // A matrix whose rows are channels: PReLU picks its slope by row here.
    void apply (Eigen::MatrixXf& matrix) const { apply_channels (matrix); }

protected:
    // The kind's function on count consecutive values; `position` is the index
    // of data[0] within the whole run being applied.
    virtual void apply_run (float* data, long count, long position) const = 0;
    virtual void apply_channels (Eigen::MatrixXf& matrix) const { apply_run (matrix.data(), matrix.size(), 0); }
};

class ActivationTanh : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationHardTanh : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationFastTanh : public Activation
{
public:
    // The rational approximation below saturation_bound, where it already sits
    // at about 1.0081; beyond it exactly +-1, as tanh gives, since the rational
    // form overflows to inf / inf (NaN) from about 4.5e9. NaN stays NaN.
    static float fast_tanh (float x) noexcept;

    static constexpr float saturation_bound = 1.0e6f;

protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationReLU : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU (float slope = 0.01f) : negative_slope (slope) {}
    float get_negative_slope() const noexcept { return negative_slope; }

protected:
    void apply_run (float* data, long count, long position) const override;

private:
    float negative_slope;
};

class ActivationPReLU : public Activation
{
public:
    // Throws std::invalid_argument for an empty slope list.
    explicit ActivationPReLU (float slope);
    explicit ActivationPReLU (std::vector<float> slopes);
    const std::vector<float>& get_negative_slopes() const noexcept { return negative_slopes; }

protected:
    void apply_run (float* data, long count, long position) const override;
    void apply_channels (Eigen::MatrixXf& matrix) const override;

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationSwish : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationHardSwish : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh (float min_val = -1.0f, float max_val = 1.0f, float min_slope = 0.01f, float max_slope = 0.01f)
        : min_val (min_val), max_val (max_val), min_slope (min_slope), max_slope (max_slope)
    {
    }

protected:
    void apply_run (float* data, long count, long position) const override;

private:
    float min_val, max_val, min_slope, max_slope;
};

class ActivationSoftsign : public Activation
{
protected:
    void apply_run (float* data, long count, long position) const override;
};

//==============================================================================
// Name -> kind, with the alias "LeakyHardTanh"; case-sensitive.
const std::unordered_map<std::string, ActivationType>& activation_type_names();

// The process-wide instances of the parameterless kinds (plus the default
// LeakyReLU, PReLU and LeakyHardtanh), keyed by their names in model files.
const std::unordered_map<std::string, std::shared_ptr<Activation>>& shared_activations();

// A shared pointer that never deletes: for instances that live as long as the module.
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr (T& instance)
{
    return std::shared_ptr<Activation> (&instance, [] (Activation*) {});
}

// Reads a string ("Tanh") or an object ({"type": "LeakyReLU", "negative_slope": 0.1}).
// Throws std::runtime_error for unknown names and values of other types.
ActivationConfig activation_config_from_json (const nlohmann::json& value);

// The shared instance for parameterless kinds, a new object otherwise.
std::shared_ptr<Activation> get_shared_activation (const ActivationConfig& config);
} // namespace nam::activations

namespace nam
{
using activations::ActivationConfig;
using activations::ActivationType;
using activations::activation_config_from_json;
using activations::get_shared_activation;
} // namespace nam
