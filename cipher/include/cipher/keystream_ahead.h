// SPDX-License-Identifier: MIT
// The transform's keystream drawn ahead on a second thread, handed over in
// groups of whole chunks.
#ifndef TALVEK_CIPHER_KEYSTREAM_AHEAD_H
#define TALVEK_CIPHER_KEYSTREAM_AHEAD_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cipher/keystream.h"

namespace cipher {

// Draws the keystream of the chunks ahead on a second thread while the
// caller reads and writes. The keystream depends only on the password and
// the position in the file, so it can be drawn before the bytes it is
// combined with have been read; drawing is the slow part of the transform,
// and this way the reads, writes and existence tests cost no time of their
// own. Two buffers of one group each take turns, one being drawn while the
// other is used, so that the threads meet once per group, not per chunk.
//
// The two threads meet only under one mutex, each waiting on a condition
// variable for a count that the other changes under that mutex, so no
// wake-up can fall between a test and a wait on any standard library.
class KeystreamAhead {
public:
    // total_bytes of keystream in all, handed over in groups of group_bytes
    // (the last one shorter). Without a second thread to be had, the
    // keystream is drawn on the caller's thread as it is asked for.
    KeystreamAhead(KeyTable& table, std::int64_t total_bytes, std::int64_t group_bytes);
    ~KeystreamAhead();
    KeystreamAhead(const KeystreamAhead&) = delete;
    KeystreamAhead& operator=(const KeystreamAhead&) = delete;

    // The next count bytes of the keystream, in file order, valid until the
    // next call. A request never reaches across two groups (the caller asks
    // in pieces that divide the group size) nor past total_bytes; the debug
    // build stops at an assert on either.
    [[nodiscard]] std::span<const std::uint8_t> Take(std::size_t count);

    // Whether a second thread draws the keystream.
    [[nodiscard]] bool DrawsAhead() const { return drawer_.joinable(); }

private:
    void DrawAll();
    [[nodiscard]] std::size_t GroupSize(std::int64_t group) const;

    KeyTable& table_;
    const std::int64_t total_bytes_;
    const std::int64_t group_bytes_;
    std::array<std::vector<std::uint8_t>, 2> buffers_;

    std::mutex mutex_;
    // Signalled when a group is drawn, for the taker.
    std::condition_variable group_drawn_;
    // Signalled when the taker gives a buffer back, or on stopping, for the drawer.
    std::condition_variable buffer_freed_;
    // Under mutex_: how many groups the drawer has finished, how many the
    // taker has finished with, and whether the drawer is to stop.
    std::int64_t groups_drawn_ = 0;
    std::int64_t groups_released_ = 0;
    bool stopping_ = false;

    // The taker's own: the group in hand and how much of it is used, and
    // how many bytes it has taken in all.
    std::span<const std::uint8_t> current_;
    std::size_t used_ = 0;
    std::int64_t groups_taken_ = 0;
    std::int64_t bytes_taken_ = 0;

    std::thread drawer_;
};

}  // namespace cipher

#endif
