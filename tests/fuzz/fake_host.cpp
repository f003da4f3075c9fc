// SPDX-License-Identifier: MIT
// The dosfile::host functions over an in-memory file system. Names resolve
// by the rules the POSIX layer uses (private/host_rules.h): '/' and '\'
// separate, a name in another letter case matches when it is the only one,
// wildcards match as on DOS; links are followed among the directories and
// refused as the target, and only regular files and directories are DOS files.
#include "tests/fuzz/fake_host.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "private/host_rules.h"

namespace fuzzing {

namespace {

using dosfile::CriticalError;
using dosfile::DosError;
using dosfile::FileHandle;
using dosfile::HostResult;

// Keeps a whole file system in one static FakeHost: a map from path to shared node, the open
// handles, a call counter and a fault plan. A typical host function first runs Enter, which counts
// the call, makes the planned change and may return the planned failure; it then resolves a name
// to an entry or a handle to its OpenHandle and works on the node. Paths in the map have no
// leading slash, and the root is the empty path. Because entries and handles share nodes, an open
// file outlives its name. ResetFakeHost clears all of this, so entries and plan are set after it.
constexpr std::uint16_t ReadOnlyBit = 0x01;
constexpr std::uint16_t SubdirectoryBit = 0x10;
constexpr std::uint16_t VolumeLabelBit = 0x08;
// The marks that are kept as plain bits: 0x20, 0x04 and 0x02. Read-only and directory are left out
// because AttributeWord derives them from fields of the node.
constexpr std::uint16_t StoredBits = 0x26;
constexpr std::uint16_t ArchiveBit = 0x20;
// No file of the fake grows beyond this, so that no input can exhaust memory.
constexpr std::int64_t MaximumFileSize = 1 << 22;
// Bounds links that lead through further links, so that a ring of links ends in a refusal and not
// in endless recursion. Links side by side in one name do not add up.
constexpr int MaximumLinkDepth = 8;

// The shared pointer keeps the node alive when its entry is removed or renamed. Seek, Read and
// Write move the position; written tells Close to set the archive bit.
struct OpenHandle {
    std::shared_ptr<Node> node;
    std::int64_t position = 0;
    bool written = false;
};

struct FakeHost {
    // The root is there from the start, and the functions below neither remove nor replace it.
    Entries entries{{"", std::make_shared<Node>(Node{NodeKind::Directory, {}, 0, false, 0, 0, {}})}};
    std::map<FileHandle, OpenHandle> handles;
    // Closing a handle does not lower this, so a stale handle is not soon mistaken for a newer
    // one.
    FileHandle next_handle = 5;
    FaultPlan plan;
    // Enter raises this before it compares, so the first call is number 1 and a plan position of 0
    // matches none.
    int calls = 0;
    dosfile::TimeOfDay time_of_day;
};

// Built on first use. A reset assigns over the same object, so references to it stay good, but
// pointers and iterators into its maps do not.
FakeHost& Host() {
    static FakeHost host;
    return host;
}

// "a/b/c" gives "a/b", and "a" gives the root. The root is its own parent, so climbing cannot
// leave the tree.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Below the root no slash is put in front: "" and "a" give "a", the form in which the map holds
// its keys.
std::string Join(const std::string& directory, std::string_view leaf) {
    return directory.empty() ? std::string(leaf) : directory + "/" + std::string(leaf);
}

// The change that another program makes, then the planned failure.
std::optional<HostResult> Enter() {
    FakeHost& host = Host();
    ++host.calls;
    // The change comes before the failure, so one call can meet both when the two positions are
    // equal.
    if (host.plan.change_at == host.calls) {
        const auto found = host.entries.find(host.plan.change_path);
        // A path that is not in the map, compared exactly, leaves nothing to change. The root is
        // spared because name lookups start from it.
        if (found != host.entries.end() && !found->first.empty()) {
            switch (host.plan.change) {
            case Change::Remove:
                host.entries.erase(found);
                break;
            case Change::Rename: {
                // The node is held here first, since erasing the entry ends the life of the
                // iterator that leads to it.
                std::shared_ptr<Node> node = found->second;
                host.entries.erase(found);
                // "a.txt" becomes "a.txt.moved", and an entry already at that path is replaced.
                host.entries[host.plan.change_path + ".moved"] = std::move(node);
                break;
            }
            case Change::Truncate:
                // The smaller of the two sizes, so that a truncation cannot make the file longer.
                found->second->bytes.resize(std::min(found->second->bytes.size(), host.plan.truncate_to));
                break;
            case Change::None:
                break;
            }
        }
    }
    if (host.plan.fail_at == host.calls) {
        return host.plan.failure;
    }
    return std::nullopt;
}

// The one entry of a directory that a component names: as typed, else the
// only one that matches it without regard to case.
HostResult LookupEntry(const std::string& directory, std::string_view component, DosError missing_code,
                       std::string& path) {
    const Entries& entries = Host().entries;
    std::string candidate = Join(directory, component);
    // An exact match wins at once, even when other entries differ from it just in case.
    if (entries.contains(candidate)) {
        path = std::move(candidate);
        return HostResult::Ok();
    }
    int matches = 0;
    for (const auto& [entry_path, node] : entries) {
        // The root has to be left out by hand: its parent is the root too, so it would pass for
        // one of its own entries.
        if (!entry_path.empty() && ParentOf(entry_path) == directory &&
            dosfile::EqualIgnoringCase(LeafOf(entry_path), component)) {
            path = entry_path;
            ++matches;
        }
    }
    // With "README" and "readme" present, "ReadMe" matches two and counts as missing. On a refusal
    // path may still hold one of the matches, so a caller must not use it.
    return matches == 1 ? HostResult::Ok() : HostResult::Refused(missing_code);
}

// The directories of a name, one component at a time; links among them
// are followed to the directory they name.
HostResult ResolveDirectory(std::string_view name, std::string& directory, std::string& last, int depth = 0) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    if (dosfile::NamesDrive(name)) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    directory.clear();
    for (std::size_t start = 0;;) {
        const dosfile::NameComponent component = dosfile::ComponentAt(name, start);
        // The last component is handed back without a lookup, because callers differ in what they
        // allow there: a new name, a wildcard or an existing entry.
        if (component.last) {
            last = std::string(component.text);
            return last.empty() ? HostResult::Refused(DosError::PathNotFound) : HostResult::Ok();
        }
        start = component.end;
        // The real directories hold these two entries; the fake's map does not.
        if (component.text == ".") {
            continue;
        }
        if (component.text == "..") {
            // At the root this stays at the root.
            directory = ParentOf(directory);
            continue;
        }
        std::string path;
        const HostResult found = LookupEntry(directory, component.text, DosError::PathNotFound, path);
        if (!found.IsOk()) {
            return found;
        }
        const Node* node = Host().entries.at(path).get();
        if (node->kind == NodeKind::Link) {
            if (depth >= MaximumLinkDepth) {
                return HostResult::Refused(DosError::PathNotFound);
            }
            std::string link_directory;
            std::string link_last;
            // The added "/x" makes every part of the link's target a directory to be resolved; "x"
            // itself is not looked up and is thrown away. The target is read from the root, not
            // from the directory that holds the link.
            if (!ResolveDirectory(node->link_target + "/x", link_directory, link_last, depth + 1).IsOk()) {
                return HostResult::Refused(DosError::PathNotFound);
            }
            path = link_directory;
            const auto target = Host().entries.find(path);
            node = target == Host().entries.end() ? nullptr : target->second.get();
        }
        // A regular file in the middle of a name is refused here, as is a link whose target has no
        // entry.
        if (node == nullptr || node->kind != NodeKind::Directory) {
            return HostResult::Refused(DosError::PathNotFound);
        }
        directory = std::move(path);
    }
}

// The entry a name names. With allow_missing, a name whose last component
// does not exist gives 'missing' and the path a new file would take.
HostResult LookupName(std::string_view name, std::string& path, bool& missing) {
    std::string directory;
    std::string last;
    missing = false;
    HostResult result = ResolveDirectory(name, directory, last);
    if (!result.IsOk()) {
        return result;
    }
    // These two have no entries of their own in the map: "a/." is "a" and "a/.." is the root.
    if (last == "." || last == "..") {
        path = last == "." ? directory : ParentOf(directory);
        return HostResult::Ok();
    }
    result = LookupEntry(directory, last, DosError::FileNotFound, path);
    // An ambiguous name comes back with this code too, and so counts as missing.
    if (result == HostResult::Refused(DosError::FileNotFound)) {
        missing = true;
        // Set anew, since LookupEntry may have left a partial match in path. A new file gets its
        // name as typed, inside the directory as found.
        path = Join(directory, last);
        return HostResult::Ok();
    }
    return result;
}

// An existing regular file or directory; links, FIFOs and missing names
// are refused.
HostResult ResolveTarget(std::string_view name, std::string& path, std::shared_ptr<Node>& node) {
    bool missing = false;
    const HostResult result = LookupName(name, path, missing);
    if (!result.IsOk()) {
        return result;
    }
    if (missing) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    node = Host().entries.at(path);
    // A link as the last component is not followed; it ends in AccessDenied like any other kind of
    // node.
    return node->kind == NodeKind::File || node->kind == NodeKind::Directory
               ? HostResult::Ok()
               : HostResult::Refused(DosError::AccessDenied);
}

// One host call on an existing DOS file by its name: counted, then failed
// as planned or resolved.
HostResult EnterForTarget(std::string_view name, std::string& path, std::shared_ptr<Node>& node) {
    // This has to come before the lookup, so that a change planned for this very call is seen by
    // it.
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    return ResolveTarget(name, path, node);
}

// A read-only directory with the stored bit 0x02 gives 0x02 + 0x10 + 0x01 = 0x13.
std::uint16_t AttributeWord(const Node& node) {
    std::uint16_t word = node.stored_bits & StoredBits;
    if (node.kind == NodeKind::Directory) {
        word |= SubdirectoryBit;
    }
    if (node.read_only) {
        word |= ReadOnlyBit;
    }
    return word;
}

// Pass written as true when opening has already changed the file; Close then sets the archive bit
// even if no write follows.
FileHandle GiveHandle(std::shared_ptr<Node> node, bool written) {
    FakeHost& host = Host();
    const FileHandle handle = host.next_handle++;
    host.handles[handle] = OpenHandle{std::move(node), 0, written};
    return handle;
}

// Null for an unknown handle. The pointer holds until that handle is closed or the host is reset;
// giving out other handles does not move it.
OpenHandle* FindHandle(FileHandle handle) {
    auto& handles = Host().handles;
    const auto found = handles.find(handle);
    return found == handles.end() ? nullptr : &found->second;
}

// A new empty file where a lookup found no entry.
std::shared_ptr<Node> NewFile(const std::string& path, std::uint16_t attributes) {
    auto node = std::make_shared<Node>();
    node->read_only = (attributes & ReadOnlyBit) != 0;
    node->stored_bits = static_cast<std::uint16_t>((attributes & StoredBits) | ArchiveBit);
    // The map and the caller share this node, so what is written through the handle is seen under
    // the name.
    Host().entries[path] = node;
    return node;
}

// The lookup of an open that writes: an existing entry must be a regular
// file without the read-only mark; a missing one may be created.
HostResult LookupForWriting(std::string_view name, std::string& path, bool& missing) {
    const HostResult result = LookupName(name, path, missing);
    // A missing name is returned as Ok, and the caller must look at missing before it asks the map
    // for the path.
    if (!result.IsOk() || missing) {
        return result;
    }
    const Node& node = *Host().entries.at(path);
    return node.kind == NodeKind::File && !node.read_only ? HostResult::Ok()
                                                          : HostResult::Refused(DosError::AccessDenied);
}

// Does the work of ReadAt and WriteAt, which differ in the copy they pass in. The copy gets the
// place in the file and the size after all limits; done is set on success alone.
template <typename Transfer>
HostResult TransferAt(FileHandle handle, std::int64_t offset, std::size_t size, bool writes, std::size_t& done,
                      Transfer transfer) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    // The size asked for counts, for reads as well. The limit is 4194304, so 4 bytes at offset
    // 4194300 pass and 5 fail.
    if (offset < 0 || offset + static_cast<std::int64_t>(size) > MaximumFileSize) {
        return HostResult::DriveError(CriticalError::GeneralFailure);
    }
    FaultPlan& plan = Host().plan;
    // Enter has already counted this call, so the counter holds its own number. The planned size
    // can only lower the transfer, not raise it.
    if (plan.short_at == Host().calls) {
        size = std::min(size, plan.short_bytes);
    }
    std::vector<std::uint8_t>& bytes = open->node->bytes;
    const auto start = static_cast<std::size_t>(offset);
    if (writes) {
        // Must come before data() is taken, as growing may move the bytes. A write that starts
        // past the end leaves zeros in the gap.
        bytes.resize(std::max(bytes.size(), start + size));
        open->written = true;
    } else {
        // A read stops at the end of the file: 4 bytes asked at offset 8 of a 10-byte file give 2,
        // and at offset 10 or later give 0 with success.
        size = start >= bytes.size() ? 0 : std::min(size, bytes.size() - start);
    }
    transfer(bytes.data() + start, size);
    done = size;
    return HostResult::Ok();
}

}  // namespace

