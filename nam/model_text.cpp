// A model file's text to a document: nlohmann json's event parser, with a
// builder that packs weights lists into floats and keeps everything else
// within fixed limits.
#include "nam/model_text.h"

#include "nam/dsp.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam
{
namespace
{
using json = nlohmann::json;

// Marks a binary value as a packed weights list; text never makes binary values.
constexpr std::uint8_t packed_weights_subtype = 0x57;

// A weights list this long (in bytes of floats) reserves all it could grow to.
constexpr std::size_t long_list_bytes = std::size_t { 1 } << 20;

// Events, or bytes of text, between two looks at the thread's stop request.
constexpr std::uint32_t events_per_stop_check = 1u << 16;
constexpr std::uint32_t bytes_per_stop_check = 1u << 20;

[[noreturn]] void refuse_text_bytes()
{
    throw std::length_error ("Model file holds more than " + std::to_string (max_document_text_bytes)
                             + " bytes of keys and strings.");
}

// The parser's way through the text. It reads strings (with their escapes)
// and runs of number characters as the parser will, one character ahead of
// it, and refuses a token too long before the parser has held it; in text
// that is not JSON it may see other tokens, and such text is refused either
// way. The parser takes each character once, in order.
class GuardedText
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    explicit GuardedText (const char* position) : at (position) {}

    const char& operator*() const { return *at; }
    bool operator== (const GuardedText& other) const { return at == other.at; }

    GuardedText& operator++()
    {
        pass (*at++);
        return *this;
    }

    GuardedText operator++ (int)
    {
        auto before = *this;
        ++*this;
        return before;
    }

private:
    void pass (char c)
    {
        if (++bytes % bytes_per_stop_check == 0)
            throw_if_stop_requested();
        if (in_string)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            if (in_string && ++run > max_document_text_bytes)
                refuse_text_bytes();
            return;
        }
        if (c == '"')
        {
            in_string = true;
            run = 0;
            return;
        }
        const bool number_character = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        run = number_character ? run + 1 : 0;
        if (run > max_number_characters)
            throw std::length_error ("Model file holds a number of more than " + std::to_string (max_number_characters)
                                     + " characters.");
    }

    const char* at;
    std::int64_t run = 0;
    std::uint32_t bytes = 0;
    bool in_string = false, escaped = false;
};

// Builds the document as the library's own parser does (a repeated key keeps
// its last value), with weights lists packed and every limit counted. Meets
// the parser's event interface without virtual calls.
class BoundedDocumentBuilder
{
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // Every number takes two bytes of text at least (a digit, a comma): a
    // weights list that grows long reserves as many floats as the text could
    // still hold, up to the limit, so that it is not copied again and again as
    // it grows. Reserved memory never written is never made resident.
    explicit BoundedDocumentBuilder (std::size_t text_bytes)
        : numbers_left (static_cast<std::int64_t> (text_bytes / 2 + 1))
    {
    }

    json take_document() { return std::move (document); }

    bool null() { return scalar (value_t::null, nullptr); }
    bool boolean (bool value) { return scalar (value_t::boolean, value); }
    bool number_integer (number_integer_t value) { return scalar (value_t::number_integer, value); }
    bool number_unsigned (number_unsigned_t value) { return scalar (value_t::number_unsigned, value); }
    bool number_float (number_float_t value, const string_t&) { return scalar (value_t::number_float, value); }

    bool string (string_t& value)
    {
        if (! in_weights)
            count_text (value.size());
        return scalar (value_t::string, std::move (value));
    }

    bool binary (binary_t&) { return true; } // JSON text has none

    bool start_object (std::size_t) { return open (json::object()); }
    bool start_array (std::size_t)
    {
        if (! next_is_weights)
            return open (json::array());
        count_event();
        check_depth (open_containers.size() + 1);
        next_is_weights = false;
        in_weights = true;
        packed.clear();
        return true;
    }

    bool key (string_t& name)
    {
        count_value();
        count_text (name.size());
        auto& object = open_containers.back()->get_ref<json::object_t&>();
        member = &object[name];
        // Metadata is free-form: only a model's own "weights" list is read as one.
        next_is_weights = name == "weights" && metadata_depth == 0;
        next_is_metadata = name == "metadata" && metadata_depth == 0;
        return true;
    }

    bool end_object() { return close(); }

