/*
 * Pins the exact wording of the call error messages, built from a few constant signatures that
 * stand for different shapes of callable. Each test passes a signature, with a count or parameter
 * names where needed, to a message function and compares the whole text, so any change of
 * punctuation or plural fails here.
 */
#include "binding/core/call_signature.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tempolith {
namespace {

constexpr std::array<std::string_view, 4> four{"a", "b", "c", "d"};
constexpr std::array<std::string_view, 1> parameters_t{"t"};
constexpr std::array<std::string_view, 1> parameters_new_t{"newT"};
// The last field is the number of required parameters: here the only one is required, while
// reset_like can be called with none.
constexpr CallSignature sleep_like{"sleep", "", parameters_t, 1};
constexpr CallSignature reset_like{"reset", "Clock", parameters_new_t, 0};
constexpr CallSignature constructor_like{"__new__", "MonotonicClock", {}, 0};
constexpr CallSignature four_required{"f", "", four, 4};

TEST(CallSignatureMessages, DisplayName) {
    EXPECT_EQ(display_name(sleep_like), "sleep()");
    EXPECT_EQ(display_name(reset_like), "Clock.reset()");
    EXPECT_EQ(display_name(constructor_like), "MonotonicClock.__new__()");
}

TEST(CallSignatureMessages, ParameterLists) {
    const std::span<const std::string_view> names(four);
    EXPECT_EQ(parameter_list(names.first(1)), "'a'");
    EXPECT_EQ(parameter_list(names.first(2)), "'a' and 'b'");
    EXPECT_EQ(parameter_list(names.first(3)), "'a', 'b', and 'c'");
    EXPECT_EQ(parameter_list(names), "'a', 'b', 'c', and 'd'");
}

TEST(CallSignatureMessages, TooManyPositional) {
    EXPECT_EQ(too_many_positional_message(sleep_like, 2), "sleep() takes 1 positional arguments but 2 were given");
    // With 0 required of 1 parameter the message gives a range; where both numbers agree it gives
    // one.
    EXPECT_EQ(too_many_positional_message(reset_like, 2),
              "Clock.reset() takes from 0 to 1 positional arguments but 2 were given");
    // The verb follows the number given (1 was, 2 were), while "arguments" stays plural even after
    // "takes 1".
    EXPECT_EQ(too_many_positional_message(constructor_like, 1),
              "MonotonicClock.__new__() takes 0 positional arguments but 1 was given");
}

TEST(CallSignatureMessages, KeywordsAndMissing) {
    // The message comes in two pieces, and the caller puts the keyword between them.
    const auto [before, after] = unexpected_keyword_message(sleep_like);
    EXPECT_EQ(before + "x" + std::string(after), "sleep() got an unexpected keyword argument 'x'");
    EXPECT_EQ(multiple_values_message(sleep_like, "t"), "sleep() got multiple values for argument 't'");
    EXPECT_EQ(missing_arguments_message(sleep_like, parameters_t),
              "sleep() missing 1 required positional argument: 't'");
    const std::span<const std::string_view> names(four);
    // subspan(1, 2) skips 'a' and takes two names, leaving 'b' and 'c' as the missing ones.
    EXPECT_EQ(missing_arguments_message(four_required, names.subspan(1, 2)),
              "f() missing 2 required positional arguments: 'b' and 'c'");
}

}  // namespace
}  // namespace tempolith
