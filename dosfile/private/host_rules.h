// SPDX-License-Identifier: MIT
// Rules that every host layer applies the same way, whatever the system:
// how a typed name splits into components, how a component matches an
// entry and a wildcard pattern, which entries a find-first mask admits,
// the table of handles given out, and the note that a call changed a file.
#ifndef TALVEK_DOSFILE_PRIVATE_HOST_RULES_H
#define TALVEK_DOSFILE_PRIVATE_HOST_RULES_H

#include <cstdint>
#include <map>
#include <string_view>

#include "console/ascii_case.h"
#include "dosfile/file_changes.h"
#include "dosfile/name_services.h"
#include "host.h"

namespace dosfile {

// ---------------------------------------------------------------------------
// Names

// Both slashes separate the components of a typed name.
[[nodiscard]] constexpr bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether a name starts with a drive letter ("c:").
[[nodiscard]] constexpr bool NamesDrive(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' && console::IsAsciiLetter(name[0]);
}

// Names match without regard to the case of a..z; other characters must
// be the same.
[[nodiscard]] constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (console::LowerAscii(a[index]) != console::LowerAscii(b[index])) {
            return false;
        }
    }
    return true;
}

// One component of a typed name: the run of characters after any
// separators from a start, where it ends, and whether it is the last one
// (nothing but it follows; it is empty when the name ends in a separator).
struct NameComponent {
    std::string_view text;
    std::size_t end = 0;
    bool last = false;
};

[[nodiscard]] constexpr NameComponent ComponentAt(std::string_view name, std::size_t start) {
    while (start < name.size() && IsSeparator(name[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) {
        ++end;
    }
    return NameComponent{name.substr(start, end - start), end, end == name.size()};
}

[[nodiscard]] constexpr bool HasWildcards(std::string_view component) {
    return component.find_first_of("*?") != std::string_view::npos;
}

// DOS wildcards in a long name: '?' is one character, '*' any run of them.
// Letters match in either case.
[[nodiscard]] constexpr bool GlobMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || console::LowerAscii(pattern[p]) == console::LowerAscii(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// A trailing ".*" also matches a name without an extension, so that "*.*"
// matches every name as it does on DOS.
[[nodiscard]] constexpr bool WildcardMatch(std::string_view pattern, std::string_view name) {
    return GlobMatch(pattern, name) ||
           (pattern.size() >= 2 && pattern.ends_with(".*") && GlobMatch(pattern.substr(0, pattern.size() - 2), name));
}

// ---------------------------------------------------------------------------
// Entries and handles

// Whether a find-first with this mask finds an entry with this word:
// hidden, system and directory entries only when the mask names them.
[[nodiscard]] constexpr bool MaskAdmits(std::uint16_t mask, std::uint16_t word) {
    constexpr std::uint16_t SearchBits = HiddenBit | SystemBit | SubdirectoryBit;
    return (word & SearchBits & static_cast<std::uint16_t>(~mask)) == 0;
}

// The result of a call that changes a file when it succeeds.
[[nodiscard]] inline HostResult NoteChange(HostResult result) {
    if (result.IsOk()) {
        NoteFileChanged();
    }
    return result;
}

// The handles a host layer gave out, with what it keeps for each. Only
// these are used, so that a stale or invented handle can never reach the
// terminal or another open file.
template <typename Entry>
class HandleTable {
public:
    [[nodiscard]] Entry* Find(FileHandle handle) {
        const auto found = entries_.find(handle);
        return found == entries_.end() ? nullptr : &found->second;
    }
    void Add(FileHandle handle, Entry entry) { entries_[handle] = entry; }
    void Remove(FileHandle handle) { entries_.erase(handle); }
    // In the order of the handles.
    [[nodiscard]] const std::map<FileHandle, Entry>& Entries() const { return entries_; }

private:
    std::map<FileHandle, Entry> entries_;
};

}  // namespace dosfile

#endif