    bool end_array()
    {
        if (! in_weights)
            return close();
        in_weights = false;
        numbers_left -= static_cast<std::int64_t> (packed.size() / sizeof (float));
        if (packed.capacity() > packed.size() + packed.size() / 4)
            packed.shrink_to_fit(); // a long list reserved all the rest of the text could hold
        place (json::binary (std::move (packed), packed_weights_subtype));
        packed = {};
        return true;
    }

    template <class Exception>
    bool parse_error (std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    using value_t = json::value_t;

    template <typename Value>
    bool scalar (value_t type, Value&& value)
    {
        if (in_weights)
        {
            add_weight (type, value);
            return true;
        }
        count_value();
        place (json (std::forward<Value> (value)));
        return true;
    }

    template <typename Value>
    void add_weight (value_t type, const Value& value)
    {
        count_event();
        float weight = 0.0f;
        if constexpr (std::is_arithmetic_v<Value>)
            weight = static_cast<float> (value);
        else
            json (type).get<float>(); // throws the library's "type must be number, but is ..." error
        if (++weight_count > max_model_weights)
            throw std::length_error ("Model file holds more than " + std::to_string (max_model_weights) + " weights.");
        if (packed.size() == packed.capacity() && packed.size() >= long_list_bytes)
        {
            const auto listed = static_cast<std::int64_t> (packed.size() / sizeof (float));
            const auto most = std::min (numbers_left, max_model_weights - weight_count + listed) + 1;
            packed.reserve (static_cast<std::size_t> (most) * sizeof (float));
        }
        std::uint8_t bytes[sizeof (float)];
        std::memcpy (bytes, &weight, sizeof (float));
        for (const auto byte : bytes)
            packed.push_back (byte);
    }

    bool open (json container)
    {
        if (in_weights)
            json (container.type()).get<float>(); // a list or an object among the weights: the library's type error
        count_value();
        check_depth (open_containers.size() + 1);
        const bool metadata = next_is_metadata;
        open_containers.push_back (place (std::move (container)));
        if (metadata && metadata_depth == 0)
            metadata_depth = open_containers.size();
        return true;
    }

    bool close()
    {
        if (open_containers.size() == metadata_depth)
            metadata_depth = 0;
        open_containers.pop_back();
        next_is_weights = next_is_metadata = false;
        return true;
    }

    // Puts a value where the parser is: the document itself, the end of the
    // innermost array, or the member of the innermost object named last.
    json* place (json&& value)
    {
        next_is_weights = next_is_metadata = false;
        if (open_containers.empty())
        {
            document = std::move (value);
            return &document;
        }
        auto& parent = *open_containers.back();
        if (parent.is_array())
        {
            auto& array = parent.get_ref<json::array_t&>();
            array.push_back (std::move (value));
            return &array.back();
        }
        *member = std::move (value);
        return member;
    }

    void check_depth (std::size_t depth) const
    {
        if (depth > static_cast<std::size_t> (max_document_depth))
            throw std::runtime_error ("Model file nests deeper than " + std::to_string (max_document_depth) + " levels.");
    }

    void count_value()
    {
        count_event();
        if (++value_count > max_document_values)
            throw std::length_error ("Model file holds more than " + std::to_string (max_document_values)
                                     + " values besides its weights.");
    }

    void count_text (std::size_t bytes)
    {
        text_bytes += static_cast<std::int64_t> (bytes);
        if (text_bytes > max_document_text_bytes)
            refuse_text_bytes();
    }

    void count_event()
    {
        if (++events % events_per_stop_check == 0)
            throw_if_stop_requested();
    }

    json document;
    std::vector<json*> open_containers;
    json* member = nullptr;
    bool next_is_weights = false, next_is_metadata = false, in_weights = false;
    std::size_t metadata_depth = 0; // the open container count at which metadata began, 0 outside it
    std::vector<std::uint8_t> packed;
    std::int64_t numbers_left, weight_count = 0, value_count = 0, text_bytes = 0;
    std::uint32_t events = 0;
};
} // namespace

json parse_model_text (std::string_view text)
{
    BoundedDocumentBuilder builder (text.size());
    json::sax_parse (GuardedText (text.data()), GuardedText (text.data() + text.size()), &builder);
    return builder.take_document();
}

bool is_packed_weights (const json& value) noexcept
{
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == packed_weights_subtype;
}

std::vector<float> unpack_weights (const json& value)
{
    const auto& bytes = value.get_binary();
    std::vector<float> weights (bytes.size() / sizeof (float));
    if (! weights.empty())
        std::memcpy (weights.data(), bytes.data(), weights.size() * sizeof (float));
    return weights;
}
} // namespace nam
