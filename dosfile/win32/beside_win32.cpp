// SPDX-License-Identifier: MIT
// Files beside the pinned target on Windows, named after it in the pinned
// folder and reached relative to its handle: looked at for their owner,
// links and access list without their content being read, made with an
// access list that lets only the runner in, and opened only when they are
// the runner's own (or an administrator's) in that form. Nothing of another
// user's is opened for reading or writing.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "private/host.h"
#include "private/host_rules.h"
#include "win32/folders_win32.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"
#include "win32/pinned_target_win32.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

namespace {

// What a look at an entry needs: its attributes and its security.
constexpr DWORD LookAccess = READ_CONTROL | FILE_READ_ATTRIBUTES;
// What a file beside the target is opened or made with: it may be read,
// written, renamed and deleted through its handle.
constexpr DWORD SideAccess = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL;
constexpr DWORD SideShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct LocalMemory {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemory>;

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE Get() const { return handle_; }
    [[nodiscard]] bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// The user that the process runs as, from its token.
bool RunnerSid(std::vector<BYTE>& token_user) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    token_user.assign(needed, 0);
    const bool got = needed != 0 && ::GetTokenInformation(token, TokenUser, token_user.data(), needed, &needed) != 0;
    ::CloseHandle(token);
    return got;
}

PSID SidOf(std::vector<BYTE>& token_user) {
    return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

bool IsAdministrator(PSID sid) {
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0 || ::IsWellKnownSid(sid, WinLocalSystemSid) != 0;
}

EntryOwner OwnerKind(PSID owner, PSID runner) {
    if (::EqualSid(owner, runner) != 0) {
        return EntryOwner::Runner;
    }
    return IsAdministrator(owner) ? EntryOwner::Administrator : EntryOwner::Other;
}

// Whether the access list lets in only the owner, the runner and those
// who may read everything anyway (administrators and the system); a file
// without an access list lets in everyone.
bool OnlyOwner(PACL dacl, PSID owner, PSID runner) {
    if (dacl == nullptr) {
        return false;
    }
    for (DWORD at = 0; at < dacl->AceCount; ++at) {
        void* ace = nullptr;
        if (::GetAce(dacl, at, &ace) == 0) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (::EqualSid(sid, owner) == 0 && ::EqualSid(sid, runner) == 0 && !IsAdministrator(sid)) {
            return false;
        }
    }
    return true;
}

// How to name a user on the screen: the account, or its SID.
std::string AccountName(PSID sid) {
    std::wstring name(256, L'\0');
    std::wstring domain(256, L'\0');
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD domain_length = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name.data(), &name_length, domain.data(), &domain_length, &use) != 0) {
        name.resize(name_length);
        domain.resize(domain_length);
        return Utf8FromWide(domain.empty() ? name : domain + L"\\" + name);
    }
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text) != 0) {
        std::string spelt = Utf8FromWide(text);
        ::LocalFree(text);
        return spelt;
    }
    return "another user";
}

// Whether that user may write the file: its owner may always change its
// access list.
bool MayWrite(PSID user, const Place& target_place) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    static_cast<void>(OpenIn(target_place, LookAccess, ShareAll, FILE_OPEN, 0, Direction::Read, opened));
    const Handle target(opened);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!target.IsOpen() ||
        ::GetSecurityInfo(target.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        // Not known: count it as may, so that such a journal is refused,
        // never overlooked.
        return true;
    }
    const SecurityDescriptor kept(descriptor);
    if (::EqualSid(owner, user) != 0 || dacl == nullptr) {
        return true;
    }
    TRUSTEE_W trustee{};
    ::BuildTrusteeWithSidW(&trustee, user);
    ACCESS_MASK rights = 0;
    return ::GetEffectiveRightsFromAclW(dacl, &trustee, &rights) != ERROR_SUCCESS || (rights & FILE_WRITE_DATA) != 0;
}

// What a look at an open entry tells: its kind, its names, its owner and
// who else may reach it.
HostResult Describe(HANDLE opened, const Place& target_place, SideEntry& entry) {
    std::vector<BYTE> runner;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!RunnerSid(runner) || ::GetFileInformationByHandle(opened, &info) == 0) {
        return LastError(Direction::Read);
    }
    entry.regular = ::GetFileType(opened) == FILE_TYPE_DISK && IsDosEntry(info.dwFileAttributes) &&
                    !IsDirectory(info.dwFileAttributes);
    entry.links = info.nNumberOfLinks;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    const SecurityDescriptor kept(descriptor);
    entry.owner = OwnerKind(owner, SidOf(runner));
    entry.private_to_owner = OnlyOwner(dacl, owner, SidOf(runner));
    if (entry.owner == EntryOwner::Other) {
        entry.owner_name = AccountName(owner);
        entry.owner_may_write_target = MayWrite(owner, target_place);
    }
    return HostResult::Ok();
}

// A handle for a file beside the target, which may delete it.
FileHandle GiveOut(Handle& opened, const Place& place) {
    OpenFile file;
    file.handle = opened.Release();
    file.place = place;
    file.deletable = true;
    return AddOpen(file);
}

}  // namespace

}  // namespace dosfile::win32