void ResetFakeHost() {
    Host() = FakeHost{};
}

void AddEntry(const std::string& path, const Node& node) {
    Entries& entries = Host().entries;
    // Climbs from the entry and adds the directories that are missing, "a/b" and then "a" for
    // "a/b/c". It stops at the first one that exists.
    for (std::string parent = ParentOf(path); !parent.empty() && !entries.contains(parent); parent = ParentOf(parent)) {
        entries[parent] = std::make_shared<Node>(Node{NodeKind::Directory, {}, 0, false, 0, 0, {}});
    }
    if (!path.empty()) {
        // The node is copied, so each added entry has its own. Replacing an entry leaves handles
        // on the old node.
        entries[path] = std::make_shared<Node>(node);
    }
}

// Leaves the call counter as it is: positions in the plan count from the last reset, not from
// here.
void SetFaultPlan(const FaultPlan& plan) {
    Host().plan = plan;
}

void SetTimeOfDay(const dosfile::TimeOfDay& time) {
    Host().time_of_day = time;
}

// A live view that later host calls change; Snapshot is for comparing before with after.
const Entries& FakeEntries() {
    return Host().entries;
}

// Copies the nodes themselves and not the pointers, so that later writes do not reach into the
// copy.
std::map<std::string, Node> Snapshot() {
    std::map<std::string, Node> copy;
    for (const auto& [path, node] : Host().entries) {
        copy.emplace(path, *node);
    }
    return copy;
}

