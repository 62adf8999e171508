// WaveNets whose layer arrays are of different kinds: arrays whose layers all
// chain keep their signals channel by channel, the others keep them as
// columns, and the model runs each array in its own layout. Each model is held
// to its generic twin (support/MixedWaveNets.h), which runs every array the
// generic way, on both kernel paths, in blocks of every awkward length.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "HeapWatch.h"
#include "ModelTestSupport.h"
#include "nam/dsp.h"
#include "nam/kernels.h"
#include "nam/slimmable_model.h"
#include "support/MixedWaveNets.h"

namespace
{
using nam::kernels::InstructionSet;
using nlohmann::json;
using sumira_test::MixedWaveNet;

// Every model in this file is reset at this rate, except one step of the warm-up test that moves
// to 96000.
constexpr double rate = 48000.0;
// Compared with relative_rms: the RMS of the difference over the RMS of the generic output.
constexpr double tolerance = 1e-6; // relative RMS

// The record is local and discarded. warm_up is passed through as the build's warm-up override.
std::unique_ptr<nam::DSP> build (const json& document, bool warm_up = false)
{
    nam::ModelFileRecord record;
    auto model = nam::build_model (document, record, warm_up);
    return model;
}

// The result is sqrt(sum of squared differences / sum of squared expected values). With expected {
// 1, 1 } and actual { 1, 1.001 }, it is sqrt(1e-6 / 2), about 7.1e-4. A silent expected signal is
// flagged, because the ratio is then undefined.
double relative_rms (const std::vector<double>& actual, const std::vector<double>& expected)
{
    double difference = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        difference += (actual[i] - expected[i]) * (actual[i] - expected[i]);
        energy += expected[i] * expected[i];
    }
    EXPECT_GT (energy, 0.0) << "the model is silent";
    return std::sqrt (difference / energy);
}

