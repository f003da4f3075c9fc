// SPDX-License-Identifier: MIT
// The keystream drawn ahead on a second thread: byte for byte the stream of
// one thread, whatever the sizes, with the threads meeting every few bytes
// for thousands of hand-offs; and no hand-off ever stalls.
#include "cipher/keystream_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/keystream.h"

namespace cipher {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Generous for a loaded machine and a sanitizer build; a lost wake-up
// waits for ever, so any bound tells the two apart.
constexpr std::chrono::seconds HandOffBound{120};

// Runs body on a thread of its own and ends the whole test program with a
// message if it has not finished within the bound: a stalled hand-off then
// fails the run instead of holding it up.
void RunWithinBound(const std::string& what, const std::function<void()>& body) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
        body();
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, HandOffBound, [&] { return done; })) {
        std::fprintf(stderr, "STALLED: %s did not end within %lld s\n", what.c_str(),
                     static_cast<long long>(HandOffBound.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

KeyTable SeededTable() {
    KeyTable table;
    SeedKeyTable(table, "hand-off password ");
    return table;
}

Bytes SingleThreadKeystream(std::int64_t total_bytes) {
    KeyTable table = SeededTable();
    Bytes keystream(static_cast<std::size_t>(total_bytes), 0);
    ApplyKeystream(table, keystream);
    return keystream;
}

// Takes the whole stream in pieces of piece_bytes, the last one shorter, as
// the transform takes it chunk by chunk.
Bytes TakeAll(std::int64_t total_bytes, std::int64_t group_bytes, std::int64_t piece_bytes, bool& threaded) {
    KeyTable table = SeededTable();
    KeystreamAhead ahead(table, total_bytes, group_bytes);
    threaded = ahead.DrawsAhead();
    Bytes taken;
    taken.reserve(static_cast<std::size_t>(total_bytes));
    for (std::int64_t at = 0; at < total_bytes; at += piece_bytes) {
        const auto count = static_cast<std::size_t>(std::min(piece_bytes, total_bytes - at));
        const std::span<const std::uint8_t> piece = ahead.Take(count);
        taken.insert(taken.end(), piece.begin(), piece.end());
    }
    return taken;
}

struct HandOffCase {
    const char* what;
    std::int64_t total_bytes;
    std::int64_t group_bytes;
    std::int64_t piece_bytes;
    int repeats;
};

TEST(KeystreamAheadTest, EqualsTheSingleThreadStreamForEverySize) {
    const HandOffCase cases[] = {
        {"no bytes", 0, 4, 2, 50},
        {"one byte", 1, 4, 1, 50},
        {"exactly one group", 8, 8, 2, 50},
        {"one group and one byte", 9, 8, 2, 200},
        {"two groups", 16, 8, 4, 200},
        {"a meeting every byte", 20'000, 1, 1, 3},
        {"many groups of tiny chunks, a short last group", 100'003, 6, 3, 3},
        {"the transform's own sizes", 1'000'001, 480'000, 30'000, 5},
    };
    for (const HandOffCase& hand_off : cases) {
        SCOPED_TRACE(hand_off.what);
        const Bytes expected = SingleThreadKeystream(hand_off.total_bytes);
        for (int repeat = 0; repeat < hand_off.repeats; ++repeat) {
            Bytes taken;
            bool threaded = false;
            RunWithinBound(hand_off.what, [&] {
                taken = TakeAll(hand_off.total_bytes, hand_off.group_bytes, hand_off.piece_bytes, threaded);
            });
            ASSERT_TRUE(taken == expected) << "repeat " << repeat << ": " << taken.size() << " bytes taken";
            // A second thread is worth its start only when there is a group to draw ahead.
            EXPECT_EQ(threaded, hand_off.total_bytes > hand_off.group_bytes);
        }
    }
}

// A run that fails part-way drops the stream before it is used up; the
// drawer must then stop, whether it is drawing or waiting for a buffer.
TEST(KeystreamAheadTest, StopsWhenDroppedPartWay) {
    for (int repeat = 0; repeat < 500; ++repeat) {
        const int groups_taken = repeat % 4;
        RunWithinBound("a stream dropped part-way", [&] {
            KeyTable table = SeededTable();
            KeystreamAhead ahead(table, 64, 4);
            for (int piece = 0; piece < groups_taken * 2; ++piece) {
                static_cast<void>(ahead.Take(2));
            }
        });
    }
}

// A request past the end of the stream would wait for ever, and one across
// two groups would read past the buffer in hand: the debug build stops at
// either, with or without the second thread.
TEST(KeystreamAheadDeathTest, RefusesRequestsPastTheEndOrAcrossAGroup) {
#ifdef NDEBUG
    GTEST_SKIP() << "the asserts are compiled out of this build";
#else
    // The drawing thread is running when the request comes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto take = [](std::int64_t total_bytes, std::int64_t group_bytes,
                         std::initializer_list<std::size_t> counts) {
        KeyTable table = SeededTable();
        KeystreamAhead ahead(table, total_bytes, group_bytes);
        for (const std::size_t count : counts) {
            static_cast<void>(ahead.Take(count));
        }
    };
    // Past the end: of one group drawn here, of the last group drawn ahead
    // (where the taker would wait for a group that never comes), and a
    // request longer than the rest.
    EXPECT_DEATH(take(8, 8, {8, 1}), "total_bytes_");
    EXPECT_DEATH(take(16, 8, {8, 8, 1}), "total_bytes_");
    EXPECT_DEATH(take(12, 8, {8, 5}), "total_bytes_");
    // Across the end of a group, from inside it and from its start.
    EXPECT_DEATH(take(16, 8, {6, 4}), "group_bytes_");
    EXPECT_DEATH(take(24, 8, {8, 9}), "group_bytes_");
    // Up to the end of a group, and then of the stream, is allowed.
    take(16, 8, {6, 2, 8});
    take(10, 8, {8, 2});
#endif
}

}  // namespace
}  // namespace cipher