// Counts the calls that went through Enter. The stubs that skip it, such as StartWriteback, do not
// show up here or in a plan's positions.
int HostCallCount() {
    return Host().calls;
}

// Resolves without Enter, so asking neither uses up a call nor sets off a planned fault. A link as
// the last component gives its own path.
std::optional<std::string> ResolvedPath(std::string_view name) {
    std::string path;
    bool missing = false;
    if (!LookupName(name, path, missing).IsOk() || missing) {
        return std::nullopt;
    }
    return path;
}

bool HandlesOpen() {
    return !Host().handles.empty();
}

}  // namespace fuzzing

namespace dosfile::host {

using fuzzing::Enter;
using fuzzing::FindHandle;
using fuzzing::Node;
using fuzzing::NodeKind;

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes) {
    std::string path;
    std::shared_ptr<Node> node;
    const HostResult result = fuzzing::EnterForTarget(name, path, node);
    if (result.IsOk()) {
        attributes = fuzzing::AttributeWord(*node);
    }
    return result;
}

HostResult SetAttributes(std::string_view name, std::uint16_t attributes) {
    std::string path;
    std::shared_ptr<Node> node;
    const HostResult result = fuzzing::EnterForTarget(name, path, node);
    if (!result.IsOk()) {
        return result;
    }
    // The directory bit must agree with the node both ways: 0x10 on a file is refused, and so is 0
    // on a directory.
    if ((attributes & fuzzing::VolumeLabelBit) != 0 ||
        ((attributes & fuzzing::SubdirectoryBit) != 0) != (node->kind == NodeKind::Directory)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    // A file marked read-only is not refused, as this call is also the way to take the mark off.
    node->read_only = (attributes & fuzzing::ReadOnlyBit) != 0;
    node->stored_bits = attributes & fuzzing::StoredBits;
    return HostResult::Ok();
}

// The fake file system keeps every bit.
HostResult KeptAttributes(std::string_view name, std::uint16_t& bits) {
    std::string path;
    std::shared_ptr<Node> node;
    const HostResult result = fuzzing::EnterForTarget(name, path, node);
    if (result.IsOk()) {
        // 0x01 and 0x26 together, that is 0x27.
        bits = fuzzing::ReadOnlyBit | fuzzing::StoredBits;
    }
    return result;
}

HostResult Delete(std::string_view name) {
    std::string path;
    std::shared_ptr<Node> node;
    const HostResult result = fuzzing::EnterForTarget(name, path, node);
    if (!result.IsOk()) {
        return result;
    }
    if (node->kind == NodeKind::Directory || node->read_only) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    // Removes the resolved name alone; handles on the node go on working.
    fuzzing::Host().entries.erase(path);
    return HostResult::Ok();
}

HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    std::string directory;
    std::string last;
    // Wildcards count in the last component alone. Directories before it are looked up as plain
    // names.
    const HostResult result = fuzzing::ResolveDirectory(name, directory, last);
    if (!result.IsOk()) {
        return result;
    }

    for (const auto& [path, node] : fuzzing::Host().entries) {
        // The root is left out as in LookupEntry. Links and other kinds are passed over rather
        // than refused.
        if (path.empty() || fuzzing::ParentOf(path) != directory ||
            !dosfile::WildcardMatch(last, fuzzing::LeafOf(path)) ||
            (node->kind != NodeKind::File && node->kind != NodeKind::Directory)) {
            continue;
        }
        if (dosfile::MaskAdmits(mask, fuzzing::AttributeWord(*node))) {
            return HostResult::Ok();
        }
    }
    // Tells an empty search apart from a bad directory, which has already returned its own code
    // above.
    return HostResult::Refused(DosError::NoMoreFiles);
}

