// The static description of a callable's parameters and the texts of the
// binding errors built from it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tempolith {

struct CallSignature {
    std::string_view callable_name;
    std::string_view class_name;  // empty for module functions
    std::span<const std::string_view> positional_names;
    std::size_t required_count = 0;

    std::size_t slot_count() const { return positional_names.size(); }
};

// "Clock.reset()", "sleep()".
std::string display_name(const CallSignature& signature);

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string parameter_list(std::span<const std::string_view> names);

std::string too_many_positional_message(const CallSignature& signature, std::size_t given);
// The texts before and after the keyword that the message quotes; the
// module joins them around the keyword in the interpreter's memory.
struct TextAround {
    std::string before;
    std::string_view after;
};
TextAround unexpected_keyword_message(const CallSignature& signature);
std::string multiple_values_message(const CallSignature& signature, std::string_view keyword);
std::string missing_arguments_message(const CallSignature& signature, std::span<const std::string_view> missing);

}  // namespace tempolith
