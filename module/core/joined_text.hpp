// Messages joined from text and integers. std::format would do the same,
// but it brings the whole locale machinery of the C++ runtime with it,
// which a module linked with the static runtime would carry at several
// times its own size.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <limits>
#include <string>
#include <string_view>

namespace tempolith {

template <class T>
concept TextNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                     !std::same_as<T, char32_t>;

namespace joined_text_detail {

inline void append(std::string& text, std::string_view piece) { text += piece; }

template <TextNumber T>
void append(std::string& text, T number) {
    // All the digits of the widest value, and a sign.
    std::array<char, std::numeric_limits<T>::digits10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    text.append(digits.data(), written.ptr);
}

}  // namespace joined_text_detail

// The pieces one after another, integers in decimal.
template <class... Pieces>
    requires((std::convertible_to<const Pieces&, std::string_view> || TextNumber<Pieces>) && ...)
std::string joined_text(const Pieces&... pieces) {
    std::string text;
    (joined_text_detail::append(text, pieces), ...);
    return text;
}

}  // namespace tempolith
