#include <gtest/gtest.h>
#include <pthread.h>

#include "module/core/thread_end.hpp"

namespace tempolith {
namespace {

int cancel_state() {
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    return state;
}

const char* state_name(int state) { return state == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled"; }

// The hold gives the thread back the state it found, whichever that was;
// inside it, and around the wait it allows, cancellation is off, and the
// wait runs with the state the hold found.
TEST(CancellationHold, HoldsOffAndRestoresTheStateItFound) {
    for (const int found : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
        SCOPED_TRACE(testing::Message() << "found " << state_name(found));
        pthread_setcancelstate(found, nullptr);
        {
            const CancellationHold held;
            EXPECT_EQ(cancel_state(), PTHREAD_CANCEL_DISABLE);
            auto wait = [] { return cancel_state(); };
            EXPECT_EQ(held.allowing_cancel(wait), found);
            EXPECT_EQ(cancel_state(), PTHREAD_CANCEL_DISABLE);
        }
        EXPECT_EQ(cancel_state(), found);
    }
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

struct Progress {
    bool held_to_the_end = false;
    bool waited = false;
    bool went_on_after = false;
};

// Runs `run` on a thread of its own with cancellation as `state`, and
// tells whether the thread was cancelled.
bool cancelled_running(void* (*run)(void*), Progress& progress, int state = PTHREAD_CANCEL_ENABLE) {
    struct Start {
        void* (*run)(void*);
        Progress* progress;
        int state;
    } start{run, &progress, state};
    const auto begin = [](void* argument) -> void* {
        const auto& begun = *static_cast<Start*>(argument);
        pthread_setcancelstate(begun.state, nullptr);
        return begun.run(begun.progress);
    };
    pthread_t thread{};
    EXPECT_EQ(pthread_create(&thread, nullptr, begin, &start), 0);
    void* result = nullptr;
    EXPECT_EQ(pthread_join(thread, &result), 0);
    return result == PTHREAD_CANCELED;
}

// A cancel that comes during the hold acts at the first cancellation point
// after it, and not at one inside it.
TEST(CancellationHold, DefersACancelToTheNextCancellationPoint) {
    Progress progress;
    const bool cancelled = cancelled_running(
        [](void* argument) -> void* {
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
        },
        progress);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(progress.held_to_the_end);
    EXPECT_FALSE(progress.went_on_after);
}

// A cancel that came before an allowed wait ends the thread at the wait's
// cancellation point; one after it, still in the hold, does not. Where the
// caller had cancellation disabled, the wait keeps it so and nothing is
// cancelled.
TEST(CancellationHold, AWaitItAllowsActsOnACancel) {
    for (const int state : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
        SCOPED_TRACE(testing::Message() << "caller's cancellation " << state_name(state));
        Progress progress;
        const bool cancelled = cancelled_running(
            [](void* argument) -> void* {
                auto& seen = *static_cast<Progress*>(argument);
                const CancellationHold held;
                pthread_cancel(pthread_self());
                auto wait = [&seen] {
                    seen.waited = true;
                    pthread_testcancel();
                    return true;
                };
                [[maybe_unused]] const bool waited = held.allowing_cancel(wait);
                pthread_testcancel();
                seen.held_to_the_end = true;
                return nullptr;
            },
            progress, state);
        const bool enabled = state == PTHREAD_CANCEL_ENABLE;
        EXPECT_EQ(cancelled, enabled);
        EXPECT_TRUE(progress.waited);
        EXPECT_EQ(progress.held_to_the_end, !enabled);
    }
}

// A thread that is cancelled while a wait it allows spins, at no
// cancellation point, and whose wait then went through or failed.
template <bool went_through>
void* cancelled_in_a_spin(void* argument) {
    auto& seen = *static_cast<Progress*>(argument);
    {
        const CancellationHold held;
        auto spin = [&seen] {
            pthread_cancel(pthread_self());
            seen.waited = true;
            return went_through;
        };
        [[maybe_unused]] const bool waited = held.allowing_cancel(spin);
        seen.held_to_the_end = true;
    }
    pthread_testcancel();
    seen.went_on_after = true;
    return nullptr;
}

// A cancel that came during a wait with no cancellation point of its own
// (a spin) acts as the wait returns, where the wait went through; a wait
// that failed before waiting leaves it to the caller's next cancellation
// point after the hold.
TEST(CancellationHold, ACancelDuringASpinActsAfterAWaitThatWentThrough) {
    for (const bool went_through : {true, false}) {
        SCOPED_TRACE(testing::Message() << (went_through ? "went through" : "failed"));
        Progress progress;
        const bool cancelled =
            cancelled_running(went_through ? cancelled_in_a_spin<true> : cancelled_in_a_spin<false>, progress);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(progress.waited);
        EXPECT_EQ(progress.held_to_the_end, !went_through);
        EXPECT_FALSE(progress.went_on_after);
    }
}

}  // namespace
}  // namespace tempolith
