// SPDX-License-Identifier: MIT
// The program's routines that fetch or set facts about the target file.
// Each opens the file, makes one request and closes it again; on a failure
// it reports the status and the run ends with the usage screen.
#ifndef TALVEK_DOSFILE_FILE_INFO_H
#define TALVEK_DOSFILE_FILE_INFO_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/dos_status.h"
#include "dosfile/handle_services.h"

namespace dosfile {

// The program variables these routines share with their callers.
struct FileFacts {
    FileHandle handle = -1;
    std::int64_t size = 0;
    std::string date_text = "00/00/00";
    std::string time_text = "00:00:00";
    DosStatus status;
};

// The size line that the operations show: "File ", the name, " is", the
// size in number form, then the ending ("bytes long.." and its blanks).
void PrintSizeLine(console::Console& console, const std::string& target_name, std::int64_t size,
                   std::string_view ending, console::Line line);

// Each returns an exit status when it has ended the run with its report,
// nothing when the caller may go on.
[[nodiscard]] std::optional<console::ExitStatus> SaveFileDateTime(console::Console& console,
                                                                  const std::string& target_path, FileFacts& facts);
[[nodiscard]] std::optional<console::ExitStatus> RestoreFileDateTime(console::Console& console,
                                                                     const std::string& target_path, FileFacts& facts);
// As RestoreFileDateTime, through the handle of a file that the caller
// holds open: no name is opened again.
[[nodiscard]] std::optional<console::ExitStatus> RestoreOpenFileDateTime(console::Console& console, FileHandle handle,
                                                                         FileFacts& facts);
[[nodiscard]] std::optional<console::ExitStatus> ReadFileSize(console::Console& console, const std::string& target_path,
                                                              FileFacts& facts);

}  // namespace dosfile

#endif
