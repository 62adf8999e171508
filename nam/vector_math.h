#pragma once

// Whole-run versions of the tanh and exp based activations, vectorised with
// the instruction set chosen at load time (nam/kernels.h): within 1e-6
// absolute of tanhf and 1 / (expf(-x) + 1) over the whole float range.
namespace nam::vector_math
{
// x -> tanhf(x)
void tanh_in_place (float* data, long count) noexcept;
// x -> 1 / (expf(-x) + 1)
void sigmoid_in_place (float* data, long count) noexcept;
// x -> (1 / (expf(-x) + 1)) * x
void swish_in_place (float* data, long count) noexcept;
} // namespace nam::vector_math
