#pragma once

// Shared by the LSTM, ConvNet and model-runner tests: model documents built
// in the test, building them as the capture reader does, and checking refusals.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "ModelTestSupport.h"

namespace sumira_test
{
inline nlohmann::json model_document (const std::string& architecture, const nlohmann::json& config,
                                      const std::vector<float>& weights, std::optional<double> sample_rate = std::nullopt,
                                      const std::string& version = "0.5.0")
{
    nlohmann::json document = { { "version", version }, { "architecture", architecture }, { "config", config },
                                { "weights", weights } };
    if (sample_rate)
        document["sample_rate"] = *sample_rate;
    return document;
}

// Builds as the capture reader does (warm-up override false) and prepares the
// model without a warm-up, so its state is the file's.
inline std::unique_ptr<nam::DSP> build_and_reset (const nlohmann::json& document, int max_block, bool warm_up = false)
{
    nam::ModelFileRecord record;
    auto model = nam::build_model (document, record, false);
    model->set_warm_up_on_reset (warm_up);
    model->Reset (48000.0, max_block);
    return model;
}

enum class ErrorKind
{
    runtime,          // exactly std::runtime_error
    invalid_argument, // exactly std::invalid_argument
    json_type,        // the JSON library's type error
};

inline const char* name_of (ErrorKind kind)
{
    switch (kind)
    {
        case ErrorKind::runtime:
            return "std::runtime_error";
        case ErrorKind::invalid_argument:
            return "std::invalid_argument";
        case ErrorKind::json_type:
            return "nlohmann::json::type_error";
    }
    return "?";
}

// Builds the document and checks that it is refused with the given kind of
// exception and a message containing `message`.
inline void expect_refused (const nlohmann::json& document, ErrorKind kind, const std::string& message)
{
    try
    {
        nam::ModelFileRecord record;
        auto model = nam::build_model (document, record, false);
        ADD_FAILURE() << "built a model, expected " << name_of (kind) << " containing \"" << message << "\"";
    }
    catch (const std::exception& e)
    {
        const bool kind_matches = (kind == ErrorKind::runtime && typeid (e) == typeid (std::runtime_error))
                                  || (kind == ErrorKind::invalid_argument && typeid (e) == typeid (std::invalid_argument))
                                  || (kind == ErrorKind::json_type && dynamic_cast<const nlohmann::json::type_error*> (&e) != nullptr);
        EXPECT_TRUE (kind_matches) << "threw " << typeid (e).name() << ": " << e.what() << ", expected " << name_of (kind);
        EXPECT_NE (std::string (e.what()).find (message), std::string::npos)
            << "message \"" << e.what() << "\" lacks \"" << message << "\"";
    }
}

// A config its architecture must refuse: what is wrong with it, how many
// weights the file carries, and the error expected.
struct RefusedConfig
{
    const char* what;
    nlohmann::json config;
    std::size_t weights;
    ErrorKind kind;
    const char* message;
};

inline void expect_config_refused (const std::string& architecture, const RefusedConfig& bad)
{
    SCOPED_TRACE (bad.what);
    expect_refused (model_document (architecture, bad.config, random_values (bad.weights, 9)), bad.kind, bad.message);
}
} // namespace sumira_test
