#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
// Converts a config value to int as the JSON library does (a fraction is cut
// toward zero; a value of the wrong type fails with the library's type error),
// except that a number outside the 32-bit range is refused rather than wrapped,
// since every size a model computes from it would be wrong.
inline int json_to_int (const nlohmann::json& value, const std::string& what)
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    auto refuse = [&]() -> int
    { throw std::invalid_argument (what + " is out of range: " + value.dump() + " does not fit a 32-bit integer."); };

    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > static_cast<std::uint64_t> (highest) ? refuse() : value.get<int>();
    if (value.is_number_integer())
    {
        const auto wide = value.get<std::int64_t>();
        return wide < lowest || wide > highest ? refuse() : static_cast<int> (wide);
    }
    if (value.is_number_float())
    {
        const double real = value.get<double>();
        // Truncation keeps anything strictly between lowest - 1 and highest + 1.
        if (! (real > static_cast<double> (lowest) - 1.0 && real < static_cast<double> (highest) + 1.0))
            return refuse();
        return static_cast<int> (real);
    }
    return value.get<int>();
}

// Looks a key up without ever indexing: a config that is not an object fails
// with the library's type error, a missing key gives end().
inline nlohmann::json::const_iterator find_config_key (const nlohmann::json& config, const char* key)
{
    if (! config.is_object())
        (void) config.at (key); // throws the library's "cannot use at() with ..." error
    return config.find (key);
}

// A required int member of a config object; a missing key is refused with a
// message naming it.
inline int read_required_int (const nlohmann::json& config, const char* key, const std::string& architecture)
{
    const auto found = find_config_key (config, key);
    if (found == config.end())
        throw std::runtime_error (architecture + " config is missing \"" + key + "\".");
    return json_to_int (*found, architecture + " \"" + key + "\"");
}

// An optional int member of a config object, fallback when absent.
inline int read_optional_int (const nlohmann::json& config, const char* key, int fallback, const std::string& architecture)
{
    const auto found = find_config_key (config, key);
    return found == config.end() ? fallback : json_to_int (*found, architecture + " \"" + key + "\"");
}
} // namespace nam
