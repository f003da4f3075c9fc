// SPDX-License-Identifier: MIT
// The DOS file services on a POSIX system: names resolved as DOS resolves
// them, the DOS attribute word kept in the permission bits and an extended
// attribute, handles, and the packed date and time words in local time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dosfile/name_services.h"
#include "posix/dos_attribute_record.h"
#include "posix/errno_table.h"
#include "posix/system_calls.h"
#include "private/host.h"
#include "private/host_rules.h"

namespace dosfile::host {

namespace {

using posix::Direction;
using posix::FromErrno;
using posix::Missing;

constexpr const char* DosAttributeName = "user.DOSATTRIB";
// The bits that the extended attribute keeps (read-only also lives in the
// permission bits); the others come from the file's type.
constexpr std::uint16_t RecordBits = ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit;
// Windows' "no other attribute", which Samba may keep in its record.
constexpr std::uint32_t NormalBit = 0x80;
constexpr mode_t AllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

HostResult LastError(Direction direction, Missing missing = Missing::File) {
    return FromErrno(errno, direction, missing);
}

// ---------------------------------------------------------------------------
// Names

std::string Join(const std::string& directory, std::string_view component) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += component;
    return path;
}

// Visits every entry of a directory but "." and ".."; the visitor returns
// true to stop early.
HostResult ScanDirectory(const std::string& directory, const std::function<bool(const char*)>& visit) {
    DIR* stream = posix::Opendir(directory.empty() ? "." : directory.c_str());
    if (stream == nullptr) {
        return LastError(Direction::Read, Missing::Path);
    }
    HostResult result = HostResult::Ok();
    for (;;) {
        errno = 0;
        const struct dirent* entry = posix::Readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                result = LastError(Direction::Read);
            }
            break;
        }
        const std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") {
            continue;
        }
        if (visit(entry->d_name)) {
            break;
        }
    }
    // Nothing was changed through the stream, so a failed close loses nothing.
    static_cast<void>(posix::Closedir(stream));
    return result;
}

// Finds one entry of a directory: the name exactly as typed, else the one
// entry that matches it ignoring the case of a..z; several such entries
// count as none. 'info' is the entry's own lstat (a link is not followed).
HostResult LookupEntry(const std::string& directory, std::string_view component, Missing missing, std::string& path,
                       struct stat& info) {
    std::string candidate = Join(directory, component);
    if (posix::Lstat(candidate.c_str(), &info) == 0) {
        path = std::move(candidate);
        return HostResult::Ok();
    }
    if (errno != ENOENT) {
        return LastError(Direction::Read, missing);
    }
    std::string match;
    int matches = 0;
    const HostResult scanned = ScanDirectory(directory, [&](const char* entry_name) {
        if (EqualIgnoringCase(entry_name, component)) {
            match = entry_name;
            ++matches;
        }
        return matches > 1;
    });
    if (!scanned.IsOk()) {
        return scanned;
    }
    if (matches != 1) {
        return HostResult::Refused(missing == Missing::File ? DosError::FileNotFound : DosError::PathNotFound);
    }
    candidate = Join(directory, match);
    if (posix::Lstat(candidate.c_str(), &info) != 0) {
        return LastError(Direction::Read, missing);
    }
    path = std::move(candidate);
    return HostResult::Ok();
}

