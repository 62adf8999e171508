/*
 * Checks every named activation against a plain per-value formula, both through the flat pointer
 * apply and through Eigen row, column and sub-blocks, then covers the JSON config parser and
 * get_shared_activation. The references() table drives most tests: each entry's name looks up the
 * instance in shared_activations(), and its y and max_error decide what counts as a match through
 * matches() and ulp_distance(). test_points() mixes hand-picked edges with a seeded random spread,
 * so every run sees the same inputs. Later tests cover the parser's error messages, its defaults,
 * which configs reuse the shared instances, and that apply performs no heap allocation.
 */
#include "nam/activations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "HeapWatch.h"

using namespace nam::activations;
using nlohmann::json;

namespace
{
// Distance in units in the last place between two floats (0 when both are NaN).
std::int64_t ulp_distance (float a, float b)
{
    // A single NaN gives the largest distance, so it never counts as an exact match and matches()
    // falls through to its finite-only tolerance check.
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b) ? 0 : std::numeric_limits<std::int64_t>::max();
    // Maps bit patterns onto one monotone integer line: negative floats have negative int32 bits,
    // and INT32_MIN minus those bits flips their order. For -0.0f the bits are INT32_MIN, which
    // maps to 0, the same as +0.0f, so the two zeros are 0 apart; the smallest negative subnormal
    // maps to -1, one step below zero.
    const auto ordered = [] (float x) {
        // Widened to 64 bits so that neither the flip here nor the difference below can overflow.
        const auto bits = static_cast<std::int64_t> (std::bit_cast<std::int32_t> (x));
        return bits < 0 ? std::numeric_limits<std::int32_t>::min() - bits : bits;
    };
    return std::llabs (ordered (a) - ordered (b));
}

// Each kind's function written directly from its definition, one value at a time.
struct Reference
{
    // Key into shared_activations(); an absent name makes at() throw and fails the test.
    const char* name;
    std::function<float (float)> y;
    // Exact kinds match bit for bit; the approximated ones (tanh and the
    // sigmoid's exp) stay within 1e-6 of the C library's values, and agree
    // exactly on zeros, infinities and NaN. SiLU multiplies the sigmoid's
    // error by x.
    double max_error;
    // When set, the tolerance is scaled by max(1, |x|); for SiLU at x = 10 the bound becomes 1e-5.
    bool error_grows_with_x = false;
};

// Accepts an exact match first (bit equal, both NaN, or +0 against -0), then the per-kind
// tolerance. Infinities and NaN get no tolerance, so they must match exactly.
bool matches (float x, float actual, float expected, const Reference& reference)
{
    if (ulp_distance (actual, expected) == 0)
        return true;
    // For Tanh at x = 5 the bound stays 1e-6, since only SiLU sets error_grows_with_x.
    const double bound = reference.max_error * (reference.error_grows_with_x ? std::max (1.0, std::abs (double (x))) : 1.0);
    return std::isfinite (actual) && std::isfinite (expected) && std::abs (double (actual) - double (expected)) <= bound;
}

// The rational form, and exactly +-1 beyond a million, where it would overflow.
float fast_tanh_reference (float x)
{
    // x2 overflows to inf for |x| above about 1.8e19, but the branch below returns before it is
    // used.
    const float a = std::fabs (x), x2 = x * x;
    // 1e6f itself still takes the rational form; 1.0000001e6f, the test points' value just above
    // it, takes the +-1 branch.
    if (a > 1.0e6f)
        return x > 0.0f ? 1.0f : -1.0f;
    // Odd in x, because x is the only signed factor and everything else depends on |x| and x
    // squared. With a max_error of 0, the activation must produce this exact expression bit for
    // bit.
    return x * (2.4555075f + 2.4555075f * a + (0.89322984f + 0.82122666f * a) * x2)
           / (2.4450665f + (2.4450665f + x2) * std::fabs (x + 0.8146427f * x * a));
}