HostResult Open(std::string_view name, std::uint8_t access_mode, FileHandle& handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    // The low three bits select the access, and values above 2 are invalid. This comes before the
    // lookup, so a bad mode is reported even for a missing file.
    if ((access_mode & 0x07) > 2) {
        return HostResult::Refused(DosError::InvalidAccessCode);
    }
    std::string path;
    std::shared_ptr<Node> node;
    const HostResult result = fuzzing::ResolveTarget(name, path, node);
    if (!result.IsOk()) {
        return result;
    }
    // A read-only file opens with access 0 and no other.
    if (node->kind != NodeKind::File || ((access_mode & 0x07) != 0 && node->read_only)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    // Not yet written: opening and closing alone leave the archive bit as it was, and TransferAt
    // sets the flag on the first write.
    handle = fuzzing::GiveHandle(node, false);
    return HostResult::Ok();
}

HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    std::string path;
    bool missing = false;
    const HostResult result = fuzzing::LookupForWriting(name, path, missing);
    if (!result.IsOk()) {
        return result;
    }
    std::shared_ptr<Node> node;
    if (missing) {
        node = fuzzing::NewFile(path, attributes);
    } else {
        node = fuzzing::Host().entries.at(path);
        // The existing node is emptied in place, so handles already open on it see the empty file
        // too.
        node->bytes.clear();
        node->read_only = (attributes & fuzzing::ReadOnlyBit) != 0;
        node->stored_bits = static_cast<std::uint16_t>((attributes & fuzzing::StoredBits) | fuzzing::ArchiveBit);
    }
    handle = fuzzing::GiveHandle(node, true);
    return HostResult::Ok();
}

