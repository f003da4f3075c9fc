// SPDX-License-Identifier: MIT
// The routines that fetch or set the target's date, time and size: each
// opens the file, makes one request, closes it, and ends the run with an
// error report when a step fails.
#include "dosfile/file_info.h"

#include <functional>
#include <string_view>

#include "dosfile/date_time.h"
#include "dosfile/handle_services.h"

namespace dosfile {

namespace {

constexpr std::string_view OpenMessage = " while trying to open the file.";

struct OpenRequest {
    std::int16_t code;
    std::int16_t access_mode;
};

constexpr OpenRequest ReadOnly{OpenCode, ReadAccess};
constexpr OpenRequest ReadWrite{OpenExistingCode, ReadWriteAccess};

// Opens the target, makes the one request and closes the file again. The
// close's own status is not examined, but the status variable holds it
// afterwards, as it would on DOS; a failed request's status is kept.
std::optional<console::ExitStatus> WithOpenFile(console::Console& console, const std::string& target_path,
                                                FileFacts& facts, OpenRequest open,
                                                const std::function<void()>& request, std::string_view message) {
    const std::uint16_t create_attributes = 0;
    OpenCreateClose(open.code, target_path, open.access_mode, create_attributes, facts.handle, facts.status);
    if (!facts.status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{facts.status.Signed()}, OpenMessage});
    }
    request();
    const DosStatus request_status = facts.status;
    const std::string close_name;
    OpenCreateClose(open.code, close_name, open.access_mode, create_attributes, facts.handle, facts.status);
    if (!request_status.IsSuccess()) {
        facts.status = request_status;
        return console::ReportError(console, {std::int64_t{request_status.Signed()}, message});
    }
    return std::nullopt;
}

// The date and time request on the open file, in mode 1 (get) or 2 (set).
void RequestDateTime(FileFacts& facts, std::int16_t mode) {
    FileDateTime(facts.handle, mode, facts.time_text, facts.date_text, facts.status);
}

}  // namespace

std::optional<console::ExitStatus> SaveFileDateTime(console::Console& console, const std::string& target_path,
                                                    FileFacts& facts) {
    const auto request = [&] {
        // The templates decide the separators.
        facts.date_text = "00/00/00";
        facts.time_text = "00:00:00";
        RequestDateTime(facts, GetDateTime);
    };
    return WithOpenFile(console, target_path, facts, ReadOnly, request, " while getting date and time.");
}

std::optional<console::ExitStatus> RestoreFileDateTime(console::Console& console, const std::string& target_path,
                                                       FileFacts& facts) {
    const auto request = [&] { RequestDateTime(facts, SetDateTime); };
    return WithOpenFile(console, target_path, facts, ReadWrite, request, " writing date and time.");
}

std::optional<console::ExitStatus> RestoreOpenFileDateTime(console::Console& console, FileHandle handle,
                                                           FileFacts& facts) {
    facts.handle = handle;
    RequestDateTime(facts, SetDateTime);
    if (!facts.status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{facts.status.Signed()}, " writing date and time."});
    }
    return std::nullopt;
}

std::optional<console::ExitStatus> ReadFileSize(console::Console& console, const std::string& target_path,
                                                FileFacts& facts) {
    const auto request = [&] { GetFileSize(facts.handle, facts.size, facts.status); };
    return WithOpenFile(console, target_path, facts, ReadOnly, request, " while getting file size.");
}

void PrintSizeLine(console::Console& console, const std::string& target_name, std::int64_t size,
                   std::string_view ending, console::Line line) {
    console.PrintText("File ");
    console.PrintText(target_name);
    console.PrintText(" is");
    console.PrintNumber(size);
    console.PrintText(ending, line);
}

}  // namespace dosfile
