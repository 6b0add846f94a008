/*
 * Builds the texts of argument-binding errors from a CallSignature. Each message opens with
 * display_name, and the missing-arguments text takes its quoted names from parameter_list. The
 * functions only format; the counts and names come from the caller.
 */
#include "binding/core/call_signature.hpp"

#include "module/core/joined_text.hpp"

namespace tempolith {

std::string display_name(const CallSignature& signature) {
    if (signature.class_name.empty()) {
        return joined_text(signature.callable_name, "()");
    }
    return joined_text(signature.class_name, ".", signature.callable_name, "()");
}

// Two names are joined by " and " alone; from three on, a comma precedes every separator. For a,
// b, c the loop appends 'a', then ", 'b'", then ", and 'c'". An empty span gives an empty string.
std::string parameter_list(std::span<const std::string_view> names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) {
                list += ',';
            }
            list += i + 1 == names.size() ? " and " : " ";
        }
        list += joined_text("'", names[i], "'");
    }
    return list;
}

// The range form appears only where some parameters are optional: with 0 required of 1 slot and 2
// given, the text reads "takes from 0 to 1 positional arguments but 2 were given".
std::string too_many_positional_message(const CallSignature& signature, std::size_t given) {
    const std::size_t count = signature.slot_count();
    const std::string_view verb = given == 1 ? "was" : "were";
    if (signature.required_count == count) {
        return joined_text(display_name(signature), " takes ", count, " positional arguments but ", given, " ", verb,
                           " given");
    }
    return joined_text(display_name(signature), " takes from ", signature.required_count, " to ", count,
                       " positional arguments but ", given, " ", verb, " given");
}

TextAround unexpected_keyword_message(const CallSignature& signature) {
    // The second part views a string literal, so it outlives the call; the first must be an owned
    // string.
    return {joined_text(display_name(signature), " got an unexpected keyword argument '"), "'"};
}

std::string multiple_values_message(const CallSignature& signature, std::string_view keyword) {
    return joined_text(display_name(signature), " got multiple values for argument '", keyword, "'");
}

std::string missing_arguments_message(const CallSignature& signature, std::span<const std::string_view> missing) {
    const std::string_view noun = missing.size() == 1 ? "argument" : "arguments";
    return joined_text(display_name(signature), " missing ", missing.size(), " required positional ", noun, ": ",
                       parameter_list(missing));
}

}  // namespace tempolith