// Walks the directories of a name one component at a time, so that a
// missing directory answers path not found (3) where Linux would answer
// ENOENT for it as for a missing file. Gives the resolved directory and the
// last component as typed.
HostResult ResolveDirectory(std::string_view name, std::string& directory, std::string& last) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    // A drive letter means nothing here; DOS answers an unknown drive so.
    if (NamesDrive(name)) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    // The usual case first: every directory exists as typed, which one
    // stat of the directory part tells. Only a failure needs the walk that
    // tells a missing directory from a missing file and matches case.
    const std::size_t last_separator = name.find_last_of("/\\");
    if (last_separator == std::string_view::npos) {
        directory.clear();
        last = std::string(name);
        return HostResult::Ok();
    }
    if (last_separator + 1 < name.size()) {
        std::string typed_directory(name.substr(0, last_separator + 1));
        std::replace(typed_directory.begin(), typed_directory.end(), '\\', '/');
        struct stat info {};
        if (posix::Stat(typed_directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            directory = std::move(typed_directory);
            last = std::string(name.substr(last_separator + 1));
            return HostResult::Ok();
        }
    }
    directory = IsSeparator(name.front()) ? "/" : "";
    for (std::size_t start = 0;;) {
        const NameComponent component = ComponentAt(name, start);
        if (component.last) {
            last = std::string(component.text);
            // A name that ends in a separator names no file.
            return last.empty() ? HostResult::Refused(DosError::PathNotFound) : HostResult::Ok();
        }
        std::string path;
        struct stat info {};
        const HostResult found = LookupEntry(directory, component.text, Missing::Path, path, info);
        if (!found.IsOk()) {
            return found;
        }
        // Links among the directories are followed as the system follows them.
        if (S_ISLNK(info.st_mode) && posix::Stat(path.c_str(), &info) != 0) {
            return LastError(Direction::Read, Missing::Path);
        }
        if (!S_ISDIR(info.st_mode)) {
            return HostResult::Refused(DosError::PathNotFound);
        }
        directory = std::move(path);
        start = component.end;
    }
}

// Only regular files and directories are DOS files. A link as the last
// component is refused too, so that no service acts on another file than
// the one named.
HostResult RefuseSpecial(const struct stat& info) {
    return (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) ? HostResult::Ok()
                                                            : HostResult::Refused(DosError::AccessDenied);
}

// Resolves the directories of a name and looks up its last component.
// When no entry has that name, 'missing' is set and 'path' is where a new
// file of that name, as typed, would go.
HostResult LookupName(std::string_view name, std::string& path, struct stat& info, bool& missing) {
    std::string directory;
    std::string last;
    missing = false;
    HostResult result = ResolveDirectory(name, directory, last);
    if (result.IsOk()) {
        result = LookupEntry(directory, last, Missing::File, path, info);
    }
    if (result == HostResult::Refused(DosError::FileNotFound) && !last.empty()) {
        missing = true;
        path = Join(directory, last);
        return HostResult::Ok();
    }
    return result;
}

// Resolves a name to an existing regular file or directory.
HostResult ResolveTarget(std::string_view name, std::string& path, struct stat& info) {
    bool missing = false;
    const HostResult result = LookupName(name, path, info, missing);
    if (!result.IsOk()) {
        return result;
    }
    return missing ? HostResult::Refused(DosError::FileNotFound) : RefuseSpecial(info);
}

// ---------------------------------------------------------------------------
// The attribute word

// Where the extended attribute lives: a path (the link itself is never
// followed) or an open descriptor.
struct AttributeSite {
    const char* path = nullptr;
    int fd = -1;
};

// What a file's user.DOSATTRIB holds.
struct StoredRecord {
    enum class Kind : std::uint8_t {
        None,         // no record: the file carries the implied bits
        Unsupported,  // the file system keeps no user attributes
        Known,        // a record in a form we read and write
        Unknown,      // a record in another form, never written over
    };
    Kind kind = Kind::None;
    std::optional<posix::DosAttributeRecord> record;

    // The attribute word that the record holds, if any.
    [[nodiscard]] std::optional<std::uint32_t> Word() const {
        return kind == Kind::Known ? record->Word() : std::nullopt;
    }
};