const std::vector<Reference>& references()
{
    // Built once on first call and shared by every test. A max_error of 0 demands bit-for-bit
    // agreement, so these formulas keep the float operations in the order given; for example,
    // Hardswish multiplies by 0.16666667f. LeakyReLU, PReLU and LeakyHardtanh use the 0.01 slope
    // that the shared instances are expected to carry.
    static const std::vector<Reference> list {
        { "Tanh", [] (float x) { return std::tanh (x); }, 1e-6 },
        { "Hardtanh", [] (float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }, 0 },
        { "Fasttanh", fast_tanh_reference, 0 },
        { "ReLU", [] (float x) { return x > 0.0f ? x : 0.0f; }, 0 },
        { "LeakyReLU", [] (float x) { return x > 0.0f ? x : 0.01f * x; }, 0 },
        { "Sigmoid", [] (float x) { return 1.0f / (std::exp (-x) + 1.0f); }, 1e-6 },
        { "SiLU", [] (float x) { return (1.0f / (std::exp (-x) + 1.0f)) * x; }, 1e-6, true },
        { "Hardswish", [] (float x) { return (std::min (std::max (x + 3.0f, 0.0f), 6.0f) * x) * 0.16666667f; }, 0 },
        { "Softsign", [] (float x) { return x / (std::fabs (x) + 1.0f); }, 0 },
        { "PReLU", [] (float x) { return x > 0.0f ? x : 0.01f * x; }, 0 },
        { "LeakyHardtanh",
          [] (float x) { return x < -1.0f ? (x + 1.0f) * 0.01f - 1.0f : (x > 1.0f ? (x - 1.0f) * 0.01f + 1.0f : x); }, 0 },
    };
    return list;
}

std::vector<float> test_points()
{
    // Edges where the kinds change branch: +-1 for the hard tanh kinds, around +-3 for Hardswish,
    // and 1e6 with the float just above it for Fasttanh's cutoff. Also +-88, near where exp leaves
    // float range, plus huge values and both infinities.
    std::vector<float> points { 0.0f, -0.0f, 1e-8f, -1e-8f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 2.9999f, 3.0f, -3.0f,
                                3.0001f, -3.0001f, 4.0f, -4.0f, 9.5f, -9.5f, 20.0f, -20.0f, 88.0f, -88.0f, 100.0f, -100.0f,
                                1e4f, -1e4f, 1e6f, -1e6f, 1.0000001e6f, -1.0000001e6f, 1e19f, -1e30f,
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    // Fixed seed 7, so the 2000 random points repeat on every run of a given build and a failure
    // can be reproduced.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> spread (-12.0f, 12.0f);
    for (int i = 0; i < 2000; ++i)
        points.push_back (spread (random));
    return points;
}
} // namespace

//==============================================================================
TEST (Activations, EachKindMatchesItsFormulaOverATableOfPoints)
{
    const auto points = test_points();
    for (const auto& reference : references())
    {
        const auto activation = shared_activations().at (reference.name);
        auto values = points; // one long run: the vector path and its scalar tail
        // One call over all 2035 values (35 fixed plus 2000 random), so every kind of point passes
        // through whatever block and tail handling the apply uses.
        activation->apply (values.data(), static_cast<long> (values.size()));
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            // Computed from the untouched copy, since values was overwritten in place.
            const float expected = reference.y (points[i]);
            EXPECT_TRUE (matches (points[i], values[i], expected, reference))
                << reference.name << " at " << points[i] << ": " << values[i] << " vs " << expected;
        }
    }
}

