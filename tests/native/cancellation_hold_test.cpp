#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "module/native_failure.hpp"
#include "module/thread_end.hpp"

namespace tempolith {
namespace {

int cancel_state() {
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    return state;
}

// Each holder of cancellation gives the thread back the state it found,
// whichever that was.
TEST(CancellationHold, RestoresTheStateItFound) {
    const struct {
        const char* holder;
        void (*hold)();
    } holders[] = {
        {"CancellationHold", [] {
             const CancellationHold held;
             EXPECT_EQ(cancel_state(), PTHREAD_CANCEL_DISABLE);
         }},
        {"write_to_standard_error", [] {
             testing::internal::CaptureStderr();
             write_to_standard_error("report\n");
             EXPECT_EQ(testing::internal::GetCapturedStderr(), "report\n");
         }},
    };
    for (const auto& [holder, hold] : holders) {
        for (const int found : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
            SCOPED_TRACE(testing::Message() << holder << ", found "
                                            << (found == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled"));
            pthread_setcancelstate(found, nullptr);
            hold();
            EXPECT_EQ(cancel_state(), found);
        }
    }
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

// A cancel that comes during the hold acts at the first cancellation point
// after it, and not at one inside it.
TEST(CancellationHold, DefersACancelToTheNextCancellationPoint) {
    struct Progress {
        bool held_to_the_end = false;
        bool went_on_after = false;
    } progress;
    const auto run = [](void* argument) -> void* {
        auto& seen = *static_cast<Progress*>(argument);
        {
            const CancellationHold held;
            pthread_cancel(pthread_self());
            pthread_testcancel();
            seen.held_to_the_end = true;
        }
        pthread_testcancel();
        seen.went_on_after = true;
        return nullptr;
    };
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, run, &progress), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(progress.held_to_the_end);
    EXPECT_FALSE(progress.went_on_after);
}

}  // namespace
}  // namespace tempolith
