/*
 * Composes the texts of argument errors in the style of Python's own functions. Each message opens
 * with the callable's display name, and the counts choose its grammar. Only text is made here;
 * raising it is left to the caller.
 */
#include "binding/call_signature.hpp"

#include <format>

namespace tempolith {

// Class "A" and callable "f" give "A.f()"; without a class it is "f()".
std::string display_name(const CallSignature& signature) {
    if (signature.class_name.empty()) {
        return std::format("{}()", signature.callable_name);
    }
    return std::format("{}.{}()", signature.class_name, signature.callable_name);
}

// Joins quoted names as Python does: 'a' alone, 'a' and 'b' for two, and 'a', 'b', and 'c' for
// three, where the comma also stands before "and". No names give an empty string.
std::string parameter_list(std::span<const std::string_view> names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) {
                list += ',';
            }
            list += i + 1 == names.size() ? " and " : " ";
        }
        list += std::format("'{}'", names[i]);
    }
    return list;
}

std::string too_many_positional_message(const CallSignature& signature, std::size_t given) {
    const std::size_t count = signature.slot_count();
    // The verb agrees with the number given, not the number taken: "but 1 was given", "but 3 were
    // given".
    const std::string_view verb = given == 1 ? "was" : "were";
    // Without optional parameters one number says it all; otherwise 1 required of 3 reads "from 1
    // to 3".
    if (signature.required_count == count) {
        return std::format("{} takes {} positional arguments but {} {} given", display_name(signature), count, given,
                           verb);
    }
    return std::format("{} takes from {} to {} positional arguments but {} {} given", display_name(signature),
                       signature.required_count, count, given, verb);
}

std::string unexpected_keyword_message(const CallSignature& signature, std::string_view keyword) {
    return std::format("{} got an unexpected keyword argument '{}'", display_name(signature), keyword);
}

std::string multiple_values_message(const CallSignature& signature, std::string_view keyword) {
    return std::format("{} got multiple values for argument '{}'", display_name(signature), keyword);
}

std::string missing_arguments_message(const CallSignature& signature, std::span<const std::string_view> missing) {
    const std::string_view noun = missing.size() == 1 ? "argument" : "arguments";
    return std::format("{} missing {} required positional {}: {}", display_name(signature), missing.size(), noun,
                       parameter_list(missing));
}

}  // namespace tempolith
