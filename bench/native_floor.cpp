// The module's hybrid sleep called from C++ with no interpreter around it:
// the lateness floor that the Python benchmark compares tempolith.sleep to.
// Prints one JSON object: requested nanoseconds -> sorted lateness samples.
//
// usage: tempolith_native_floor REQUESTED_NS:COUNT...
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/monotonic_ns.hpp"
#include "timing/core/accurate_sleep.hpp"

namespace {

using tempolith::bench::monotonic_ns;

struct Request {
    std::int64_t nanoseconds = 0;
    int count = 0;
};

// Reads one argument into `request`: "50000:200" becomes 50,000 ns and 200 sleeps. It gives false
// for a missing colon, for a side that does not start with a number or is too large for its type,
// and for zero or a negative value. After false `request` may be half written, so main uses it
// only on success.
bool parse(std::string_view text, Request& request) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const auto first = std::from_chars(text.data(), text.data() + colon, request.nanoseconds);
    const auto second = std::from_chars(text.data() + colon + 1, text.data() + text.size(), request.count);
    return first.ec == std::errc{} && second.ec == std::errc{} && request.nanoseconds > 0 && request.count > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Request> requests;
    // The whole command line is read before anything is printed, so that a bad argument leaves
    // standard output empty.
    for (int i = 1; i < argc; ++i) {
        Request request;
        if (!parse(argv[i], request)) {
            std::fprintf(stderr, "usage: %s REQUESTED_NS:COUNT...\n", argv[0]);
            return 2;
        }
        requests.push_back(request);
    }
    std::printf("{");
    // Empty before the first entry and a comma after it, since JSON allows no trailing comma.
    const char* separator = "";
    for (const Request& request : requests) {
        const double seconds = static_cast<double>(request.nanoseconds) / 1e9;
        std::vector<std::int64_t> lateness;
        // Reserved up front so that no reallocation falls between one sleep and the next.
        lateness.reserve(static_cast<std::size_t>(request.count));
        for (int i = 0; i < request.count; ++i) {
            const std::int64_t before = monotonic_ns();
            if (!tempolith::accurate_sleep(seconds)) {
                std::fprintf(stderr, "accurate_sleep refused %.9f s\n", seconds);
                return 1;
            }
            // Time taken less time asked for: readings of 1,000,000 and 1,060,000 around a request
            // of 50,000 give 10,000 ns.
            lateness.push_back(monotonic_ns() - before - request.nanoseconds);
        }
        std::ranges::sort(lateness);
        std::printf("%s\n  \"%lld\": [", separator, static_cast<long long>(request.nanoseconds));
        for (std::size_t i = 0; i < lateness.size(); ++i) {
            std::printf("%s%lld", i == 0 ? "" : ",", static_cast<long long>(lateness[i]));
        }
        std::printf("]");
        separator = ",";
    }
    std::printf("\n}\n");
    return 0;
}
