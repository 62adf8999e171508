#pragma once

// The runtime's hot loops, built once per instruction set and chosen at load
// time from the processor's features: one binary runs on every x86-64-v3
// machine and uses AVX-512 where the processor has it. The models call them
// through `active()`; the views below hand over raw pointers, so the kernel
// files need nothing but the register wrappers.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace nam::kernels
{
// Storage for the kernels' operands, on whole cache lines: a vector register
// read from it never straddles two lines.
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment { 64 };

    CacheLineAllocator() = default;
    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t count) { return static_cast<T*> (::operator new (count * sizeof (T), alignment)); }
    void deallocate (T* pointer, std::size_t) noexcept { ::operator delete (pointer, alignment); }

    template <typename U>
    bool operator== (const CacheLineAllocator<U>&) const noexcept
    {
        return true;
    }
};

using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;

enum class InstructionSet
{
    portable,  // plain C++, for other processors
    x86_64_v3, // AVX2 and FMA: the baseline of the x86-64 build
    avx512,    // AVX-512 F, VL, DQ and BW
};

const char* name_of (InstructionSet set) noexcept;

//==============================================================================
// The element-wise activations a product can apply to its result before
// storing it (the others run as a separate pass).
enum class ActivationKind : std::int32_t
{
    identity,
    tanh,
    sigmoid,
    swish,
    hardtanh,
    relu,
    leaky, // x > 0 ? x : slope x, the slope per row: LeakyReLU, PReLU by channel
};

struct ActivationView
{
    ActivationKind kind = ActivationKind::identity;
    const float* row_slopes = nullptr; // leaky: one slope per output row, padded like the product's rows
};

// out = activation (bias + W x input (+ addend)), frame by frame, optionally
// also added into `sum`. Input row d of frame j lies at base + j x stride +
// offsets[d]; W keeps each input row's weights for all outputs side by side,
// `padded_rows` (a multiple of 8) apart.
struct ProductView
{
    const float* weights = nullptr;
    const float* bias = nullptr;
    const long* offsets = nullptr;
    int rows = 0;
    int depth = 0;
    long padded_rows = 0;
    // Up to eight rows, the same weights, bias and slopes twice over (each
    // input row's sixteen values side by side), so a 512-bit register can hold
    // two frames; null for taller products.
    const float* paired_weights = nullptr;
    const float* paired_bias = nullptr;
    const float* paired_slopes = nullptr;
};

// Also for products over signals stored channel by channel (channel_product):
// then out_stride, addend_stride and sum_stride are the distances between rows.
struct ProductTarget
{
    float* out = nullptr;
    long out_stride = 0;
    const float* addend = nullptr; // same shape as out, or null
    long addend_stride = 0;
    float* sum = nullptr; // same shape as out, or null: sum += the stored result
    long sum_stride = 0;
    ActivationView activation;
};

//==============================================================================
// One LSTM layer, packed: column d of the gate matrix (input_size + hidden
// columns) holds the four gates' rows, each gate padded to `gate_stride` rows
// (a multiple of 16) with zeros; the columns are 4 x gate_stride apart. The
// rows of the three sigmoid gates (input, forget, output) and their biases
// are stored halved, since sigmoid(z) = (1 + tanh(z / 2)) / 2.
struct LstmLayerView
{
    const float* weights = nullptr; // (input_size + hidden) x 4 x gate_stride
    const float* bias = nullptr;    // 4 x gate_stride
    float* hidden = nullptr;        // gate_stride values, the padding 0
    float* hidden_alt = nullptr;    // gate_stride values: frames alternate between the two
    float* cell = nullptr;          // gate_stride values, the padding 0
    int input_size = 0;
};

struct LstmView
{
    const LstmLayerView* layers = nullptr;
    int num_layers = 0; // at least 1
    int hidden = 0;
    int gate_stride = 0;
    int in_channels = 0; // fill the first in_channels inputs of layer 0; the rest are 0
    int out_channels = 0;
    const float* head_weight = nullptr; // out_channels rows of gate_stride values (padding 0)
    const float* head_bias = nullptr;
    float* input_scratch = nullptr; // in_channels floats
};

//==============================================================================
struct Table
{
    InstructionSet instruction_set;
    // In place over count values: tanhf, 1 / (expf(-x) + 1) and x times that,
    // within 1e-6 absolute of the exact values (the last within 1e-6 x |x|);
    // NaN stays NaN, +-inf gives +-1 (tanh) and 0 or 1 (sigmoid).
    void (*tanh) (float* data, long count) noexcept;
    void (*sigmoid) (float* data, long count) noexcept;
    void (*swish) (float* data, long count) noexcept;
    void (*product) (const ProductView& product, const float* base, long stride, int num_frames,
                     const ProductTarget& target) noexcept;
    // The same product over signals stored channel by channel, each row's
    // frames side by side: input row d is inputs[d][0 .. num_frames), output
    // row r starts at target.out + r x target.out_stride (likewise the addend
    // and the sum). The view's offsets and paired weights are not read.
    void (*channel_product) (const ProductView& product, const float* const* inputs, int num_frames,
                             const ProductTarget& target) noexcept;
    // Runs num_frames frames; a non-finite input sample enters as 0.
    void (*lstm) (const LstmView& model, const double* const* input, double* const* output, int num_frames) noexcept;
};

// The table in use. Chosen once while the module loads: the widest set the
// processor supports.
const Table& active() noexcept;

bool supported (InstructionSet set) noexcept;

// The widest set this processor supports.
InstructionSet best_supported() noexcept;

// Switches the table (tests and benchmarks compare the paths). Returns false,
// changing nothing, when the processor lacks the set. Not for use while
// another thread processes audio.
bool select (InstructionSet set) noexcept;

// The tables the kernel files define: the build's own instruction set
// (x86-64-v3, or portable on other processors), and AVX-512 where the
// compiler can build it (null otherwise).
const Table& baseline_table() noexcept;
const Table* avx512_table() noexcept;
} // namespace nam::kernels
