// SPDX-License-Identifier: MIT
// An in-memory file system behind the dosfile::host functions, for the
// fuzz targets: the DOS-shaped services, the operations and the dispatch
// run over it unchanged, and every host call can be made to fail.
#ifndef TALVEK_TESTS_FUZZ_FAKE_HOST_H
#define TALVEK_TESTS_FUZZ_FAKE_HOST_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "private/host.h"

namespace fuzzing {

enum class NodeKind : std::uint8_t { File, Directory, Link, Fifo };

// One file system object. Open handles share it, so that a file removed or
// renamed while open can still be read and written, as on POSIX.
struct Node {
    NodeKind kind = NodeKind::File;
    std::vector<std::uint8_t> bytes;
    // Hidden, system and archive as the extended attribute keeps them.
    std::uint16_t stored_bits = 0x20;
    bool read_only = false;
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    // Where a link points, as a path from the root.
    std::string link_target;

    friend bool operator==(const Node&, const Node&) = default;
};

// What the next host calls meet: the nth call (counted from 1 after
// ResetFakeHost) answers 'failure' without doing anything; the nth transfer
// moves at most short_bytes; before the nth call the target is changed as
// another program might change it.
enum class Change : std::uint8_t { None, Remove, Rename, Truncate };

struct FaultPlan {
    int fail_at = 0;
    dosfile::HostResult failure = dosfile::HostResult::Ok();
    int short_at = 0;
    std::size_t short_bytes = 0;
    int change_at = 0;
    Change change = Change::None;
    std::string change_path;
    std::size_t truncate_to = 0;
};

// The whole file system: paths from the root, components joined by '/',
// no leading or trailing separator; the root itself is "".
using Entries = std::map<std::string, std::shared_ptr<Node>>;

// Empties the file system, closes every handle, forgets the plan and the
// call count.
void ResetFakeHost();
// Adds an entry, with directories for its parents where they are missing.
void AddEntry(const std::string& path, const Node& node);
void SetFaultPlan(const FaultPlan& plan);
void SetTimeOfDay(const dosfile::TimeOfDay& time);
[[nodiscard]] const Entries& FakeEntries();
// A deep copy of every entry, to compare before and after a run.
[[nodiscard]] std::map<std::string, Node> Snapshot();
[[nodiscard]] int HostCallCount();
// The path of the existing entry that a typed name names, as the host
// functions would find it (no call is counted), if there is one.
[[nodiscard]] std::optional<std::string> ResolvedPath(std::string_view name);
// Whether any handle is still open.
[[nodiscard]] bool HandlesOpen();

}  // namespace fuzzing

#endif