TEST (Activations, WorkedExamples)
{
    struct Point
    {
        const char* name;
        float x;
        float y;
        float tolerance;
    };
    // Fasttanh overshoots 1 as x grows (1.00033 at 10, 1.00807 at 10000), so these are the
    // approximation's own values, not tanh's. Hardswish is exactly 0 at -3 and x itself from 3 up.
    // LeakyHardtanh at 3 is (3 - 1) * 0.01 + 1 = 1.02.
    const Point points[] {
        { "Fasttanh", 0.0f, 0.0f, 0.0f },
        { "Fasttanh", 1.0f, 0.76184f, 1e-5f },
        { "Fasttanh", 3.0f, 0.99511f, 1e-5f },
        { "Fasttanh", 10.0f, 1.00033f, 1e-5f },
        { "Fasttanh", 10000.0f, 1.00807f, 1e-5f },
        { "Fasttanh", -3.0f, -0.99511f, 1e-5f },
        { "Hardswish", -3.0f, 0.0f, 0.0f },
        { "Hardswish", -7.0f, 0.0f, 0.0f },
        { "Hardswish", 3.0f, 3.0f, 0.0f },
        { "Hardswish", 4.0f, 4.0f, 0.0f },
        { "Hardswish", -1.0f, -0.33333334f, 0.0f },
        { "Hardswish", 1.0f, 0.6666667f, 0.0f },
        { "LeakyHardtanh", 3.0f, 1.02f, 1e-6f },
        { "LeakyHardtanh", -3.0f, -1.02f, 1e-6f },
        { "LeakyHardtanh", 0.25f, 0.25f, 0.0f },
        { "ReLU", 0.0f, 0.0f, 0.0f },
        { "ReLU", -2.0f, 0.0f, 0.0f },
        { "ReLU", 2.0f, 2.0f, 0.0f },
        { "LeakyReLU", -2.0f, -0.02f, 1e-8f },
        { "LeakyReLU", 2.0f, 2.0f, 0.0f },
        { "PReLU", -2.0f, -0.02f, 1e-8f },
        { "Hardtanh", -5.0f, -1.0f, 0.0f },
        { "Hardtanh", 5.0f, 1.0f, 0.0f },
        { "Softsign", 1.0f, 0.5f, 0.0f },
        { "Softsign", -3.0f, -0.75f, 0.0f },
        { "Sigmoid", 0.0f, 0.5f, 0.0f },
        { "SiLU", 0.0f, 0.0f, 0.0f },
        { "Tanh", 0.0f, 0.0f, 0.0f },
    };
    for (const auto& p : points)
    {
        float value = p.x;
        // One element per call, so only the single-value path is exercised here.
        shared_activations().at (p.name)->apply (&value, 1);
        EXPECT_NEAR (value, p.y, p.tolerance) << p.name << " at " << p.x;
    }

    // Below -3 hard swish gives a negative zero; fast tanh is odd.
    float below = -5.0f;
    // At -5, min(max(-2, 0), 6) gives 0, and 0 * -5 is -0. matches() cannot see that sign, since
    // ulp_distance puts both zeros at 0, hence the signbit check.
    shared_activations().at ("Hardswish")->apply (&below, 1);
    EXPECT_TRUE (std::signbit (below));
    for (float x : { 0.1f, 0.7f, 2.5f, 40.0f })
        EXPECT_EQ (ActivationFastTanh::fast_tanh (-x), -ActivationFastTanh::fast_tanh (x));
}