// Sizes are asserted first, and then every frame must be finite, because a NaN or infinity would
// make the RMS comparison meaningless. An ASSERT here only leaves this helper, not the calling
// test.
void expect_same_output (const std::vector<double>& actual, const std::vector<double>& generic)
{
    ASSERT_EQ (actual.size(), generic.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_TRUE (std::isfinite (actual[i])) << "frame " << i;
    EXPECT_LE (relative_rms (actual, generic), tolerance);
}

// Only the two sets used in the instantiation are named. Any set other than avx512 prints as
// x86_64_v3.
std::string path_name (InstructionSet set)
{
    return set == InstructionSet::avx512 ? "avx512" : "x86_64_v3";
}

// Forces one kernel path for the test, and the best one again afterwards.
class KernelPath
{
public:
    // select reports whether the processor supports the set. The destructor selects the best
    // supported set again even if this one was unavailable, so later tests do not inherit the
    // forced path.
    explicit KernelPath (InstructionSet set) : available (nam::kernels::select (set)) {}
    ~KernelPath() { nam::kernels::select (nam::kernels::best_supported()); }
    const bool available;
};

class MixedLayerArrays : public testing::TestWithParam<std::tuple<InstructionSet, MixedWaveNet>>
{
protected:
    void SetUp() override
    {
        // Held by the fixture so the forced path lasts through the test body and is undone when
        // the fixture is destroyed.
        path = std::make_unique<KernelPath> (std::get<0> (GetParam()));
        if (! path->available)
            GTEST_SKIP() << "this processor lacks " << nam::kernels::name_of (std::get<0> (GetParam()));
    }

    const MixedWaveNet& model() const { return std::get<1> (GetParam()); }

    std::unique_ptr<KernelPath> path;
};

TEST_P (MixedLayerArrays, PlayLikeTheirGenericTwinInBlocksOfAnyLength)
{
    const auto input = sumira_test::random_signal (2000, 7, 0.8);
    for (const int block : { 1, 3, 17, 512 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (block));
        // Fresh models for each block length, so no state carries over between lengths.
        auto mixed = build (model().document);
        auto generic = build (model().genericTwin);
        mixed->Reset (rate, block);
        generic->Reset (rate, block);
        expect_same_output (sumira_test::run_mono (*mixed, input, block), sumira_test::run_mono (*generic, input, block));
    }
}

// A host resizes and resets a model after it first played it; the fast
// warm-up keeps each history's settled frame and refills from it.
TEST_P (MixedLayerArrays, KeepAgreeingThroughWarmUpsResetsAndNewBlockSizes)
{
    const auto input = sumira_test::random_signal (1200, 8, 0.8);
    // Both are built with warm-up on, so every Reset below also warms up.
    auto mixed = build (model().document, true);
    auto generic = build (model().genericTwin, true);
    // Applies each step to both models in the same order, so the pair stays in step.
    const auto both = [&] (auto&& step) {
        step (*mixed);
        step (*generic);
    };
    both ([] (nam::DSP& m) { m.Reset (rate, 64); });
    expect_same_output (sumira_test::run_mono (*mixed, input, 64), sumira_test::run_mono (*generic, input, 64));
    both ([] (nam::DSP& m) { m.Reset (rate, 17); }); // refilled from the kept frames
    expect_same_output (sumira_test::run_mono (*mixed, input, 17), sumira_test::run_mono (*generic, input, 17));
    // Only the maximum block size changes here, with no Reset in between.
    both ([] (nam::DSP& m) { m.set_max_buffer_size (512); });
    expect_same_output (sumira_test::run_mono (*mixed, input, 512), sumira_test::run_mono (*generic, input, 512));
    both ([] (nam::DSP& m) { m.Reset (96000.0, 3); });
    expect_same_output (sumira_test::run_mono (*mixed, input, 3), sumira_test::run_mono (*generic, input, 3));
}

// Every length processed under the watch fits in the 512 frames the model was reset for.
TEST_P (MixedLayerArrays, ProcessingAllocatesNothing)
{
    auto mixed = build (model().document);
    mixed->Reset (rate, 512);
    std::vector<double> in (512, 0.25), out (512);
    double* ip = in.data();
    double* op = out.data();
    HeapWatch watch;
    for (const int n : { 512, 1, 17, 3, 200 })
        mixed->process_block (&ip, &op, n);
    EXPECT_EQ (watch.allocations(), 0u);
}

// Every table entry runs on both kernel paths, and the test names take the form entry_path.
INSTANTIATE_TEST_SUITE_P (Table, MixedLayerArrays,
                          testing::Combine (testing::Values (InstructionSet::x86_64_v3, InstructionSet::avx512),
                                            testing::ValuesIn (sumira_test::mixedWaveNets())),
                          [] (const testing::TestParamInfo<std::tuple<InstructionSet, MixedWaveNet>>& info)
                          { return std::get<1> (info.param).name + "_" + path_name (std::get<0> (info.param)); });

//==============================================================================
// The models that hold WaveNets: a chain, a container, the slimmable WaveNet
// at each of its widths, and a WaveNet whose condition model is one.
json document_of (const std::string& architecture, json config)
{
    // The wrapping document carries an empty weight list and the same fixed version and rate for
    // every container built here.
    return { { "version", "0.5.4" }, { "architecture", architecture }, { "config", std::move (config) },
             { "weights", json::array() }, { "sample_rate", rate } };
}

const MixedWaveNet& entry (const std::string& name)
{
    // The table is built once, on first use. An unknown name throws rather than falling back to
    // some other entry.
    static const auto table = sumira_test::mixedWaveNets();
    for (const auto& m : table)
        if (m.name == name)
            return m;
    throw std::runtime_error ("no such table entry: " + name);
}

std::vector<double> run_in_odd_blocks (nam::DSP& model, const std::vector<double>& input)
{
    // Resetting for 64 covers every block length in the cycle below.
    model.Reset (rate, 64);
    std::vector<double> output (input.size());
    // The input is copied because process_block takes non-const channel pointers.
    std::vector<double> in = input;
    const int blocks[] = { 1, 17, 64, 3, 40 };
    // Lengths cycle through 1, 17, 64, 3 and 40, which sum to 125. The last block is trimmed to
    // what remains, and the 1500-frame inputs used here take exactly 12 cycles.
    for (std::size_t start = 0, b = 0; start < input.size(); ++b)
    {
        const int n = (int) std::min<std::size_t> ((std::size_t) blocks[b % 5], input.size() - start);
        double* ip = in.data() + start;
        double* op = output.data() + start;
        model.process_block (&ip, &op, n);
        start += (std::size_t) n;
    }
    return output;
}

TEST (MixedLayerArraysInside, ChainsAndContainersOfThem)
{
    const auto& a = entry ("gated_then_plain");
    const auto& b = entry ("gated_between_chained_with_post_stack_head");
    const auto input = sumira_test::random_signal (1500, 9, 0.8);
    // A chain of two WaveNets, each taken from a table entry, with the generic version built from
    // their generic twins.
    const auto chain = [] (const json& first, const json& second) { return document_of ("Sequential", { { "models", { first, second } } }); };
    const auto container = [] (const json& small, const json& full) {
        return document_of ("SlimmableContainer", { { "submodels", { { { "max_value", 0.5 }, { "model", small } },
                                                                    { { "max_value", 1.0 }, { "model", full } } } } });
    };
    expect_same_output (run_in_odd_blocks (*build (chain (a.document, b.document)), input),
                        run_in_odd_blocks (*build (chain (a.genericTwin, b.genericTwin)), input));
    // Sizes on either side of the first submodel's max_value of 0.5, so both submodels get played.
    for (const double size : { 0.2, 1.0 })
    {
        SCOPED_TRACE (size);
        auto mixed = build (container (a.document, b.document));
        auto generic = build (container (a.genericTwin, b.genericTwin));
        // The size is set before run_in_odd_blocks, which resets the model before playing it.
        dynamic_cast<nam::SlimmableModel&> (*mixed).set_slimmable_size (size);
        dynamic_cast<nam::SlimmableModel&> (*generic).set_slimmable_size (size);
        expect_same_output (run_in_odd_blocks (*mixed, input), run_in_odd_blocks (*generic, input));
    }
}

TEST (MixedLayerArraysInside, SlimmableWaveNetAtEveryWidth)
{
    const auto slimmable = [] (json document) {
        // Each layer array of this copy of the document is marked slimmable by uniform channel
        // slicing.
        for (auto& array : document["config"]["layers"])
            array["slimmable"] = { { "method", "slice_channels_uniform" } };
        return document;
    };
    const auto& m = entry ("tanh_softsign_tanh");
    const auto input = sumira_test::random_signal (1500, 10, 0.8);
    // Widths from the narrowest, 0.0, up to the full width, 1.0.
    for (const double size : { 0.0, 0.3, 0.6, 1.0 })
    {
        SCOPED_TRACE (size);
        auto mixed = build (slimmable (m.document));
        auto generic = build (slimmable (m.genericTwin));
        dynamic_cast<nam::SlimmableModel&> (*mixed).set_slimmable_size (size);
        dynamic_cast<nam::SlimmableModel&> (*generic).set_slimmable_size (size);
        expect_same_output (run_in_odd_blocks (*mixed, input), run_in_odd_blocks (*generic, input));
    }
}

TEST (MixedLayerArraysInside, ConditionModel)
{
    // A chained array conditioned by a mixed WaveNet, and mixed arrays
    // conditioned by one.
    const auto& inner = entry ("fasttanh_then_tanh");
    const auto& outer = entry ("plain_then_gated");
    const auto input = sumira_test::random_signal (1500, 11, 0.8);
    const auto conditioned = [] (json document, const json& condition) {
        // The condition model is embedded whole, as a complete document, under
        // config.condition_dsp.
        document["config"]["condition_dsp"] = condition;
        return document;
    };
    expect_same_output (run_in_odd_blocks (*build (conditioned (outer.document, inner.document)), input),
                        run_in_odd_blocks (*build (conditioned (outer.genericTwin, inner.genericTwin)), input));
}
} // namespace
