/*
 * Forwards each in-place activation run to the matching routine of whatever kernel set
 * kernels::active() returns at call time.
 */
#include "nam/vector_math.h"

#include "nam/kernels.h"

namespace nam::vector_math
{
void tanh_in_place (float* data, long count) noexcept
{
    kernels::active().tanh (data, count);
}

void sigmoid_in_place (float* data, long count) noexcept
{
    kernels::active().sigmoid (data, count);
}

void swish_in_place (float* data, long count) noexcept
{
    kernels::active().swish (data, count);
}
} // namespace nam::vector_math