// Beyond a million the rational form is replaced by +-1, as tanh gives: from
// about 4.5e9 it would overflow to inf / inf. Only a NaN gives NaN.
TEST (Activations, FastTanhSaturatesWhereTheRationalFormWouldOverflow)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each pair is an input and the exact result expected. 5e9 lies past the point where the
    // rational form would give inf / inf.
    const std::pair<float, float> points[] {
        { 1e19f, 1.0f }, { -1e19f, -1.0f }, { 1e30f, 1.0f }, { -1e30f, -1.0f }, { inf, 1.0f }, { -inf, -1.0f },
        { 5e9f, 1.0f },  { 1.0000001e6f, 1.0f },
        { 1e6f, ActivationFastTanh::fast_tanh (1e6f) }, // the last value kept: the approximation's own
    };
    // Right at the cutoff the approximation is about 1.00808, so crossing a million drops the
    // result slightly to exactly 1.
    EXPECT_NEAR (ActivationFastTanh::fast_tanh (1e6f), 1.00808f, 1e-5f);
    std::vector<float> run;
    for (const auto& [x, y] : points)
        run.insert (run.end(), 9, x); // long enough for the vector path
    shared_activations().at ("Fasttanh")->apply (run.data(), static_cast<long> (run.size()));
    for (std::size_t i = 0; i < run.size(); ++i)
        EXPECT_EQ (run[i], points[i / 9].second) << "at " << points[i / 9].first;

    float nan = std::numeric_limits<float>::quiet_NaN();
    // Unlike ReLU below, a NaN must survive Fasttanh rather than be clamped to +-1.
    shared_activations().at ("Fasttanh")->apply (&nan, 1);
    EXPECT_TRUE (std::isnan (nan));
}

TEST (Activations, ZeroAndNaNTakeTheNegativeBranch)
{
    float zero = 0.0f;
    // With slope 0.5 at 0, the negative branch yields 0.5 * 0 = 0, the same as the positive branch
    // would.
    ActivationLeakyReLU (0.5f).apply (&zero, 1);
    EXPECT_EQ (zero, 0.0f);

    float nan = std::numeric_limits<float>::quiet_NaN();
    // As in the reference formula, x > 0 is false for NaN, so ReLU's negative branch returns 0 and
    // the NaN is dropped.
    shared_activations().at ("ReLU")->apply (&nan, 1);
    EXPECT_EQ (nan, 0.0f);
}

//==============================================================================
TEST (Activations, RowBlocksLeaveTheOtherRowsAlone)
{
    // setRandom fills [-1, 1]; scaled to [-4, 4] so the tanh and Hardswish kinks are crossed.
    Eigen::MatrixXf matrix (5, 7);
    matrix.setRandom();
    matrix *= 4.0f;
    for (const auto& reference : references())
    {
        Eigen::MatrixXf m = matrix;
        const auto activation = shared_activations().at (reference.name);
        // Rows 1 to 3 across all 7 columns: a strided block, since Eigen stores the matrix by
        // column.
        activation->apply (m.middleRows (1, 3));
        // Row 4, columns 2 to 5; row 0 and the rest of row 4 must stay as they were.
        activation->apply (m.block (4, 2, 1, 4));
        for (Eigen::Index j = 0; j < m.cols(); ++j)
            for (Eigen::Index i = 0; i < m.rows(); ++i)
            {
                const bool inside = (i >= 1 && i <= 3) || (i == 4 && j >= 2 && j < 6);
                const float expected = inside ? reference.y (matrix (i, j)) : matrix (i, j);
                EXPECT_TRUE (matches (matrix (i, j), m (i, j), expected, reference)) << reference.name << " (" << i << ", " << j << ")";
            }

        // The first columns of a matrix, as the layers use it.
        Eigen::MatrixXf left = matrix;
        // The first 3 columns are one contiguous run of 15 values.
        activation->apply (left.leftCols (3));
        EXPECT_EQ (left.rightCols (4), matrix.rightCols (4)) << reference.name;
        // Cell (4, 2) sits in column 2, the last of the three changed columns.
        EXPECT_TRUE (matches (matrix (4, 2), left (4, 2), reference.y (matrix (4, 2)), reference)) << reference.name;
    }
}

