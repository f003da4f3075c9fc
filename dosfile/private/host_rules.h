// Rules that every host layer applies the same way, whatever the system:
// which entries a find-first mask admits, and the table of handles given out.
#ifndef TALVEK_DOSFILE_PRIVATE_HOST_RULES_H
#define TALVEK_DOSFILE_PRIVATE_HOST_RULES_H

#include <cstdint>
#include <map>

#include "dosfile/name_services.h"
#include "host.h"

namespace dosfile {

// Whether a find-first with this mask finds an entry with this word:
// hidden, system and directory entries only when the mask names them.
[[nodiscard]] constexpr bool MaskAdmits(std::uint16_t mask, std::uint16_t word) {
    constexpr std::uint16_t SearchBits = HiddenBit | SystemBit | SubdirectoryBit;
    return (word & SearchBits & static_cast<std::uint16_t>(~mask)) == 0;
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
