// The runtime's kernels are built for x86-64-v3 and for AVX-512 and chosen at
// load time. Each path is forced here in turn and held to the same results:
// the activations' accuracy over the whole float range, and the outputs every
// reference model gave before the kernels were rewritten (ReferenceModels.h).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "HeapWatch.h"
#include "support/InstrumentedBuild.h"
#include "ReferenceModels.h"
#include "nam/kernels.h"

namespace
{
using nam::kernels::InstructionSet;

std::string scientific (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.3g", value);
    return text;
}

// The stored outputs come from an optimised build (see InstrumentedBuild.h).
constexpr double stored_output_tolerance = sumira_test::instrumentedBuild ? 3e-6 : 1e-6;

class InstructionSetPath : public testing::TestWithParam<InstructionSet>
{
protected:
    void SetUp() override
    {
        if (! nam::kernels::select (GetParam()))
            GTEST_SKIP() << "this processor lacks " << nam::kernels::name_of (GetParam()) << ": that path is not run here";
        ASSERT_EQ (nam::kernels::active().instruction_set, GetParam());
    }

    void TearDown() override { nam::kernels::select (nam::kernels::best_supported()); }
};

// Every 4099th float bit pattern of both signs (about two million values
// spread over every exponent), the special values, and the run's tail.
std::vector<float> float_range()
{
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits < 0x80000000u; bits += 4099)
    {
        values.push_back (std::bit_cast<float> (static_cast<std::uint32_t> (bits)));
        values.push_back (-std::bit_cast<float> (static_cast<std::uint32_t> (bits)));
    }
    for (const float special : { 0.0f, -0.0f, 9.0f, -9.0f, 18.0f, -18.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
        values.push_back (special);
    values.push_back (0.5f); // an odd count: the masked tail too
    return values;
}

TEST_P (InstructionSetPath, ActivationsHoldTheirAccuracyOverTheWholeFloatRange)
{
    struct Kind
    {
        const char* name;
        void (*apply) (float*, long) noexcept;
        double (*exact) (double);
        bool error_grows_with_x; // SiLU: x times the sigmoid's error
    };
    const auto& table = nam::kernels::active();
    const Kind kinds[] {
        { "tanh", table.tanh, [] (double x) { return std::tanh (x); }, false },
        { "sigmoid", table.sigmoid, [] (double x) { return 1.0 / (1.0 + std::exp (-x)); }, false },
        { "swish", table.swish, [] (double x) { return x / (1.0 + std::exp (-x)); }, true },
    };
    const auto inputs = float_range();
    for (const auto& kind : kinds)
    {
        auto values = inputs;
        kind.apply (values.data(), static_cast<long> (values.size()));
        double worst = 0.0;
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            const double x = inputs[i], y = values[i];
            if (std::isnan (x))
            {
                EXPECT_TRUE (std::isnan (y)) << kind.name << " of NaN";
                continue;
            }
            const double expected = kind.exact (x);
            if (std::isinf (expected) || ! std::isfinite (x))
            {
                // tanh(+-inf) = +-1, sigmoid 0 or 1, swish +inf or NaN (-inf x 0) as in float.
                if (! std::isnan (expected))
                {
                    EXPECT_EQ (y, expected) << kind.name << " of " << x;
                }
                continue;
            }
            const double error = std::abs (y - expected) / (kind.error_grows_with_x ? std::max (1.0, std::abs (x)) : 1.0);
            worst = std::max (worst, error);
        }
        EXPECT_LE (worst, 1e-6) << kind.name;
        RecordProperty (std::string ("worst_error_") + kind.name, scientific (worst));
    }
}

// In blocks of 64 frames, as the outputs were stored, and in blocks whose
// lengths leave the kernels last runs of frames shorter than a register.
TEST_P (InstructionSetPath, EveryReferenceModelGivesItsStoredOutput)
{
    const char* data = std::getenv ("SUMIRA_TEST_DATA");
    ASSERT_NE (data, nullptr);
    const auto stored = sumira_test::read_reference_outputs (std::string (data) + "/nam_reference_outputs.txt");
    double worst = 0.0;
    for (const auto& blocks : { std::vector<int> { 64 }, std::vector<int> { 1, 7, 37, 64, 13, 50 } })
    {
        for (const auto& model : sumira_test::reference_models())
        {
            SCOPED_TRACE (model.name + (blocks.size() > 1 ? " in odd blocks" : ""));
            const auto found = stored.find (model.name);
            ASSERT_NE (found, stored.end());
            const auto output = sumira_test::run_reference_model (model.document, blocks);
            ASSERT_EQ (output.size(), found->second.size());
            double difference = 0.0, energy = 0.0;
            for (std::size_t i = 0; i < output.size(); ++i)
            {
                difference += (output[i] - found->second[i]) * (output[i] - found->second[i]);
                energy += found->second[i] * found->second[i];
            }
            ASSERT_GT (energy, 0.0);
            const double relative_rms = std::sqrt (difference / energy);
            EXPECT_LE (relative_rms, stored_output_tolerance);
            worst = std::max (worst, relative_rms);
        }
    }
    RecordProperty ("worst_relative_rms", scientific (worst));
}

TEST_P (InstructionSetPath, ProcessingAllocatesNothing)
{
    for (const auto& model : sumira_test::reference_models())
    {
        SCOPED_TRACE (model.name);
        nam::ModelFileRecord record;
        auto dsp = nam::build_model (model.document, record, false);
        dsp->Reset (48000.0, 512);
        std::vector<std::vector<double>> in (static_cast<std::size_t> (dsp->get_in_channels()), std::vector<double> (512, 0.25));
        std::vector<std::vector<double>> out (static_cast<std::size_t> (dsp->get_out_channels()), std::vector<double> (512));
        std::vector<double*> ip, op;
        for (auto& channel : in)
            ip.push_back (channel.data());
        for (auto& channel : out)
            op.push_back (channel.data());
        HeapWatch watch;
        for (const int n : { 512, 64, 1, 37 })
            dsp->process_block (ip.data(), op.data(), n);
        EXPECT_EQ (watch.allocations(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, InstructionSetPath, testing::Values (InstructionSet::x86_64_v3, InstructionSet::avx512),
                          [] (const testing::TestParamInfo<InstructionSet>& info)
                          { return info.param == InstructionSet::avx512 ? "avx512" : "x86_64_v3"; });
} // namespace
