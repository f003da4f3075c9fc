// SPDX-License-Identifier: MIT
// The record in user.DOSATTRIB that keeps a file's DOS attribute word on
// Linux, in the forms that Samba, Wine and DOS emulators write: the hex
// text "0x22" (with or without a NUL after it), and Samba's binary record
// of versions 3, 4 and 5, which also keeps the creation time that Samba
// shows to its clients.
#ifndef TALVEK_DOSFILE_POSIX_DOS_ATTRIBUTE_RECORD_H
#define TALVEK_DOSFILE_POSIX_DOS_ATTRIBUTE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace dosfile::posix {

class DosAttributeRecord {
public:
    // The record of a file that had none: the text form.
    static DosAttributeRecord Text(std::uint32_t word);
    // The record in these bytes, or nothing when they hold no form we know
    // (such a record is never written over).
    static std::optional<DosAttributeRecord> Parse(std::span<const std::uint8_t> bytes);

    // The attribute word, all 32 bits; nothing for a Samba record whose
    // valid flags say that it holds none.
    [[nodiscard]] std::optional<std::uint32_t> Word() const;
    // The same record in the same form holding this word, marked valid.
    // Only the attribute fields and the valid flags change; in Samba's
    // record every other byte, the creation time among them, is kept.
    [[nodiscard]] DosAttributeRecord WithWord(std::uint32_t word) const;
    [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    // Whether this is Samba's binary record, which Samba alone writes.
    [[nodiscard]] bool IsSambaForm() const { return form_ == Form::Samba; }

private:
    enum class Form : std::uint8_t { Text, TextWithNul, Samba };

    DosAttributeRecord(Form form, std::vector<std::uint8_t> bytes, std::size_t info_offset)
        : form_(form), bytes_(std::move(bytes)), info_offset_(info_offset) {}

    Form form_;
    std::vector<std::uint8_t> bytes_;
    // Samba's record: where the version's fields start (its valid flags).
    std::size_t info_offset_ = 0;
};

}  // namespace dosfile::posix

#endif
