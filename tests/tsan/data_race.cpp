// A deliberate data race, for the ThreadSanitizer build's tests
// (tests/CMakeLists.txt) to check that a report from code of this project,
// loaded into the ThreadSanitizer interpreter, reaches its report check and
// fails it. Never part of the module.
#include <thread>

namespace {
int unguarded = 0;
}

extern "C" __attribute__((visibility("default"))) int tempolith_data_race() {
    // Two plain writes to one int with nothing ordering them.
    std::thread first([] { ++unguarded; });
    std::thread second([] { ++unguarded; });
    first.join();
    second.join();
    return unguarded;
}
