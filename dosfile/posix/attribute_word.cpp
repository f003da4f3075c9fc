// SPDX-License-Identifier: MIT
// The DOS attribute word of a file: read-only in the permission bits and
// in the record that Samba, Wine and DOS emulators keep in the extended
// attribute user.DOSATTRIB, hidden, system and archive in that record, and
// the subdirectory bit from the file's type. Always read and changed
// through a descriptor of the file, never through its name.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

namespace {

constexpr const char* DosAttributeName = "user.DOSATTRIB";
// The bits that the extended attribute keeps (read-only also lives in the
// permission bits); the others come from the file's type.
constexpr std::uint16_t RecordBits = ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit;
// Windows' "no other attribute", which Samba may keep in its record.
constexpr std::uint32_t NormalBit = 0x80;
constexpr mode_t AllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// What a file's user.DOSATTRIB holds.
struct StoredRecord {
    enum class Kind : std::uint8_t {
        None,         // no record: the file carries the implied bits
        Unsupported,  // the file system keeps no user attributes
        Known,        // a record in a form we read and write
        Unknown,      // a record in another form, never written over
    };
    Kind kind = Kind::None;
    std::optional<DosAttributeRecord> record;

    // The attribute word that the record holds, if any.
    [[nodiscard]] std::optional<std::uint32_t> Word() const {
        return kind == Kind::Known ? record->Word() : std::nullopt;
    }
    // Samba keeps read-only in its own record alone, and a Samba client can
    // clear only what is kept there.
    [[nodiscard]] bool KeptBySamba() const { return kind == Kind::Known && record->IsSambaForm(); }
};

// Reads the record. A read that the system refuses is access denied: the
// attribute word is not known, so it must not be taken as "no record".
HostResult ReadStoredRecord(AttributeSite site, StoredRecord& stored) {
    // Room for every form we read (Samba's longest is 60 bytes); a longer
    // record is of a form we do not know.
    std::array<std::uint8_t, 256> buffer{};
    const ssize_t size = site.path_only ? Getxattr(site.fd, DosAttributeName, buffer.data(), buffer.size())
                                        : Fgetxattr(site.fd, DosAttributeName, buffer.data(), buffer.size());
    stored = StoredRecord{};
    if (size >= 0) {
        stored.record = DosAttributeRecord::Parse(std::span(buffer.data(), static_cast<std::size_t>(size)));
        stored.kind = stored.record ? StoredRecord::Kind::Known : StoredRecord::Kind::Unknown;
        return HostResult::Ok();
    }
    switch (errno) {
    case ENODATA:
        return HostResult::Ok();
    case ENOTSUP:
        stored.kind = StoredRecord::Kind::Unsupported;
        return HostResult::Ok();
    case ERANGE:
        stored.kind = StoredRecord::Kind::Unknown;
        return HostResult::Ok();
    default:
        return LastError(Direction::Read);
    }
}

// What a file without a stored attribute carries: archive, as DOS gives
// every file that was written; a directory nothing.
std::uint16_t ImpliedBits(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? 0 : ArchiveBit;
}

// Read-only, hidden, system and archive as the record holds them, or as a
// file without a usable record carries them.
std::uint16_t RecordedBits(const struct stat& info, const StoredRecord& stored) {
    const std::optional<std::uint32_t> word = stored.Word();
    return word ? static_cast<std::uint16_t>(*word & RecordBits) : ImpliedBits(info);
}

bool OwnerCannotWrite(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// Read-only is either mark: Linux's own (no write permission for the
// owner) or the record's, where Samba keeps it by default.
bool IsReadOnly(const struct stat& info, const StoredRecord& stored) {
    return OwnerCannotWrite(info) || (RecordedBits(info, stored) & ReadOnlyBit) != 0;
}

std::uint16_t AttributeWord(const struct stat& info, const StoredRecord& stored) {
    std::uint16_t word = RecordedBits(info, stored) & static_cast<std::uint16_t>(~ReadOnlyBit);
    if (S_ISDIR(info.st_mode)) {
        word |= SubdirectoryBit;
    }
    if (IsReadOnly(info, stored)) {
        word |= ReadOnlyBit;
    }
    return word;
}

// The record that holds these bits, in the form the file has: a file
// without one gets the text form. The record's other bits (directory,
// sparse and the like in Samba's) are kept, except "normal", which Windows
// allows only alone.
DosAttributeRecord RecordWith(const StoredRecord& stored, std::uint16_t bits) {
    if (stored.kind != StoredRecord::Kind::Known) {
        return DosAttributeRecord::Text(bits);
    }
    std::uint32_t word = (stored.Word().value_or(0) & ~std::uint32_t{RecordBits}) | bits;
    if ((word & ~NormalBit) != 0) {
        word &= ~NormalBit;
    }
    return stored.record->WithWord(word);
}

// Writes the record. 'unsupported' tells a file system that keeps no user
// attributes, which each caller answers in its own way.
HostResult WriteRecord(AttributeSite site, const DosAttributeRecord& record, bool& unsupported) {
    const std::vector<std::uint8_t>& bytes = record.Bytes();
    const int result = site.path_only ? Setxattr(site.fd, DosAttributeName, bytes.data(), bytes.size())
                                      : Fsetxattr(site.fd, DosAttributeName, bytes.data(), bytes.size());
    unsupported = result != 0 && errno == ENOTSUP;
    return result == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

HostResult ChangeMode(AttributeSite site, mode_t mode) {
    const int result = site.path_only ? Chmod(site.fd, mode) : Fchmod(site.fd, mode);
    return result == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

// Reads the record of a file and decides whether a change to this word
// writes it. A record that cannot be read or is in a form we do not know
// is never written over, and a file system without user attributes can
// change only the permission bits: such a change is refused here, before
// anything changes.
HostResult PlanAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                          StoreImplied store_implied, StoredRecord& stored, bool& store) {
    if ((attributes & VolumeLabelBit) != 0 ||
        ((attributes & SubdirectoryBit) != 0) != static_cast<bool>(S_ISDIR(info.st_mode))) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    const HostResult result = ReadStoredRecord(site, stored);
    if (!result.IsOk()) {
        return result;
    }
    const auto wanted_bits = static_cast<std::uint16_t>(attributes & RecordBits);
    store = false;
    switch (stored.kind) {
    case StoredRecord::Kind::Unknown:
        return HostResult::Refused(DosError::AccessDenied);
    case StoredRecord::Kind::Unsupported:
        return (wanted_bits & ~ReadOnlyBit) == ImpliedBits(info) ? HostResult::Ok()
                                                                 : HostResult::Refused(DosError::AccessDenied);
    case StoredRecord::Kind::None:
        store = store_implied == StoreImplied::Yes || wanted_bits != ImpliedBits(info);
        return HostResult::Ok();
    case StoredRecord::Kind::Known:
        store = !stored.Word() || RecordedBits(info, stored) != wanted_bits;
        return HostResult::Ok();
    }
    return HostResult::Ok();
}

// The permission bits that go with the word. Read-only clears every write
// bit, and giving it back gives the owner write permission; on a file that
// carries Samba's record, read-only is set in the record alone, as Samba
// sets it, so that a Samba client can clear it again.
mode_t WantedMode(const struct stat& info, const StoredRecord& stored, bool want_read_only) {
    const mode_t mode = info.st_mode & 07777;
    if (!want_read_only) {
        return mode | S_IWUSR;
    }
    return stored.KeptBySamba() ? mode : mode & ~AllWriteBits;
}

}  // namespace

HostResult ReadAttributeWord(AttributeSite site, const struct stat& info, std::uint16_t& word) {
    StoredRecord stored;
    const HostResult result = ReadStoredRecord(site, stored);
    if (result.IsOk()) {
        word = AttributeWord(info, stored);
    }
    return result;
}

HostResult RefuseReadOnly(AttributeSite site, const struct stat& info) {
    StoredRecord stored;
    const HostResult result = ReadStoredRecord(site, stored);
    if (!result.IsOk()) {
        return result;
    }
    return IsReadOnly(info, stored) ? HostResult::Refused(DosError::AccessDenied) : HostResult::Ok();
}

HostResult CheckAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                           StoreImplied store_implied) {
    StoredRecord stored;
    bool store = false;
    return PlanAttributes(site, info, attributes, store_implied, stored, store);
}

// A user who owns a file without write permission may not set its extended
// attributes, so the record is written while the owner can write, with
// write permission lent for that moment when the file stays read-only.
HostResult ApplyAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                           StoreImplied store_implied) {
    StoredRecord stored;
    bool store = false;
    HostResult result = PlanAttributes(site, info, attributes, store_implied, stored, store);
    if (!result.IsOk()) {
        return result;
    }
    const auto wanted_bits = static_cast<std::uint16_t>(attributes & RecordBits);
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted_mode = WantedMode(info, stored, (attributes & ReadOnlyBit) != 0);
    mode_t current_mode = mode;
    if (store) {
        if (OwnerCannotWrite(info)) {
            current_mode = mode | S_IWUSR;
            result = ChangeMode(site, current_mode);
            if (!result.IsOk()) {
                return result;
            }
        }
        bool unsupported = false;
        result = WriteRecord(site, RecordWith(stored, wanted_bits), unsupported);
        if (unsupported) {
            // A file system that keeps no user attributes after all: only
            // the permission bits may change then.
            result = (wanted_bits & ~ReadOnlyBit) == ImpliedBits(info) ? HostResult::Ok()
                                                                       : HostResult::Refused(DosError::AccessDenied);
        }
        if (!result.IsOk()) {
            if (current_mode != mode) {
                static_cast<void>(ChangeMode(site, mode));
            }
            return result;
        }
    }
    // Taking back lent permission can fail too; the file is then writable,
    // which the status tells.
    return wanted_mode == current_mode ? HostResult::Ok() : ChangeMode(site, wanted_mode);
}

// Without a record the file already counts as archived; a record that
// cannot be read or changed stays as it is, and nothing is said about that.
void MarkArchived(int fd) {
    struct stat info {};
    StoredRecord stored;
    const AttributeSite site{fd, false};
    if (Fstat(fd, &info) != 0 || !ReadStoredRecord(site, stored).IsOk() || !stored.Word() ||
        (*stored.Word() & ArchiveBit) != 0) {
        return;
    }
    bool unsupported = false;
    static_cast<void>(WriteRecord(site, RecordWith(stored, RecordedBits(info, stored) | ArchiveBit), unsupported));
}

}  // namespace dosfile::posix
