// SPDX-License-Identifier: MIT
// The keystream drawn ahead on a second thread: two buffers that take
// turns, handed between the threads under one mutex.
#include "cipher/keystream_ahead.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "console/interrupts.h"

namespace cipher {

namespace {

// A buffer never holds more than one group, nor more than the whole stream.
std::size_t BufferSize(std::int64_t total_bytes, std::int64_t group_bytes) {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(total_bytes, group_bytes)));
}

}  // namespace

KeystreamAhead::KeystreamAhead(KeyTable& table, std::int64_t total_bytes, std::int64_t group_bytes)
    : table_(table), total_bytes_(total_bytes), group_bytes_(std::max<std::int64_t>(1, group_bytes)) {
    // Both buffers are sized here, on the caller's thread, so that running
    // short of memory is the caller's to meet, not the drawer's.
    buffers_[0].resize(BufferSize(total_bytes_, group_bytes_));
    if (total_bytes_ <= group_bytes_) {
        // One group or none: nothing would overlap with a second thread,
        // and the first buffer alone is used.
        return;
    }
    buffers_[1].resize(BufferSize(total_bytes_, group_bytes_));
    try {
        // Interrupts go to the thread that holds them while the file changes.
        const console::ThreadsWithoutInterrupts no_interrupts;
        drawer_ = std::thread([this] { DrawAll(); });
    } catch (const std::system_error&) {
        // No second thread to be had: the keystream is drawn on this thread.
    }
}

KeystreamAhead::~KeystreamAhead() {
    if (drawer_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        buffer_freed_.notify_one();
        drawer_.join();
    }
}

std::size_t KeystreamAhead::GroupSize(std::int64_t group) const {
    return static_cast<std::size_t>(std::min(group_bytes_, total_bytes_ - group * group_bytes_));
}

std::span<const std::uint8_t> KeystreamAhead::Take(std::size_t count) {
    if (count == 0) {
        return {};
    }
    // Past the end the taker would wait for ever for a group that is never
    // drawn, and across a group it would read beyond the buffer in hand.
    assert(count <= static_cast<std::size_t>(std::max<std::int64_t>(0, total_bytes_ - bytes_taken_)));
    assert(count <= static_cast<std::size_t>(group_bytes_ - bytes_taken_ % group_bytes_));
    bytes_taken_ += static_cast<std::int64_t>(count);
    if (!drawer_.joinable()) {
        const std::span<std::uint8_t> keystream = std::span(buffers_[0]).first(count);
        DrawKeystream(table_, keystream);
        return keystream;
    }
    if (used_ == current_.size()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Every group before this one is done with: its buffer is free.
            groups_released_ = groups_taken_;
            buffer_freed_.notify_one();
            group_drawn_.wait(lock, [this] { return groups_drawn_ > groups_taken_; });
        }
        current_ = std::span(buffers_[static_cast<std::size_t>(groups_taken_ % 2)]).first(GroupSize(groups_taken_));
        ++groups_taken_;
        used_ = 0;
    }
    const std::span<const std::uint8_t> keystream = current_.subspan(used_, count);
    used_ += count;
    return keystream;
}

void KeystreamAhead::DrawAll() {
    for (std::int64_t group = 0; group * group_bytes_ < total_bytes_; ++group) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Group n goes where group n - 2 was, once the taker is done with it.
            buffer_freed_.wait(lock, [this, group] { return stopping_ || group < groups_released_ + 2; });
            if (stopping_) {
                return;
            }
        }
        const std::span<std::uint8_t> buffer =
            std::span(buffers_[static_cast<std::size_t>(group % 2)]).first(GroupSize(group));
        DrawKeystream(table_, buffer);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            groups_drawn_ = group + 1;
        }
        group_drawn_.notify_one();
    }
}

}  // namespace cipher
