// Reading capture text into a model, in the shapes of tests/support/
// HostileCaptureTexts.h: time per read and the counter "peak_MB", the most
// memory held above what was held before (the text itself not counted). Two
// ways: "bounded" as the capture reader reads (nam::parse_model_text, then
// build_model_consuming), and "library" as it read before (the JSON library's
// parse into a tree, then build_model), for the two decompression bombs and
// the longest list; the library way takes seconds and gigabytes there, so it
// runs once. The label is the outcome: "built", or the refusal's message.

#include "PeakMemory.h"
#include "support/HostileCaptureTexts.h"

#include "nam/dsp.h"
#include "nam/model_text.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
const std::vector<sumira_test::HostileCaptureText>& texts()
{
    static const auto all = sumira_test::hostileCaptureTexts();
    return all;
}

// The text of one shape, made when first asked for; only the latest is kept.
const std::string& textOf (std::size_t index)
{
    static std::size_t made = texts().size();
    static std::string text;
    if (made != index)
    {
        text = {};
        text = texts()[index].make();
        made = index;
    }
    return text;
}

void readCaptureText (benchmark::State& state, std::size_t index, bool bounded)
{
    const auto& text = textOf (index);
    std::string outcome;
    for (auto _ : state)
    {
        const PeakMemory peak;
        try
        {
            nam::ModelFileRecord record;
            auto model = bounded ? nam::build_model_consuming (nam::parse_model_text (text), record, false)
                                 : nam::build_model (nlohmann::json::parse (text), record, false);
            benchmark::DoNotOptimize (model.get());
            outcome = "built";
        }
        catch (const std::exception& e)
        {
            outcome = e.what();
        }
        peak.report (state);
    }
    state.SetLabel (outcome.substr (0, 90));
}

const bool registered = [] {
    for (std::size_t i = 0; i < texts().size(); ++i)
    {
        const std::string name = texts()[i].name;
        benchmark::RegisterBenchmark (("readCaptureText/" + name + "/bounded").c_str(), readCaptureText, i, true)
            ->Unit (benchmark::kMillisecond)
            ->UseRealTime();
        if (name == "emptyObjects" || name == "zeros" || name == "fractions")
            benchmark::RegisterBenchmark (("readCaptureText/" + name + "/library").c_str(), readCaptureText, i, false)
                ->Unit (benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations (1);
    }
    return true;
}();
} // namespace