// Reads the record. A read that the system refuses is access denied: the
// attribute word is not known, so it must not be taken as "no record".
HostResult ReadStoredRecord(const AttributeSite& site, StoredRecord& stored) {
    // Room for every form we read (Samba's longest is 60 bytes); a longer
    // record is of a form we do not know.
    std::array<std::uint8_t, 256> buffer{};
    const ssize_t size = site.path != nullptr
                             ? posix::Getxattr(site.path, DosAttributeName, buffer.data(), buffer.size())
                             : posix::Fgetxattr(site.fd, DosAttributeName, buffer.data(), buffer.size());
    stored = StoredRecord{};
    if (size >= 0) {
        stored.record = posix::DosAttributeRecord::Parse(std::span(buffer.data(), static_cast<std::size_t>(size)));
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
posix::DosAttributeRecord RecordWith(const StoredRecord& stored, std::uint16_t bits) {
    if (stored.kind != StoredRecord::Kind::Known) {
        return posix::DosAttributeRecord::Text(bits);
    }
    std::uint32_t word = (stored.Word().value_or(0) & ~std::uint32_t{RecordBits}) | bits;
    if ((word & ~NormalBit) != 0) {
        word &= ~NormalBit;
    }
    return stored.record->WithWord(word);
}

// Writes the record. 'unsupported' tells a file system that keeps no user
// attributes, which each caller answers in its own way.
HostResult WriteRecord(const AttributeSite& site, const posix::DosAttributeRecord& record, bool& unsupported) {
    const std::vector<std::uint8_t>& bytes = record.Bytes();
    const int result = site.path != nullptr ? posix::Setxattr(site.path, DosAttributeName, bytes.data(), bytes.size())
                                            : posix::Fsetxattr(site.fd, DosAttributeName, bytes.data(), bytes.size());
    unsupported = result != 0 && errno == ENOTSUP;
    return result == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

HostResult ChangeMode(const std::string& path, mode_t mode) {
    return posix::Chmod(path.c_str(), mode) == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

// Whether a change stores the record on a file that has none when the
// word asked for is the one that absence already implies: the attribute
// service does, so that Samba, which reads absence as "no bits", sees the
// word too; a file just created does not.
enum class StoreImplied : std::uint8_t { No, Yes };

// Reads the record of a file and decides whether a change to this word
// writes it. A record that cannot be read or is in a form we do not know
// is never written over, and a file system without user attributes can
// change only the permission bits: such a change is refused here, before
// anything changes.
HostResult PlanAttributes(const std::string& path, const struct stat& info, std::uint16_t attributes,
                          StoreImplied store_implied, StoredRecord& stored, bool& store) {
    if ((attributes & VolumeLabelBit) != 0 ||
        ((attributes & SubdirectoryBit) != 0) != static_cast<bool>(S_ISDIR(info.st_mode))) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    const HostResult result = ReadStoredRecord(AttributeSite{path.c_str(), -1}, stored);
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

// Gives an existing file or directory the attribute word: the record holds
// read-only, hidden, system and archive, and read-only also clears the
// write bits (giving it back gives the owner write permission). A user who
// owns a file without write permission may not set its extended
// attributes, so the record is written while the owner can write, with
// write permission lent for that moment when the file stays read-only.
HostResult ApplyAttributes(const std::string& path, const struct stat& info, std::uint16_t attributes,
                           StoreImplied store_implied) {
    StoredRecord stored;
    bool store = false;
    HostResult result = PlanAttributes(path, info, attributes, store_implied, stored, store);
    if (!result.IsOk()) {
        return result;
    }
    const AttributeSite site{path.c_str(), -1};
    const auto wanted_bits = static_cast<std::uint16_t>(attributes & RecordBits);
    const bool want_read_only = (attributes & ReadOnlyBit) != 0;
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted_mode = want_read_only ? mode & ~AllWriteBits : mode | S_IWUSR;
    mode_t current_mode = mode;
    if (store) {
        if (OwnerCannotWrite(info)) {
            current_mode = mode | S_IWUSR;
            result = ChangeMode(path, current_mode);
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
                static_cast<void>(ChangeMode(path, mode));
            }
            return result;
        }
    }
    // Taking back lent permission can fail too; the file is then writable,
    // which the status tells.
    return wanted_mode == current_mode ? HostResult::Ok() : ChangeMode(path, wanted_mode);
}

// ---------------------------------------------------------------------------
// Handles

struct OpenFile {
    // Set by a create or a write: the file gets its archive bit on close.
    bool written = false;
};

HandleTable<OpenFile>& OpenFiles() {
    static HandleTable<OpenFile> files;
    return files;
}

OpenFile* FindOpen(FileHandle handle) {
    return OpenFiles().Find(handle);
}

void CloseQuietly(int fd) {
    static_cast<void>(posix::Close(fd));
}

// Opens a resolved path. The open never follows a link and does not wait
// on a FIFO that appeared since the name was looked at; whatever it opened
// must be a regular file, else it is closed again unread.
HostResult OpenChecked(const std::string& path, int flags, mode_t mode, bool written, FileHandle& handle) {
    const int fd = posix::Open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const Direction direction = (flags & (O_CREAT | O_TRUNC)) != 0 ? Direction::Write : Direction::Read;
        return errno == ELOOP ? HostResult::Refused(DosError::AccessDenied) : LastError(direction);
    }
    struct stat info {};
    if (posix::Fstat(fd, &info) != 0) {
        const HostResult failed = LastError(Direction::Read);
        CloseQuietly(fd);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        CloseQuietly(fd);
        return HostResult::Refused(DosError::AccessDenied);
    }
    const int status_flags = posix::Fcntl(fd, F_GETFL);
    if (status_flags < 0 || posix::Fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        const HostResult failed = LastError(Direction::Read);
        CloseQuietly(fd);
        return failed;
    }
    OpenFiles().Add(fd, OpenFile{written});
    handle = fd;
    return HostResult::Ok();
}

// Refuses a read-only file, by either mark, as DOS refuses to write or
// delete one (the permission bits would not stop root). A record that
// cannot be read leaves that unknown, and the refusal of the read answers.
HostResult RefuseReadOnly(const std::string& path, const struct stat& info) {
    StoredRecord stored;
    const HostResult result = ReadStoredRecord(AttributeSite{path.c_str(), -1}, stored);
    if (!result.IsOk()) {
        return result;
    }
    return IsReadOnly(info, stored) ? HostResult::Refused(DosError::AccessDenied) : HostResult::Ok();
}

// Refuses what DOS would not open for the access asked: anything but a
// regular file, and a read-only file for writing (the permission bits
// would not stop root).
HostResult CheckOpenable(const std::string& path, const struct stat& info, bool for_writing) {
    if (!S_ISREG(info.st_mode)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    return for_writing ? RefuseReadOnly(path, info) : HostResult::Ok();
}

// Looks a name up for an open that writes: an existing entry must be a
// regular file that is not read-only; a missing one may be created.
HostResult LookupForWriting(std::string_view name, std::string& path, struct stat& info, bool& missing) {
    const HostResult result = LookupName(name, path, info, missing);
    return result.IsOk() && !missing ? CheckOpenable(path, info, true) : result;
}

// The archive bit that DOS gives a file whose content was written, set in
// the record the file has. Without a record the file already counts as
// archived; a record that cannot be read or changed stays as it is, and
// nothing is said about that.
void MarkArchived(int fd) {
    struct stat info {};
    StoredRecord stored;
    const AttributeSite site{nullptr, fd};
    if (posix::Fstat(fd, &info) != 0 || !ReadStoredRecord(site, stored).IsOk() || !stored.Word() ||
        (*stored.Word() & ArchiveBit) != 0) {
        return;
    }
    bool unsupported = false;
    static_cast<void>(WriteRecord(site, RecordWith(stored, RecordedBits(info, stored) | ArchiveBit), unsupported));
}

// ---------------------------------------------------------------------------
// Dates and times

constexpr std::uint16_t PackDateWord(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

constexpr std::uint16_t PackTimeWord(int hours, int minutes, int seconds) {
    return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The local time of a moment as DOS words; moments before 1980 or after
// 2107 read as the nearest time that the words can hold.
void PackLocalTime(std::time_t moment, std::uint16_t& date_word, std::uint16_t& time_word) {
    struct tm local {};
    const bool known = localtime_r(&moment, &local) != nullptr;
    const int year = known ? local.tm_year + 1900 : (moment < 0 ? 1980 : 2108);
    if (!known || year < 1980) {
        date_word = PackDateWord(1980, 1, 1);
        time_word = 0;
    } else if (year > 2107) {
        date_word = PackDateWord(2107, 12, 31);
        time_word = PackTimeWord(23, 59, 58);
    } else {
        date_word = PackDateWord(year, local.tm_mon + 1, local.tm_mday);
        time_word = PackTimeWord(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    }
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The moment that DOS words name in local time. DOS keeps whatever words
// it is given; fields that no calendar has (month 0, day 0, hour 24 ...)
// become the nearest valid value, so words 0 and 0 give 1 January 1980.
std::time_t UnpackLocalTime(std::uint16_t date_word, std::uint16_t time_word) {
    const int year = 1980 + (date_word >> 9);
    const int month = std::clamp((date_word >> 5) & 0x0F, 1, 12);
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = std::clamp(date_word & 0x1F, 1, DaysInMonth(year, month));
    local.tm_hour = std::min(time_word >> 11, 23);
    local.tm_min = std::min((time_word >> 5) & 0x3F, 59);
    local.tm_sec = std::min((time_word & 0x1F) * 2, 58);
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// What the last get of a file read, so that a set of the same words puts
// back that exact time: DOS words hold two-second steps, files nanoseconds.
struct RememberedTime {
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    struct timespec modified {};
};

using FileIdentity = std::pair<dev_t, ino_t>;

std::map<FileIdentity, RememberedTime>& RememberedTimes() {
    static std::map<FileIdentity, RememberedTime> times;
    return times;
}

}  // namespace

// ---------------------------------------------------------------------------
// Name services

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes) {
    std::string path;
    struct stat info {};
    HostResult result = ResolveTarget(name, path, info);
    if (!result.IsOk()) {
        return result;
    }
    StoredRecord stored;
    result = ReadStoredRecord(AttributeSite{path.c_str(), -1}, stored);
    if (result.IsOk()) {
        attributes = AttributeWord(info, stored);
    }
    return result;
}

HostResult SetAttributes(std::string_view name, std::uint16_t attributes) {
    std::string path;
    struct stat info {};
    const HostResult result = ResolveTarget(name, path, info);
    return result.IsOk() ? NoteChange(ApplyAttributes(path, info, attributes, StoreImplied::Yes)) : result;
}

HostResult Delete(std::string_view name) {
    std::string path;
    struct stat info {};
    HostResult result = ResolveTarget(name, path, info);
    if (!result.IsOk()) {
        return result;
    }
    // DOS deletes no directory and no read-only file.
    if (S_ISDIR(info.st_mode)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    result = RefuseReadOnly(path, info);
    if (!result.IsOk()) {
        return result;
    }
    return NoteChange(posix::Unlink(path.c_str()) == 0 ? HostResult::Ok() : LastError(Direction::Write));
}

HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    std::string directory;
    std::string last;
    HostResult result = ResolveDirectory(name, directory, last);
    if (!result.IsOk()) {
        return result;
    }
    const auto entry_admitted = [&](const std::string& path, const struct stat& info, bool& admitted) {
        // A mask that names hidden, system and directories admits every
        // entry, so the stored bits need not be read (the existence test
        // before every chunk is on the transform's hot path).
        if (MaskAdmits(mask, HiddenBit | SystemBit | SubdirectoryBit)) {
            admitted = true;
            return HostResult::Ok();
        }
        StoredRecord stored;
        const HostResult read = ReadStoredRecord(AttributeSite{path.c_str(), -1}, stored);
        admitted = read.IsOk() && MaskAdmits(mask, AttributeWord(info, stored));
        return read;
    };
    bool found = false;
    if (!HasWildcards(last)) {
        std::string path;
        struct stat info {};
        result = LookupEntry(directory, last, Missing::File, path, info);
        if (result == HostResult::Refused(DosError::FileNotFound)) {
            return HostResult::Refused(DosError::NoMoreFiles);
        }
        if (result.IsOk()) {
            result = RefuseSpecial(info);
        }
        if (result.IsOk()) {
            result = entry_admitted(path, info, found);
        }
    } else {
        HostResult entry_result = HostResult::Ok();
        result = ScanDirectory(directory, [&](const char* entry_name) {
            if (!WildcardMatch(last, entry_name)) {
                return false;
            }
            const std::string path = Join(directory, entry_name);
            struct stat info {};
            // Entries that vanish meanwhile, links and devices are not DOS files.
            if (posix::Lstat(path.c_str(), &info) != 0 || !RefuseSpecial(info).IsOk()) {
                return false;
            }
            entry_result = entry_admitted(path, info, found);
            return found || !entry_result.IsOk();
        });
        if (result.IsOk()) {
            result = entry_result;
        }
    }
    if (!result.IsOk()) {
        return result;
    }
    return found ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
}

// ---------------------------------------------------------------------------
// Handle services

HostResult Open(std::string_view name, std::uint8_t access_mode, FileHandle& handle) {
    int flags = 0;
    switch (access_mode & 0x07) {
    case 0:
        flags = O_RDONLY;
        break;
    case 1:
        flags = O_WRONLY;
        break;
    case 2:
        flags = O_RDWR;
        break;
    default:
        return HostResult::Refused(DosError::InvalidAccessCode);
    }
    std::string path;
    struct stat info {};
    HostResult result = ResolveTarget(name, path, info);
    if (result.IsOk()) {
        result = CheckOpenable(path, info, flags != O_RDONLY);
    }
    return result.IsOk() ? OpenChecked(path, flags, 0, false, handle) : result;
}

namespace {

// A new or emptied file counts as written: archive is among its bits.
std::uint16_t CreatedAttributes(std::uint16_t attributes) {
    return static_cast<std::uint16_t>((attributes & RecordBits) | ArchiveBit);
}

}  // namespace

HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle) {
    std::string path;
    struct stat info {};
    bool missing = false;
    HostResult result = LookupForWriting(name, path, info, missing);
    // An existing file gets its attributes after it is emptied: one whose
    // record cannot take them is refused before that.
    if (result.IsOk() && !missing) {
        StoredRecord stored;
        bool store = false;
        result = PlanAttributes(path, info, CreatedAttributes(attributes), StoreImplied::No, stored, store);
    }
    FileHandle fd = -1;
    if (result.IsOk()) {
        result = OpenChecked(path, O_RDWR | (missing ? O_CREAT | O_EXCL : O_TRUNC), 0666, true, fd);
    }
    if (!NoteChange(result).IsOk()) {
        return result;
    }
    if (posix::Lstat(path.c_str(), &info) == 0) {
        result = ApplyAttributes(path, info, CreatedAttributes(attributes), StoreImplied::No);
    } else {
        result = LastError(Direction::Read);
    }
    if (!result.IsOk()) {
        OpenFiles().Remove(fd);
        CloseQuietly(fd);
        return result;
    }
    handle = fd;
    return HostResult::Ok();
}

HostResult CreateNew(std::string_view name, FileHandle& handle) {
    std::string path;
    struct stat info {};
    bool missing = false;
    const HostResult result = LookupName(name, path, info, missing);
    if (!result.IsOk()) {
        return result;
    }
    // O_EXCL also refuses an entry that appeared since, even a dangling link.
    return missing ? NoteChange(OpenChecked(path, O_RDWR | O_CREAT | O_EXCL, 0666, false, handle))
                   : HostResult::Refused(DosError::FileExists);
}

HostResult Close(FileHandle handle) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const bool written = file->written;
    if (written) {
        MarkArchived(handle);
    }
    OpenFiles().Remove(handle);
    return posix::Close(handle) == 0 ? HostResult::Ok() : LastError(written ? Direction::Write : Direction::Read);
}

// The lock is flock's, which only programs that ask for it see: it keeps
// out another run of this program, not another program. A file system
// that keeps no locks gives none, and the run goes on as it always did.
HostResult OpenLocked(std::string_view name, LockKind kind, FileHandle& handle) {
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // NFS makes flock a lock on a byte range, and an exclusive one there
    // needs an open for writing: the read-only open's EBADF asks for it.
    for (const std::uint8_t access_mode : {std::uint8_t{0}, std::uint8_t{2}}) {
        FileHandle opened = -1;
        const HostResult result = Open(name, access_mode, opened);
        if (!result.IsOk()) {
            return result;
        }
        if (posix::Flock(opened, operation) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            handle = opened;
            return HostResult::Ok();
        }
        const bool needs_writing = errno == EBADF && access_mode == 0 && kind == LockKind::Exclusive;
        const HostResult refused = LastError(Direction::Read);
        OpenFiles().Remove(opened);
        CloseQuietly(opened);
        if (!needs_writing) {
            return refused;
        }
    }
    return HostResult::Refused(DosError::InvalidHandle);
}

namespace {

// The status of a file this layer has open, for the services that read it.
HostResult StatOpen(FileHandle handle, struct stat& info) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return posix::Fstat(handle, &info) == 0 ? HostResult::Ok() : LastError(Direction::Read);
}

}  // namespace

HostResult CountNames(FileHandle handle, std::uint32_t& names) {
    struct stat info {};
    if (const HostResult result = StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    names = static_cast<std::uint32_t>(info.st_nlink);
    return HostResult::Ok();
}

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const int whence = from == SeekFrom::Start ? SEEK_SET : (from == SeekFrom::Current ? SEEK_CUR : SEEK_END);
    const off_t moved = posix::Lseek(handle, static_cast<off_t>(offset), whence);
    if (moved < 0) {
        return LastError(Direction::Read);
    }
    position = moved;
    return HostResult::Ok();
}

namespace {

// One read or write of a handle, at its position or at an offset.
template <typename Transfer>
HostResult TransferOnce(FileHandle handle, Direction direction, std::size_t& done, Transfer transfer) {
    OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const ssize_t moved = transfer();
    if (moved < 0) {
        return LastError(direction);
    }
    if (direction == Direction::Write) {
        file->written = true;
        if (moved > 0) {
            NoteFileChanged();
        }
    }
    done = static_cast<std::size_t>(moved);
    return HostResult::Ok();
}

}  // namespace

HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Read, done,
                        [&] { return posix::Read(handle, buffer.data(), buffer.size()); });
}

HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Write, done,
                        [&] { return posix::Write(handle, buffer.data(), buffer.size()); });
}

HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Read, done,
                        [&] { return posix::Pread(handle, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
}

HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Write, done, [&] {
        return posix::Pwrite(handle, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    });
}

HostResult Sync(FileHandle handle) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return posix::Fsync(handle) == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

HostResult BlockSize(FileHandle handle, std::int64_t& bytes) {
    struct stat info {};
    if (const HostResult result = StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    bytes = info.st_blksize;
    return HostResult::Ok();
}

// ---------------------------------------------------------------------------
// Date and time

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    struct stat info {};
    if (const HostResult result = StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    PackLocalTime(info.st_mtim.tv_sec, date_word, time_word);
    RememberedTimes()[FileIdentity{info.st_dev, info.st_ino}] = RememberedTime{date_word, time_word, info.st_mtim};
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    struct stat info {};
    if (const HostResult result = StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    const auto remembered = RememberedTimes().find(FileIdentity{info.st_dev, info.st_ino});
    if (remembered != RememberedTimes().end() && remembered->second.date_word == date_word &&
        remembered->second.time_word == time_word) {
        times[1] = remembered->second.modified;
    } else {
        const std::time_t moment = UnpackLocalTime(date_word, time_word);
        if (moment == static_cast<std::time_t>(-1)) {
            return HostResult::DriveError(CriticalError::GeneralFailure);
        }
        times[1].tv_sec = moment;
    }
    return NoteChange(posix::Futimens(handle, times.data()) == 0 ? HostResult::Ok() : LastError(Direction::Write));
}

HostResult PinTarget(std::string_view) {
    return HostResult::Ok();
}

void UnpinTarget() {}

HostResult DeleteOpened(FileHandle) {
    return HostResult::Refused(DosError::InvalidFunction);
}

TimeOfDay CurrentTimeOfDay() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

}  // namespace dosfile::host
