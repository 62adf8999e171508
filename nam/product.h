#pragma once

#include <algorithm>
#include <utility>

#include <Eigen/Dense>

namespace nam
{
// Eigen's matrix product packs its operands into scratch blocks that it keeps
// on the stack up to EIGEN_STACK_ALLOCATION_LIMIT and takes from the heap
// beyond. On the audio path no heap may be used, so products are cut into
// column chunks whose packed blocks stay well under that limit; a left operand
// too large for it is multiplied coefficient by coefficient instead.
inline constexpr Eigen::Index product_scratch_bytes = 96 * 1024;

namespace detail
{
template <bool accumulate, typename Out, typename Lhs, typename Rhs>
void product (Out&& out, const Lhs& lhs, const Rhs& rhs)
{
    const auto assign = [] (auto&& destination, const auto& left, const auto& right) {
        if constexpr (accumulate)
            destination.noalias() += left * right;
        else
            destination.noalias() = left * right;
    };

    const Eigen::Index bytes_per_column = static_cast<Eigen::Index> (sizeof (float)) * std::max<Eigen::Index> (lhs.cols(), 1);
    if (lhs.rows() * bytes_per_column > product_scratch_bytes)
    {
        if constexpr (accumulate)
            out.noalias() += lhs.lazyProduct (rhs);
        else
            out.noalias() = lhs.lazyProduct (rhs);
        return;
    }
    const Eigen::Index chunk = std::max<Eigen::Index> (8, product_scratch_bytes / bytes_per_column);
    const Eigen::Index columns = rhs.cols();
    if (columns <= chunk)
    {
        assign (out, lhs, rhs);
        return;
    }
    for (Eigen::Index start = 0; start < columns; start += chunk)
    {
        const Eigen::Index n = std::min (chunk, columns - start);
        assign (out.middleCols (start, n), lhs, rhs.middleCols (start, n));
    }
}
} // namespace detail

// out = lhs * rhs, where out and rhs have the same number of columns and out
// does not overlap rhs. Allocates nothing.
template <typename Out, typename Lhs, typename Rhs>
void product_into (Out&& out, const Lhs& lhs, const Rhs& rhs)
{
    detail::product<false> (std::forward<Out> (out), lhs, rhs);
}

// out += lhs * rhs, likewise.
template <typename Out, typename Lhs, typename Rhs>
void product_add_into (Out&& out, const Lhs& lhs, const Rhs& rhs)
{
    detail::product<true> (std::forward<Out> (out), lhs, rhs);
}
} // namespace nam