TEST (Activations, PReLUPicksSlopesByChannelFlatAndByRow)
{
    // Two slopes alternate: by row when the whole matrix is passed, and by flat position when a
    // pointer or block is passed.
    const ActivationPReLU prelu (std::vector<float> { 0.1f, 0.2f });
    Eigen::MatrixXf negative = Eigen::MatrixXf::Constant (4, 3, -1.0f);
    const Eigen::Vector4f expected_column (-0.1f, -0.2f, -0.1f, -0.2f);

    Eigen::MatrixXf by_channel = negative;
    prelu.apply (by_channel); // rows are channels
    Eigen::MatrixXf flat = negative;
    // All 12 values in flat order: position p takes slope p % 2. With 4 rows, every column starts
    // at an even position, so this agrees with the by-row result.
    prelu.apply (flat.data(), flat.size());
    for (Eigen::Index j = 0; j < 3; ++j)
    {
        EXPECT_EQ (by_channel.col (j), expected_column);
        EXPECT_EQ (flat.col (j), expected_column);
    }

    // Flat over 3 rows: the slope follows the position, not the row.
    Eigen::MatrixXf odd = Eigen::MatrixXf::Constant (3, 2, -1.0f);
    // leftCols(2) is the whole 3 x 2 matrix but passed as a block, so slopes follow column-major
    // position: column 1 starts at position 3 and opens with 0.2.
    prelu.apply (odd.leftCols (2));
    EXPECT_EQ (odd.col (0), Eigen::Vector3f (-0.1f, -0.2f, -0.1f));
    EXPECT_EQ (odd.col (1), Eigen::Vector3f (-0.2f, -0.1f, -0.2f));
    Eigen::MatrixXf odd_by_channel = Eigen::MatrixXf::Constant (3, 2, -1.0f);
    // The full matrix is taken by row, so column 1 repeats column 0's pattern.
    prelu.apply (odd_by_channel);
    EXPECT_EQ (odd_by_channel.col (1), Eigen::Vector3f (-0.1f, -0.2f, -0.1f));

    // A row block of a larger matrix counts positions within the block.
    Eigen::MatrixXf wide = Eigen::MatrixXf::Constant (6, 2, -1.0f);
    // Rows 1 to 4 of column 1 are block positions 4 to 7 and take 0.1, 0.2, 0.1, 0.2; rows 0 and 5
    // keep -1.
    prelu.apply (wide.middleRows (1, 4));
    EXPECT_EQ (wide.col (1), (Eigen::VectorXf (6) << -1.0f, -0.1f, -0.2f, -0.1f, -0.2f, -1.0f).finished());

    // An empty slope list is refused at construction.
    EXPECT_THROW (ActivationPReLU (std::vector<float> {}), std::invalid_argument);
}

TEST (Activations, ApplyAllocatesNothing)
{
    // 16 x 512 leaves room for the full matrix, a contiguous column block and a strided row block.
    Eigen::MatrixXf m = Eigen::MatrixXf::Random (16, 512);
    std::vector<std::shared_ptr<Activation>> all;
    for (const auto& reference : references())
        all.push_back (shared_activations().at (reference.name));
    // Adds a two-slope PReLU built from JSON, so the per-channel path is measured as well.
    all.push_back (get_shared_activation (activation_config_from_json (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } })));
    // Everything is created before the watch, so only the apply calls below count against the
    // zero.
    HeapWatch watch;
    for (const auto& activation : all)
    {
        activation->apply (m);
        activation->apply (m.leftCols (100));
        activation->apply (m.middleRows (3, 5));
    }
    EXPECT_EQ (watch.allocations(), 0u);
}

//==============================================================================
TEST (ActivationConfig, ReadsEveryNameAndTheAlias)
{
    // LeakyHardTanh is a second spelling of LeakyHardtanh. Each name must parse both as a bare
    // string and as an object's "type".
    const std::pair<const char*, ActivationType> names[] {
        { "Tanh", ActivationType::Tanh },           { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },   { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU }, { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },     { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish }, { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh }, { "Softsign", ActivationType::Softsign },
    };
    for (const auto& [name, type] : names)
    {
        EXPECT_EQ (activation_config_from_json (json (name)).type, type) << name;
        EXPECT_EQ (activation_config_from_json (json { { "type", name } }).type, type) << name;
    }
    // 12 equals the spellings listed above: 11 kinds plus the alias.
    EXPECT_EQ (activation_type_names().size(), 12u);
}

