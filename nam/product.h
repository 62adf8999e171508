#pragma once

#include <algorithm>

#include <Eigen/Dense>

namespace nam
{
// Eigen's matrix product packs its operands into scratch blocks that it keeps
// on the stack up to EIGEN_STACK_ALLOCATION_LIMIT and takes from the heap
// beyond. On the audio path no heap may be used, so products are cut into
// column chunks whose packed blocks stay well under that limit; a left operand
// too large for it is multiplied coefficient by coefficient instead.
inline constexpr Eigen::Index product_scratch_bytes = 96 * 1024;

// out = lhs * rhs, where out and rhs have the same number of columns and out
// does not overlap rhs. Allocates nothing.
template <typename Out, typename Lhs, typename Rhs>
void product_into (Out&& out, const Lhs& lhs, const Rhs& rhs)
{
    const Eigen::Index bytes_per_column = static_cast<Eigen::Index> (sizeof (float)) * std::max<Eigen::Index> (lhs.cols(), 1);
    if (lhs.rows() * bytes_per_column > product_scratch_bytes)
    {
        out.noalias() = lhs.lazyProduct (rhs);
        return;
    }
    const Eigen::Index chunk = std::max<Eigen::Index> (8, product_scratch_bytes / bytes_per_column);
    const Eigen::Index columns = rhs.cols();
    if (columns <= chunk)
    {
        out.noalias() = lhs * rhs;
        return;
    }
    for (Eigen::Index start = 0; start < columns; start += chunk)
    {
        const Eigen::Index n = std::min (chunk, columns - start);
        out.middleCols (start, n).noalias() = lhs * rhs.middleCols (start, n);
    }
}
} // namespace nam
