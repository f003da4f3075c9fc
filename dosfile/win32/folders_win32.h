// SPDX-License-Identifier: MIT
// Folders held open on Windows, and the names in them: a typed name is
// walked one folder at a time from handles, and every entry is opened
// relative to the folder that holds it, never through a path resolved again.
#ifndef TALVEK_DOSFILE_WIN32_FOLDERS_WIN32_H
#define TALVEK_DOSFILE_WIN32_FOLDERS_WIN32_H

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "private/host.h"
#include "win32/error_table.h"

namespace dosfile::win32 {

// A folder's handle, closed with the last reference to it.
class FolderHandle {
public:
    explicit FolderHandle(HANDLE handle) : handle_(handle) {}
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    [[nodiscard]] HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

using Folder = std::shared_ptr<const FolderHandle>;

// An entry of a folder: where every name-based service acts.
struct Place {
    Folder folder;
    std::wstring entry;
};

// The access to every file and folder from every other open.
inline constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A status of the native calls in DOS terms, as the Win32 call that wraps
// it would have said it.
[[nodiscard]] HostResult FromNtStatus(LONG status, Direction direction);

// Opens an entry of a folder as itself: a link, junction or other reparse
// point is opened, never what it names. 'disposition' and 'options' are
// the native ones (FILE_OPEN, FILE_CREATE; FILE_NON_DIRECTORY_FILE, ...).
// A file made so gets 'security' for its own access list.
[[nodiscard]] HostResult OpenIn(const Place& place, DWORD access, DWORD share, DWORD disposition, DWORD options,
                                Direction direction, HANDLE& opened, PSECURITY_DESCRIPTOR security = nullptr);

// Hands every entry of a folder, "." and ".." too, with its attributes to
// 'visit', which returns true to stop.
[[nodiscard]] HostResult ForEachEntry(const Folder& folder,
                                      const std::function<bool(std::wstring_view name, DWORD attributes)>& visit);

// Where a handle's file or folder is, as the system sees it now.
[[nodiscard]] bool FinalPathOf(HANDLE handle, std::wstring& path);

// Whether a handle just opened through a place holds the entry itself.
// Wine shows a symbolic link of the host as what it points to and opens it
// so even when asked for the link itself; its handle then ends up
// elsewhere than in the folder, which is how such a link is told. Access
// denied when it is one.
[[nodiscard]] HostResult CheckOpenedItself(const Place& place, HANDLE opened);

// The folder that holds the entry a typed name names, walked one component
// at a time from the current folder (from the root for a name with a drive
// or a leading separator), and the name's last component. A link or
// junction among the folders is followed only when it belongs to the user
// who runs the program, to the administrators or to the system; any other
// answers "path not found", and so does every link where the system cannot
// tell its owner. The folder is held with 'share', so that with a share
// mode without deletion nobody can move it away while it is held.
[[nodiscard]] HostResult OpenFolderOf(std::string_view name, DWORD share, Folder& folder, std::wstring& last);

// Marks an open file for deletion: at once where the system can remove
// the name while other handles are open, else when the last one closes.
[[nodiscard]] HostResult Dispose(HANDLE file);

}  // namespace dosfile::win32

#endif