TEST (ActivationConfig, RefusesBadValues)
{
    struct Bad
    {
        json value;
        std::string message; // empty: the JSON library's type error
    };
    // Names are case sensitive, so "tanh" is refused. An empty message marks a member of the wrong
    // JSON type, which surfaces as the library's type_error rather than a runtime_error.
    const Bad cases[] {
        { json ("tanh"), "Unknown activation type: tanh" },
        { json ("Swish"), "Unknown activation type: Swish" },
        { json { { "type", "Gelu" } }, "Unknown activation type: Gelu" },
        { json (3), "Invalid activation config: expected string or object" },
        { json(), "Invalid activation config: expected string or object" },
        { json (true), "Invalid activation config: expected string or object" },
        { json::array ({ "Tanh" }), "Invalid activation config: expected string or object" },
        { json { { "negative_slope", 0.1 } }, "Activation object has no \"type\"." },
        { json { { "type", 5 } }, "" },
        { json { { "type", "LeakyReLU" }, { "negative_slope", "steep" } }, "" },
        { json { { "type", "PReLU" }, { "negative_slopes", { 0.1, "x" } } }, "" },
        { json { { "type", "PReLU" }, { "negative_slopes", 0.1 } }, "" },
        { json { { "type", "LeakyHardtanh" }, { "max_slope", nullptr } }, "" },
    };
    for (const auto& c : cases)
    {
        try
        {
            activation_config_from_json (c.value);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.value;
        }
        catch (const nlohmann::json::type_error& e)
        {
            // A type_error is accepted only for the cases with an empty message; any exception of
            // another type escapes and fails the test.
            EXPECT_EQ (c.message, "") << c.value << ": " << e.what();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), c.message) << c.value;
        }
    }
}

TEST (ActivationConfig, ParametersAndDefaults)
{
    const auto leaky = activation_config_from_json (json { { "type", "LeakyReLU" } });
    // The object form without a slope gets the default 0.01.
    EXPECT_EQ (leaky.negative_slope, 0.01f);
    EXPECT_EQ (activation_config_from_json (json { { "type", "LeakyReLU" }, { "negative_slope", 0.3 } }).negative_slope, 0.3f);
    // The bare string form sets no slope at all, unlike the object form above.
    EXPECT_FALSE (activation_config_from_json (json ("LeakyReLU")).negative_slope.has_value());

    const auto both = activation_config_from_json (json { { "type", "PReLU" }, { "negative_slope", 0.2 }, { "negative_slopes", { 0.1, 0.3 } } });
    // When both keys are present, the single negative_slope wins and the list is dropped.
    EXPECT_EQ (both.negative_slope, 0.2f);
    EXPECT_FALSE (both.negative_slopes.has_value());
    const auto many = activation_config_from_json (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.3 } } });
    EXPECT_EQ (many.negative_slopes, (std::vector<float> { 0.1f, 0.3f }));
    const auto bare = activation_config_from_json (json { { "type", "PReLU" } });
    EXPECT_FALSE (bare.negative_slope.has_value());
    EXPECT_FALSE (bare.negative_slopes.has_value());

    const auto hard = activation_config_from_json (json { { "type", "LeakyHardtanh" }, { "max_val", 2 }, { "min_slope", 0.5 } });
    // min_val and max_slope fall back to -1 and 0.01; max_val 2 is read from an integer.
    EXPECT_EQ (hard.min_val, -1.0f);
    EXPECT_EQ (hard.max_val, 2.0f);
    EXPECT_EQ (hard.min_slope, 0.5f);
    EXPECT_EQ (hard.max_slope, 0.01f);

    // Members a kind does not take are ignored.
    EXPECT_FALSE (activation_config_from_json (json { { "type", "Tanh" }, { "negative_slope", 1 } }).negative_slope.has_value());
}

