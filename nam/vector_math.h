#pragma once

// Whole-run versions of the C library's single-precision tanh and exp based
// functions, so the activations vectorise. Where the C library ships its
// vector variants they are used eight values at a time; elsewhere the scalar
// tanhf/expf.
namespace nam::vector_math
{
// x -> tanhf(x)
void tanh_in_place (float* data, long count) noexcept;
// x -> 1 / (expf(-x) + 1)
void sigmoid_in_place (float* data, long count) noexcept;
// x -> (1 / (expf(-x) + 1)) * x
void swish_in_place (float* data, long count) noexcept;
} // namespace nam::vector_math