HostResult CreateNew(std::string_view name, FileHandle& handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    std::string path;
    bool missing = false;
    const HostResult result = fuzzing::LookupName(name, path, missing);
    if (!result.IsOk()) {
        return result;
    }
    // Whatever holds the name counts, be it a file, a directory or a link.
    if (!missing) {
        return HostResult::Refused(DosError::FileExists);
    }
    handle = fuzzing::GiveHandle(fuzzing::NewFile(path, 0), false);
    return HostResult::Ok();
}

HostResult Close(FileHandle handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        // A failing close still releases the handle, as on POSIX.
        fuzzing::Host().handles.erase(handle);
        return *failure;
    }
    fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    // Set at the close and not at the write, so the bit comes back even if SetAttributes cleared
    // it while the file was open.
    if (open->written) {
        open->node->stored_bits |= fuzzing::ArchiveBit;
    }
    // Last, because open points into the map.
    fuzzing::Host().handles.erase(handle);
    return HostResult::Ok();
}

// One process alone: no other run ever holds a lock, so the lock is the
// read-only open under it (a planned failure stands for a held lock).
HostResult OpenLocked(std::string_view name, LockKind, FileHandle& handle) {
    // Open runs Enter, so a locked open counts as one call and not two.
    return Open(name, 0, handle);
}