TEST (GetSharedActivation, SharesParameterlessKindsAndBuildsTheOthers)
{
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign" })
    {
        const auto first = get_shared_activation (activation_config_from_json (json (name)));
        // Parameterless kinds hand back the one shared instance, whether the config came from a
        // string or an object.
        EXPECT_EQ (first, shared_activations().at (name)) << name;
        EXPECT_EQ (first, get_shared_activation (activation_config_from_json (json { { "type", name } }))) << name;
    }

    const auto plain_leaky = get_shared_activation (activation_config_from_json (json ("LeakyReLU")));
    EXPECT_EQ (plain_leaky, shared_activations().at ("LeakyReLU"));
    const auto object_leaky = get_shared_activation (activation_config_from_json (json { { "type", "LeakyReLU" } }));
    // An object-form LeakyReLU gets its own instance, even when its slope equals the default 0.01.
    EXPECT_NE (object_leaky, plain_leaky);
    ASSERT_NE (dynamic_cast<ActivationLeakyReLU*> (object_leaky.get()), nullptr);
    EXPECT_EQ (dynamic_cast<ActivationLeakyReLU&> (*object_leaky).get_negative_slope(), 0.01f);

    // PReLU and LeakyHardtanh are never the shared entries.
    for (const char* name : { "PReLU", "LeakyHardtanh" })
    {
        // Each call builds a fresh instance, even for identical configs.
        const auto a = get_shared_activation (activation_config_from_json (json (name)));
        const auto b = get_shared_activation (activation_config_from_json (json (name)));
        EXPECT_NE (a, b) << name;
        EXPECT_NE (a, shared_activations().at (name)) << name;
    }

    const auto prelu = get_shared_activation (
        activation_config_from_json (json { { "type", "PReLU" }, { "negative_slope", 0.2 }, { "negative_slopes", { 0.1, 0.3 } } }));
    // The single slope wins over the list here too, as in parsing.
    EXPECT_EQ (dynamic_cast<ActivationPReLU&> (*prelu).get_negative_slopes(), std::vector<float> { 0.2f });
    // A config built directly, with no slopes, gives one slope of 0.01.
    EXPECT_EQ (dynamic_cast<ActivationPReLU&> (*get_shared_activation (ActivationConfig (ActivationType::PReLU))).get_negative_slopes(),
               std::vector<float> { 0.01f });

    // A PReLU with an empty slope list is refused, not divided by.
    ActivationConfig empty_slopes (ActivationType::PReLU);
    empty_slopes.negative_slopes = std::vector<float> {};
    EXPECT_THROW (get_shared_activation (empty_slopes), std::invalid_argument);
    // An empty list is already refused while parsing.
    EXPECT_THROW (activation_config_from_json (json { { "type", "PReLU" }, { "negative_slopes", json::array() } }), std::invalid_argument);

    // A value outside the enumerated kinds yields nullptr rather than an exception.
    EXPECT_EQ (get_shared_activation (ActivationConfig (static_cast<ActivationType> (99))), nullptr);

    const auto custom = get_shared_activation (activation_config_from_json (
        json { { "type", "LeakyHardTanh" }, { "min_val", -2 }, { "max_val", 0.5 }, { "min_slope", 0.1 }, { "max_slope", 0.2 } }));
    // -4 is below min_val -2, giving (-4 + 2) * 0.1 - 2 = -2.2. 1.5 is above max_val 0.5, giving
    // (1.5 - 0.5) * 0.2 + 0.5 = 0.7. 0 lies inside and is unchanged.
    float values[] { -4.0f, 0.0f, 1.5f };
    custom->apply (values, 3);
    EXPECT_FLOAT_EQ (values[0], -2.2f);
    EXPECT_FLOAT_EQ (values[1], 0.0f);
    EXPECT_FLOAT_EQ (values[2], 0.7f);
}
