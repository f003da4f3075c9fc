// SPDX-License-Identifier: MIT
// The DOS attribute word of a file, from the one store that keeps it:
// the file system's own attributes where it keeps them (FAT, NTFS), else
// read-only in the permission bits and in the record that Samba, Wine and
// DOS emulators keep in the extended attribute user.DOSATTRIB, with hidden,
// system and archive in that record; the subdirectory bit from the file's
// type. Always read and changed through a descriptor of the file that was
// checked, never through its name.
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
constexpr std::uint16_t RecordBits = ChangeableBits;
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
HostResult ReadStoredRecord(int fd, StoredRecord& stored) {
    // Room for every form we read (Samba's longest is 60 bytes); a longer
    // record is of a form we do not know.
    std::array<std::uint8_t, 256> buffer{};
    const ssize_t size = Fgetxattr(fd, DosAttributeName, buffer.data(), buffer.size());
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
HostResult WriteRecord(int fd, const DosAttributeRecord& record, bool& unsupported) {
    const std::vector<std::uint8_t>& bytes = record.Bytes();
    const int result = Fsetxattr(fd, DosAttributeName, bytes.data(), bytes.size());
    unsupported = result != 0 && errno == ENOTSUP;
    return result == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

// Sets the permission bits and reads back the owner's write bit, which
// read-only is: a file system that takes a mode without keeping it (FAT
// drivers drop a mode they cannot express) has not made the change.
HostResult ChangeMode(int fd, mode_t mode) {
    if (Fchmod(fd, mode) != 0) {
        return LastError(Direction::Write);
    }
    struct stat info {};
    if (Fstat(fd, &info) != 0) {
        return LastError(Direction::Read);
    }
    return (info.st_mode & S_IWUSR) == (mode & S_IWUSR) ? HostResult::Ok()
                                                        : HostResult::Refused(DosError::AccessDenied);
}

// A descriptor of the file whose word is read or changed: the caller's, or
// one opened for reading from the lookup's entry, never through a link,
// and closed again. Another file found under the entry is the file gone.
class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() {
        if (owned_) {
            static_cast<void>(ClosePath(fd_));
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] HostResult Open(AttributeSite site) {
        if (site.site == nullptr) {
            fd_ = site.fd;
            return HostResult::Ok();
        }
        fd_ = OpenToInspect(site.site->FolderFd(), site.site->entry.c_str());
        if (fd_ < 0) {
            return errno == ELOOP ? HostResult::Refused(DosError::FileNotFound) : LastError(Direction::Read);
        }
        owned_ = true;
        struct stat info {};
        if (Fstat(fd_, &info) != 0) {
            return LastError(Direction::Read);
        }
        return FileIdentity::Of(info) == FileIdentity::Of(site.site->info)
                   ? HostResult::Ok()
                   : HostResult::Refused(DosError::FileNotFound);
    }
    [[nodiscard]] int Get() const { return fd_; }

private:
    int fd_ = -1;
    bool owned_ = false;
};

// Where a file's attributes live. The one rule: the file system's own
// attributes where it answers for them, whatever it is called; else the
// record and the permission bits.
struct Store {
    OwnAttributes own;
    StoredRecord stored;

    [[nodiscard]] bool IsOwn() const { return own.kind != OwnAttributes::Kind::None; }
};

HostResult ReadStore(int fd, Store& store) {
    store = Store{};
    const HostResult result = ReadOwnAttributes(fd, store.own);
    return !result.IsOk() || store.IsOwn() ? result : ReadStoredRecord(fd, store.stored);
}

// Opens the site and reads its store.
HostResult OpenStore(AttributeSite site, Descriptor& descriptor, Store& store) {
    const HostResult opened = descriptor.Open(site);
    return opened.IsOk() ? ReadStore(descriptor.Get(), store) : opened;
}

std::uint16_t WordOf(const struct stat& info, const Store& store) {
    if (!store.IsOwn()) {
        return AttributeWord(info, store.stored);
    }
    const auto bits = static_cast<std::uint16_t>(store.own.word & ChangeableBits);
    return S_ISDIR(info.st_mode) ? static_cast<std::uint16_t>(bits | SubdirectoryBit) : bits;
}

// Refuses a word that no file can carry (the volume label, or a
// subdirectory bit that is not the entry's kind), else opens the site and
// reads its store for a change.
HostResult OpenForChange(AttributeSite site, const struct stat& info, std::uint16_t attributes, Descriptor& descriptor,
                         Store& store) {
    if ((attributes & VolumeLabelBit) != 0 ||
        ((attributes & SubdirectoryBit) != 0) != static_cast<bool>(S_ISDIR(info.st_mode))) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    return OpenStore(site, descriptor, store);
}

// Decides whether a change to this word writes the record. A record that
// cannot be read or is in a form we do not know is never written over, and
// a file system without user attributes can change only the permission
// bits: such a change is refused here, before anything changes.
HostResult PlanRecord(const struct stat& info, std::uint16_t attributes, StoreImplied store_implied,
                      const StoredRecord& stored, bool& store) {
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

// A user who owns a file without write permission may not set its extended
// attributes, so the record is written while the owner can write, with
// write permission lent for that moment when the file stays read-only.
HostResult ApplyRecord(int fd, const struct stat& info, std::uint16_t attributes, const StoredRecord& stored,
                       bool store) {
    const auto wanted_bits = static_cast<std::uint16_t>(attributes & RecordBits);
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted_mode = WantedMode(info, stored, (attributes & ReadOnlyBit) != 0);
    mode_t current_mode = mode;
    HostResult result = HostResult::Ok();
    if (store) {
        if (OwnerCannotWrite(info)) {
            current_mode = mode | S_IWUSR;
            result = ChangeMode(fd, current_mode);
            if (!result.IsOk()) {
                return result;
            }
        }
        bool unsupported = false;
        result = WriteRecord(fd, RecordWith(stored, wanted_bits), unsupported);
        if (unsupported) {
            // A file system that keeps no user attributes after all: only
            // the permission bits may change then.
            result = (wanted_bits & ~ReadOnlyBit) == ImpliedBits(info) ? HostResult::Ok()
                                                                       : HostResult::Refused(DosError::AccessDenied);
        }
        if (!result.IsOk()) {
            if (current_mode != mode) {
                static_cast<void>(ChangeMode(fd, mode));
            }
            return result;
        }
    }
    // Taking back lent permission can fail too; the file is then writable,
    // which the status tells.
    return wanted_mode == current_mode ? HostResult::Ok() : ChangeMode(fd, wanted_mode);
}

}  // namespace

HostResult ReadAttributeWord(AttributeSite site, const struct stat& info, std::uint16_t& word) {
    Descriptor descriptor;
    Store store;
    const HostResult result = OpenStore(site, descriptor, store);
    if (result.IsOk()) {
        word = WordOf(info, store);
    }
    return result;
}

HostResult RefuseReadOnly(AttributeSite site, const struct stat& info) {
    std::uint16_t word = 0;
    const HostResult result = ReadAttributeWord(site, info, word);
    if (!result.IsOk()) {
        return result;
    }
    return (word & ReadOnlyBit) != 0 ? HostResult::Refused(DosError::AccessDenied) : HostResult::Ok();
}

HostResult KeptAttributeBits(AttributeSite site, std::uint16_t& bits) {
    Descriptor descriptor;
    Store store;
    const HostResult result = OpenStore(site, descriptor, store);
    if (result.IsOk()) {
        const bool keeps_none = !store.IsOwn() && store.stored.kind == StoredRecord::Kind::Unsupported;
        bits = keeps_none ? ReadOnlyBit : ChangeableBits;
    }
    return result;
}

HostResult CheckAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                           StoreImplied store_implied) {
    Descriptor descriptor;
    Store store;
    const HostResult result = OpenForChange(site, info, attributes, descriptor, store);
    bool write = false;
    return !result.IsOk() || store.IsOwn() ? result : PlanRecord(info, attributes, store_implied, store.stored, write);
}

HostResult ApplyAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                           StoreImplied store_implied) {
    Descriptor descriptor;
    Store store;
    HostResult result = OpenForChange(site, info, attributes, descriptor, store);
    if (!result.IsOk()) {
        return result;
    }
    if (store.IsOwn()) {
        return WriteOwnAttributes(descriptor.Get(), store.own, attributes);
    }
    bool write = false;
    result = PlanRecord(info, attributes, store_implied, store.stored, write);
    return result.IsOk() ? ApplyRecord(descriptor.Get(), info, attributes, store.stored, write) : result;
}

// Without a record the file already counts as archived; FAT and NTFS mark
// a written file themselves. A word that cannot be read or changed stays
// as it is, and nothing is said about that.
void MarkArchived(int fd) {
    struct stat info {};
    Store store;
    if (Fstat(fd, &info) != 0 || !ReadStore(fd, store).IsOk()) {
        return;
    }
    if (store.IsOwn()) {
        if ((store.own.word & ArchiveBit) == 0) {
            static_cast<void>(
                WriteOwnAttributes(fd, store.own, static_cast<std::uint16_t>(store.own.word | ArchiveBit)));
        }
        return;
    }
    const StoredRecord& stored = store.stored;
    if (!stored.Word() || (*stored.Word() & ArchiveBit) != 0) {
        return;
    }
    bool unsupported = false;
    static_cast<void>(WriteRecord(fd, RecordWith(stored, RecordedBits(info, stored) | ArchiveBit), unsupported));
}

}  // namespace dosfile::posix