namespace dosfile::host {

using win32::Direction;
using win32::LastError;

HostResult ListBeside(std::string_view tail_start, std::vector<SideEntry>& entries) {
    win32::Place pinned;
    if (!win32::PinnedEntry(pinned)) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const std::wstring start = pinned.entry + win32::WideFromTyped(tail_start);
    entries.clear();
    HostResult result = HostResult::Ok();
    const HostResult listed = win32::ForEachEntry(pinned.folder, [&](std::wstring_view name, DWORD) {
        if (!name.starts_with(start)) {
            return false;
        }
        HANDLE opened = INVALID_HANDLE_VALUE;
        const HostResult looked = win32::OpenIn(win32::Place{pinned.folder, std::wstring(name)}, win32::LookAccess,
                                                win32::ShareAll, FILE_OPEN, 0, Direction::Read, opened);
        // Gone since the folder was read: nothing to tell of it.
        if (looked == HostResult::Refused(DosError::FileNotFound)) {
            return false;
        }
        if (!looked.IsOk()) {
            result = looked;
            return true;
        }
        const win32::Handle held(opened);
        SideEntry entry;
        entry.tail = win32::Utf8FromWide(name.substr(pinned.entry.size()));
        result = win32::Describe(held.Get(), pinned, entry);
        if (result.IsOk()) {
            entries.push_back(std::move(entry));
        }
        return !result.IsOk();
    });
    return listed.IsOk() ? result : listed;
}

HostResult CreatePrivateBeside(std::string_view tail, FileHandle& handle) {
    win32::Place pinned;
    if (!win32::PinnedEntry(pinned)) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    // An access list of its own, not taken from the folder, that lets in
    // the runner alone.
    std::vector<BYTE> runner;
    wchar_t* runner_text = nullptr;
    if (!win32::RunnerSid(runner) || ::ConvertSidToStringSidW(win32::SidOf(runner), &runner_text) == 0) {
        return LastError(Direction::Write);
    }
    const std::wstring descriptor_text = L"D:P(A;;FA;;;" + std::wstring(runner_text) + L")";
    ::LocalFree(runner_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1, &descriptor,
                                                               nullptr) == 0) {
        return LastError(Direction::Write);
    }
    const win32::SecurityDescriptor kept(descriptor);
    const win32::Place place{pinned.folder, pinned.entry + win32::WideFromTyped(tail)};
    HANDLE made = INVALID_HANDLE_VALUE;
    if (const HostResult result = win32::OpenIn(place, win32::SideAccess, win32::SideShare, FILE_CREATE,
                                                FILE_NON_DIRECTORY_FILE, Direction::Write, made, descriptor);
        !result.IsOk()) {
        return result;
    }
    win32::Handle created(made);
    // A file system that keeps no access lists (FAT) cannot keep it from
    // the others.
    SideEntry facts;
    const HostResult described = win32::Describe(created.Get(), pinned, facts);
    if (!described.IsOk() || !facts.IsPrivateFile()) {
        static_cast<void>(win32::Dispose(created.Get()));
        return HostResult::Refused(DosError::AccessDenied);
    }
    handle = win32::GiveOut(created, place);
    return HostResult::Ok();
}

HostResult OpenPrivateBeside(std::string_view tail, FileHandle& handle) {
    win32::Place pinned;
    if (!win32::PinnedEntry(pinned)) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const win32::Place place{pinned.folder, pinned.entry + win32::WideFromTyped(tail)};
    HANDLE found = INVALID_HANDLE_VALUE;
    if (const HostResult result = win32::OpenIn(place, win32::SideAccess, win32::SideShare, FILE_OPEN,
                                                FILE_NON_DIRECTORY_FILE, Direction::Read, found);
        !result.IsOk()) {
        return result;
    }
    win32::Handle opened(found);
    if (const HostResult itself = win32::CheckOpenedItself(place, opened.Get()); !itself.IsOk()) {
        return itself;
    }
    SideEntry facts;
    if (const HostResult described = win32::Describe(opened.Get(), pinned, facts); !described.IsOk()) {
        return described;
    }
    if (!facts.IsPrivateFile()) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    handle = win32::GiveOut(opened, place);
    return HostResult::Ok();
}

// The rename goes through the handle, into the pinned folder's handle:
// whatever the names meanwhile name, it is this file that gets the new one
// there.
HostResult RenameBeside(FileHandle handle, std::string_view tail) {
    win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    win32::Place pinned;
    if (!win32::PinnedEntry(pinned)) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const std::wstring name = pinned.entry + win32::WideFromTyped(tail);
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    // The native call: the Win32 one takes the name for a path from the
    // current folder.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = pinned.folder->Get();
    rename->FileNameLength = static_cast<ULONG>(name_bytes);
    std::copy(name.begin(), name.end(), rename->FileName);
    IO_STATUS_BLOCK done{};
    if (const NTSTATUS status = ::NtSetInformationFile(file->handle, &done, rename, static_cast<ULONG>(buffer.size()),
                                                       FileRenameInformation);
        status < 0) {
        return win32::FromNtStatus(status, Direction::Write);
    }
    file->place = win32::Place{pinned.folder, name};
    return HostResult::Ok();
}

HostResult FillRandom(std::span<std::uint8_t> bytes) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))
               ? HostResult::Ok()
               : HostResult::DriveError(CriticalError::GeneralFailure);
}

}  // namespace dosfile::host
