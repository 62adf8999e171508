// The kernels built for AVX-512 (this file alone is compiled with its flags;
// nam/CMakeLists.txt). Chosen at load time where the processor has it.

#include "nam/kernel_bodies.h"

namespace nam::kernels
{
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
namespace
{
void product (const ProductView& m, const float* base, long stride, int n, const ProductTarget& t) noexcept
{
    // Thirty-two registers. Up to eight rows a 512-bit register would be half
    // empty: eight lanes, twice the frames per tile.
    if (m.rows <= Float8::lanes)
        product_rows<Float8, 16, 8, 6, 4> (m, base, stride, n, t);
    else
        product_rows<Float16, 16, 8, 6, 4> (m, base, stride, n, t);
}

void lstm (const LstmView& m, const double* const* input, double* const* output, int n) noexcept
{
    // Sixteen gate accumulators: two packets of hidden units at a time in two
    // chains each, a packet left over (or a layer of one) in four. Eight units
    // take half a 512-bit register: eight lanes.
    if (m.hidden <= Float8::lanes)
        lstm_run<Float8, 1, 4> (m, input, output, n);
    else
        lstm_run<Float16, 2, 2> (m, input, output, n);
}

const Table table { InstructionSet::avx512,  tanh_in_place<Float16>, sigmoid_in_place<Float16>, swish_in_place<Float16>,
                    product, lstm };
} // namespace

const Table* avx512_table() noexcept
{
    return &table;
}
#else
const Table* avx512_table() noexcept
{
    return nullptr;
}
#endif
} // namespace nam::kernels