// Entries that share one node are names of one file.
HostResult CountNames(FileHandle handle, std::uint32_t& names) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    const fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    names = 0;
    for (const auto& [path, node] : fuzzing::Host().entries) {
        // Compares nodes by identity, not by content. A file whose name was deleted while open
        // gives 0.
        names += node == open->node ? 1 : 0;
    }
    return HostResult::Ok();
}

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const std::int64_t base = from == SeekFrom::Start     ? 0
                              : from == SeekFrom::Current ? open->position
                                                          : static_cast<std::int64_t>(open->node->bytes.size());
    // Limiting the offset first keeps the sum small. In a 10-byte file, -4 from the end gives 6
    // and -11 is refused; a position past the end is allowed.
    if (offset > fuzzing::MaximumFileSize || offset < -fuzzing::MaximumFileSize || base + offset < 0) {
        return HostResult::Refused(DosError::SeekError);
    }
    open->position = base + offset;
    position = open->position;
    return HostResult::Ok();
}

// A transfer at the handle's own position, which then moves on by the bytes moved.
template <typename Buffer, typename TransferAtOffset>
HostResult AtHandlePosition(FileHandle handle, Buffer buffer, std::size_t& done, TransferAtOffset transfer) {
    fuzzing::OpenHandle* open = FindHandle(handle);
    // Enter is left to the transfer, so that a read or write counts once. An unknown handle goes
    // in with offset 0 and is refused there, which is why open is not null after success.
    const HostResult result = transfer(handle, open == nullptr ? 0 : open->position, buffer, done);
    if (result.IsOk()) {
        // Moves by what was done and not by the buffer size, so after a short transfer the next
        // one goes on at the right byte.
        open->position += static_cast<std::int64_t>(done);
    }
    return result;
}

HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done) {
    return AtHandlePosition(handle, buffer, done, ReadAt);
}

HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return AtHandlePosition(handle, buffer, done, WriteAt);
}

// Leaves the position of the handle alone, as does WriteAt.
HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return fuzzing::TransferAt(handle, offset, buffer.size(), false, done,
                               [&](std::uint8_t* at, std::size_t size) { std::copy_n(at, size, buffer.data()); });
}

HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return fuzzing::TransferAt(handle, offset, buffer.size(), true, done,
                               [&](std::uint8_t* at, std::size_t size) { std::copy_n(buffer.data(), size, at); });
}

