/*
 * Holds the LSTM model to ReferenceLstm, a plain per-frame implementation that reads the flat
 * weight list in the same order that lstm_weight_count counts it. FrameByFrame builds the real
 * model and the reference from the same random weights and compares every output frame over
 * several shapes, including one with no layers. The remaining tests pin how weight lists that are
 * too long or too short are handled, how the warm-up length follows the training sample rate,
 * which configs are refused with which error, and how fractional sizes are read. Everything here
 * relies on build_and_reset, run_blocks and model_document from the shared support header.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "RecurrentConvTestSupport.h"
#include "nam/lstm.h"

using namespace sumira_test;

namespace
{
// in_channels and out_channels go into the config separately from input_size, so they can differ
// from it.
struct LstmShape
{
    int num_layers, input_size, hidden_size, in_channels, out_channels;
};

nlohmann::json lstm_config (const LstmShape& s)
{
    return { { "num_layers", s.num_layers }, { "input_size", s.input_size }, { "hidden_size", s.hidden_size },
             { "in_channels", s.in_channels }, { "out_channels", s.out_channels } };
}

// The head needs out_channels x (hidden + 1) weights. Each layer needs a 4h x (inputs + h) gate
// matrix, 4h biases, and 2h initial states. For the shape { 1, 1, 2, 1, 1 }: the head takes 3, and
// the layer takes 24 + 8 + 4 = 36, for a total of 39.
std::size_t lstm_weight_count (const LstmShape& s)
{
    std::size_t count = static_cast<std::size_t> (s.out_channels * (s.hidden_size + 1));
    for (int l = 0; l < s.num_layers; ++l)
    {
        const int in = l == 0 ? s.input_size : s.hidden_size, h = s.hidden_size;
        count += static_cast<std::size_t> (4 * h * (in + h) + 4 * h + 2 * h);
    }
    return count;
}

// Computed in float, like the rest of the reference, so it stays within the float tolerance used
// in FrameByFrame.
float sigmoid (float x)
{
    return 1.0f / (std::exp (-x) + 1.0f);
}

// The LSTM equations written out one frame and one value at a time, reading
// the flat weight list in file order.
class ReferenceLstm
{
public:
    // p walks the list once. Each layer takes its gate rows row by row, then its 4h biases, its h
    // initial hidden values, and its h initial cell values. After all layers come the head's
    // out_channels x hidden matrix and its out_channels biases. The list must hold at least
    // lstm_weight_count values, and anything past that is never read.
    ReferenceLstm (const LstmShape& shape, const std::vector<float>& weights) : s (shape)
    {
        std::size_t p = 0;
        for (int l = 0; l < s.num_layers; ++l)
        {
            Layer layer;
            layer.inputs = l == 0 ? s.input_size : s.hidden_size;
            const int h = s.hidden_size;
            // Each gate row multiplies the layer input followed by the previous hidden state, so
            // it is inputs + h wide.
            layer.w.assign (static_cast<std::size_t> (4 * h), std::vector<float> (static_cast<std::size_t> (layer.inputs + h)));
            for (auto& row : layer.w)
                for (auto& v : row)
                    v = weights[p++];
            for (int i = 0; i < 4 * h; ++i)
                layer.b.push_back (weights[p++]);
            for (int i = 0; i < h; ++i)
                layer.h.push_back (weights[p++]);
            for (int i = 0; i < h; ++i)
                layer.c.push_back (weights[p++]);
            layers.push_back (layer);
        }
        head_w.assign (static_cast<std::size_t> (s.out_channels), std::vector<float> (static_cast<std::size_t> (s.hidden_size)));
        for (auto& row : head_w)
            for (auto& v : row)
                v = weights[p++];
        for (int k = 0; k < s.out_channels; ++k)
            head_b.push_back (weights[p++]);
    }

    // x holds in_channels values; the first layer's further inputs stay 0.
    std::vector<float> step (const std::vector<float>& x)
    {
        std::vector<float> y (static_cast<std::size_t> (s.out_channels), 0.0f);
        // With no layers, the first min(in_channels, out_channels) inputs pass straight through
        // and the other outputs stay 0. The head weights are still read in the constructor but
        // never used. For { 0, 1, 2, 1, 2 }, the output is { x0, 0 }.
        if (layers.empty())
        {
            for (int k = 0; k < std::min (s.in_channels, s.out_channels); ++k)
                y[k] = x[k];
            return y;
        }
        // Sized to input_size and zero-filled. This relies on in_channels never exceeding
        // input_size, which the refusal table demands.
        std::vector<float> layer_input (static_cast<std::size_t> (s.input_size), 0.0f);
        std::copy (x.begin(), x.end(), layer_input.begin());
        const int h = s.hidden_size;
        for (auto& layer : layers)
        {
            // The gate input is [layer input, previous hidden state], matching the column order of
            // each row of w.
            std::vector<float> joined = layer_input;
            joined.insert (joined.end(), layer.h.begin(), layer.h.end());
            std::vector<float> z (static_cast<std::size_t> (4 * h));
            // z holds four blocks of h values. Block 0 scales the candidate, block 1 scales the
            // old cell, block 2 is the candidate itself, and block 3 scales tanh of the new cell.
            // This is the usual input, forget, cell, output order.
            for (int r = 0; r < 4 * h; ++r)
            {
                float sum = layer.b[r];
                for (std::size_t j = 0; j < joined.size(); ++j)
                    sum += layer.w[r][j] * joined[j];
                z[r] = sum;
            }
            // The cell is updated first so that the hidden state below uses the new cell value.
            for (int i = 0; i < h; ++i)
                layer.c[i] = sigmoid (z[i]) * std::tanh (z[2 * h + i]) + sigmoid (z[h + i]) * layer.c[i];
            for (int i = 0; i < h; ++i)
                layer.h[i] = sigmoid (z[3 * h + i]) * std::tanh (layer.c[i]);
            // Each layer's new hidden state feeds the next layer. After the last layer it is what
            // the head reads.
            layer_input = layer.h;
        }
        for (int k = 0; k < s.out_channels; ++k)
        {
            float sum = head_b[k];
            for (int i = 0; i < h; ++i)
                sum += head_w[k][i] * layer_input[i];
            y[k] = sum;
        }
        return y;
    }

private:
    // h and c carry the recurrent state from one step call to the next, starting from the initial
    // values read from the weights.
    struct Layer
    {
        int inputs = 0;
        std::vector<std::vector<float>> w;
        std::vector<float> b, h, c;
    };
    LstmShape s;
    std::vector<Layer> layers;
    std::vector<std::vector<float>> head_w;
    std::vector<float> head_b;
};

class LstmMatchesReference : public testing::TestWithParam<LstmShape>
{
};

TEST_P (LstmMatchesReference, FrameByFrame)
{
    const LstmShape shape = GetParam();
    const auto weights = random_values (lstm_weight_count (shape), 11);
    auto model = build_and_reset (model_document ("LSTM", lstm_config (shape), weights), 64);
    ASSERT_EQ (model->get_in_channels(), shape.in_channels);
    ASSERT_EQ (model->get_out_channels(), shape.out_channels);

    std::vector<std::vector<double>> input;
    // Each channel gets its own signal; the second argument differs per channel.
    for (int c = 0; c < shape.in_channels; ++c)
        input.push_back (random_signal (700, 20 + static_cast<unsigned> (c)));
    const auto output = run_blocks (*model, input, 64);

    ReferenceLstm reference (shape, weights);
    // The reference is fed one frame at a time, converting the double input to float as it goes.
    for (std::size_t t = 0; t < input.front().size(); ++t)
    {
        std::vector<float> x;
        for (const auto& channel : input)
            x.push_back (static_cast<float> (channel[t]));
        const auto y = reference.step (x);
        for (int k = 0; k < shape.out_channels; ++k)
            ASSERT_NEAR (output[k][t], y[k], 2e-5 * (1.0 + std::abs (y[k]))) << "frame " << t << " channel " << k;
    }
}

// The shapes cover one layer, several layers, multiple channels, first-layer inputs beyond
// in_channels, and no layers at all.
INSTANTIATE_TEST_SUITE_P (Shapes, LstmMatchesReference,
                          testing::Values (LstmShape { 1, 1, 3, 1, 1 }, LstmShape { 2, 1, 4, 1, 1 },
                                           LstmShape { 3, 2, 5, 2, 2 },
                                           LstmShape { 2, 3, 4, 1, 3 }, // inputs beyond in_channels stay 0
                                           LstmShape { 0, 1, 2, 1, 2 } // no layers: the input passes, extra outputs 0
                                           ));

TEST (Lstm, SurplusWeightsAreIgnoredAndShortListsRefused)
{
    const LstmShape shape { 1, 1, 2, 1, 1 };
    // Confirms the worked count for this shape before the weights are sliced to it.
    ASSERT_EQ (lstm_weight_count (shape), 39u);
    const auto weights = random_values (45, 3);
    const std::vector<float> exact (weights.begin(), weights.begin() + 39);

    auto with_surplus = build_and_reset (model_document ("LSTM", lstm_config (shape), weights), 32);
    auto without = build_and_reset (model_document ("LSTM", lstm_config (shape), exact), 32);
    const std::vector<std::vector<double>> input { random_signal (200, 5) };
    // Six surplus weights must change nothing, down to the last bit.
    EXPECT_EQ (run_blocks (*with_surplus, input, 32), run_blocks (*without, input, 32));

    const std::vector<float> short_list (weights.begin(), weights.begin() + 38);
    // One weight short must be refused rather than read past the end.
    expect_refused (model_document ("LSTM", lstm_config (shape), short_list), ErrorKind::runtime, "weights ended early");
}

// The warm-up length is half the rate in frames: 48000 gives 24000 and 44100 gives 22050. No rate,
// or a rate of 0, gives 1 frame.
TEST (Lstm, WarmUpIsHalfASecondOfTheTrainingRate)
{
    const LstmShape shape { 1, 1, 2, 1, 1 };
    const auto weights = random_values (39, 4);
    struct Case
    {
        std::optional<double> rate;
        int frames;
    };
    for (const Case& c : { Case { 48000.0, 24000 }, Case { 44100.0, 22050 }, Case { std::nullopt, 1 }, Case { 0.0, 1 } })
    {
        nam::ModelFileRecord record;
        // The false override keeps this build from warming up; only the reported count is checked.
        auto model = nam::build_model (model_document ("LSTM", lstm_config (shape), weights, c.rate), record, false);
        EXPECT_EQ (model->warm_up_sample_count(), c.frames) << (c.rate ? *c.rate : -1.0);
    }
}

using BadLstm = RefusedConfig;

class LstmRefuses : public testing::TestWithParam<BadLstm>
{
};

TEST_P (LstmRefuses, BadConfig)
{
    expect_config_refused ("LSTM", GetParam());
}

using J = nlohmann::json;
// Missing or mistyped fields, sizes below their minimum, and counts whose products overflow are
// refused. At hidden 30000, the gate matrix alone is 4 x 30000 x 30001, about 3.6e9, above the
// 32-bit signed limit. At hidden 20000, the first layer fits (about 1.6e9) but the second layer's
// 4 x 20000 x 40000 = 3.2e9 does not. The last row must fail on its 39 weights before building the
// 1000 layers.
INSTANTIATE_TEST_SUITE_P (
    Table, LstmRefuses,
    testing::Values (
        BadLstm { "no num_layers", J { { "input_size", 1 }, { "hidden_size", 2 } }, 39, ErrorKind::runtime,
                  "LSTM config is missing \"num_layers\"" },
        BadLstm { "no input_size", J { { "num_layers", 1 }, { "hidden_size", 2 } }, 39, ErrorKind::runtime,
                  "LSTM config is missing \"input_size\"" },
        BadLstm { "no hidden_size", J { { "num_layers", 1 }, { "input_size", 1 } }, 39, ErrorKind::runtime,
                  "LSTM config is missing \"hidden_size\"" },
        BadLstm { "config not an object", J::array ({ 1, 2 }), 39, ErrorKind::json_type, "cannot use at() with array" },
        BadLstm { "hidden_size a string", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", "2" } }, 39,
                  ErrorKind::json_type, "type must be number, but is string" },
        BadLstm { "hidden_size 0", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 0 } }, 39,
                  ErrorKind::invalid_argument, "LSTM hidden_size must be at least 1, got 0" },
        BadLstm { "input_size 0", J { { "num_layers", 1 }, { "input_size", 0 }, { "hidden_size", 2 } }, 39,
                  ErrorKind::invalid_argument, "LSTM input_size must be at least 1, got 0" },
        BadLstm { "negative layers", J { { "num_layers", -1 }, { "input_size", 1 }, { "hidden_size", 2 } }, 39,
                  ErrorKind::invalid_argument, "LSTM num_layers must not be negative, got -1" },
        BadLstm { "in_channels above input_size",
                  J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 }, { "in_channels", 2 } }, 39,
                  ErrorKind::invalid_argument, "LSTM in_channels (2) must not exceed input_size (1)" },
        BadLstm { "out_channels 0", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 }, { "out_channels", 0 } },
                  39, ErrorKind::runtime, "Channel counts must be positive" },
        BadLstm { "gate matrix beyond 32 bits", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 30000 } }, 39,
                  ErrorKind::invalid_argument, "is too large" },
        BadLstm { "deep layers beyond 32 bits", J { { "num_layers", 2 }, { "input_size", 1 }, { "hidden_size", 20000 } }, 39,
                  ErrorKind::invalid_argument, "is too large" },
        BadLstm { "head beyond 32 bits",
                  J { { "num_layers", 0 }, { "input_size", 1 }, { "hidden_size", 100000 }, { "out_channels", 60000 } }, 39,
                  ErrorKind::invalid_argument, "LSTM head with 60000 outputs" },
        BadLstm { "hidden_size beyond int", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 3000000000LL } }, 39,
                  ErrorKind::invalid_argument, "does not fit a 32-bit integer" },
        BadLstm { "hidden_size 1e20", J { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 1e20 } }, 39,
                  ErrorKind::invalid_argument, "does not fit a 32-bit integer" },
        BadLstm { "huge model, short file (refused before allocating)",
                  J { { "num_layers", 1000 }, { "input_size", 1 }, { "hidden_size", 8000 } }, 39, ErrorKind::runtime,
                  "weights ended early" }),
    [] (const testing::TestParamInfo<BadLstm>& info) { return "case" + std::to_string (info.index); });

// num_layers 1.5 reads as 1 and hidden_size 2.9 reads as 2, so the 39 weights of the { 1, 1, 2 }
// shape suffice.
TEST (Lstm, FractionalSizesAreCutTowardZero)
{
    // The JSON library's number conversion: 2.9 reads as 2.
    const nlohmann::json config = { { "num_layers", 1.5 }, { "input_size", 1 }, { "hidden_size", 2.9 } };
    nam::ModelFileRecord record;
    auto model = nam::build_model (model_document ("LSTM", config, random_values (39, 2)), record, false);
    // The dynamic_cast to a reference throws std::bad_cast if the built model is not an LSTM.
    EXPECT_EQ (dynamic_cast<nam::lstm::LSTM&> (*model).get_num_layers(), 1);
}
} // namespace
