// The kernels for the instruction set the whole build targets: x86-64-v3
// (AVX2 and FMA) on x86-64, plain C++ elsewhere.

#include "nam/kernel_bodies.h"

namespace nam::kernels
{
namespace
{
#if defined(__AVX2__) && defined(__FMA__)
using Wide = Float8;
constexpr InstructionSet baseline_set = InstructionSet::x86_64_v3;
#else
using Wide = FloatPortable;
constexpr InstructionSet baseline_set = InstructionSet::portable;
#endif

void product (const ProductView& m, const float* base, long stride, int n, const ProductTarget& t) noexcept
{
    // Sixteen registers: accumulators, the packets' weights and one broadcast.
    product_rows<Wide, 12, 6, 4, 2> (m, base, stride, n, t);
}

void channel_product (const ProductView& m, const float* const* inputs, int n, const ProductTarget& t) noexcept
{
    // Sixteen registers: up to six rows of two registers of frames, the
    // frames and one broadcast weight.
    channel_passes<Wide, 6> (m, inputs, n, t);
}

void lstm (const LstmView& m, const double* const* input, double* const* output, int n) noexcept
{
    // Eight gate accumulators: two packets of hidden units at a time in one
    // chain each (each broadcast input then meets eight weight registers; the
    // loads are what limits), a packet left over in two chains.
    lstm_run<Wide, 2, 1> (m, input, output, n);
}

const Table table { baseline_set, tanh_in_place<Wide>, sigmoid_in_place<Wide>, swish_in_place<Wide>, product, channel_product, lstm };
} // namespace

const Table& baseline_table() noexcept
{
    return table;
}
} // namespace nam::kernels