// Writes reach the node at once, so there is nothing to flush. The call is still counted, so that
// a plan can make it fail.
HostResult Sync(FileHandle handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    return FindHandle(handle) == nullptr ? HostResult::Refused(DosError::InvalidHandle) : HostResult::Ok();
}

HostResult BlockSize(FileHandle handle, std::int64_t& bytes) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    if (FindHandle(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    bytes = 4096;
    return HostResult::Ok();
}

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    const fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    date_word = open->node->date_word;
    time_word = open->node->time_word;
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    // Kept on the node, so the words outlive the handle. Writing does not touch them; a new time
    // comes from this call alone.
    open->node->date_word = date_word;
    open->node->time_word = time_word;
    return HostResult::Ok();
}

// Does not run Enter, so it shifts no position of a plan and cannot be made to fail. The same
// holds for the other fixed answers below.
HostResult StartWriteback(FileHandle, std::int64_t, std::int64_t) {
    return HostResult::Ok();
}

HostResult SyncFolderOf(FileHandle) {
    return HostResult::Ok();
}

HostResult IdentityOf(FileHandle handle, LastingIdentity& identity) {
    identity = LastingIdentity{};
    // Taken from the handle number and not from the node, so two opens of one file give different
    // indexes.
    identity.index = static_cast<std::uint64_t>(handle);
    return HostResult::Ok();
}

// Refused with the outputs untouched, which leaves a caller the date and time words of
// GetFileTime.
HostResult GetExactTime(FileHandle, std::int64_t&, std::int32_t&) {
    return HostResult::Refused(DosError::InvalidFunction);
}

HostResult SetExactTime(FileHandle, std::int64_t, std::int32_t) {
    return HostResult::Refused(DosError::InvalidFunction);
}

HostResult PinTarget(std::string_view) {
    return HostResult::Ok();
}

void UnpinTarget() {}

// The entry that names the handle's file goes; the handle stays open.
HostResult DeleteOpened(FileHandle handle) {
    if (const std::optional<HostResult> failure = Enter()) {
        return *failure;
    }
    const fuzzing::OpenHandle* open = FindHandle(handle);
    if (open == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    auto& entries = fuzzing::Host().entries;
    // Searches by node, so the file is found even after a rename. If several names share it, the
    // first in map order goes.
    const auto named =
        std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.second == open->node; });
    if (named == entries.end()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    entries.erase(named);
    return HostResult::Ok();
}

// The fake keeps no files beside the target: a transform over it finds no
// journal and makes none (it runs unprotected, as where no journal can be
// made), so that every run still changes the named file alone.
HostResult ListBeside(std::string_view, std::vector<SideEntry>& entries) {
    // Emptied so that nothing from an earlier use of the vector passes for a file found here.
    entries.clear();
    return HostResult::Ok();
}

HostResult CreatePrivateBeside(std::string_view, FileHandle&) {
    return HostResult::Refused(DosError::AccessDenied);
}

HostResult OpenPrivateBeside(std::string_view, FileHandle&) {
    return HostResult::Refused(DosError::FileNotFound);
}

// The two functions above give out no handle, so there is none that could be renamed.
HostResult RenameBeside(FileHandle, std::string_view) {
    return HostResult::Refused(DosError::InvalidHandle);
}

// The same bytes every time, so that a run over the fake can be repeated.
HostResult FillRandom(std::span<std::uint8_t> bytes) {
    // Set anew in each call, so two calls of the same length give the same bytes.
    std::uint8_t next = 0x5A;
    for (std::uint8_t& byte : bytes) {
        byte = next;
        // Modulo 256: 0x5A is 90, and 90 * 5 + 1 = 451 gives 195. This step runs through all 256
        // values before one comes again.
        next = static_cast<std::uint8_t>(next * 5 + 1);
    }
    return HostResult::Ok();
}

// Stands still until SetTimeOfDay or a reset changes it, however many calls pass.
TimeOfDay CurrentTimeOfDay() {
    return fuzzing::Host().time_of_day;
}

}  // namespace dosfile::host
