// SPDX-License-Identifier: MIT
// The "/c" option: the file's 16-bit check value, read-only from start to end.
#include "maintenance/crc_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "dosfile/file_info.h"
#include "dosfile/file_lock.h"
#include "dosfile/handle_services.h"
#include "maintenance/crc_value.h"

namespace maintenance {

namespace {

using dosfile::OpenExistingCode;
using dosfile::ReadAccess;
constexpr std::uint16_t NoCreateAttributes = 0;
constexpr int SizeLineRow = 5;

// A mebibyte per read: the system's cost per call then hardly counts, and
// the buffer stays within the nearer caches, while the blocks are still
// combined one by one, as if each had been read alone.
constexpr std::size_t CrcReadBytes = 256 * CrcBlockBytes;

// The system copies into a page-aligned buffer several times faster than
// into one that starts 16 bytes into a page, where the heap puts it.
constexpr std::align_val_t ReadBufferAlignment{4096};

struct ReadBufferDelete {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, ReadBufferAlignment); }
};
using ReadBuffer = std::unique_ptr<std::uint8_t[], ReadBufferDelete>;

// A buffer for one read of a file of size_bytes: the whole file when it is
// smaller than a read, so that a small file pays for no more memory than it
// fills. Its bytes are left as they are, since every read overwrites what
// it sums.
ReadBuffer NewReadBuffer(std::int64_t size_bytes) {
    const auto buffer_bytes =
        static_cast<std::size_t>(std::clamp<std::int64_t>(size_bytes, 0, std::int64_t{CrcReadBytes}));
    return ReadBuffer(static_cast<std::uint8_t*>(::operator new[](buffer_bytes, ReadBufferAlignment)));
}

// The close's status is not looked at: the value is already complete, or a
// failure is about to be reported.
void CloseFile(dosfile::FileHandle handle) {
    dosfile::DosStatus status;
    dosfile::OpenCreateClose(dosfile::OpenCode, std::string(), ReadAccess, NoCreateAttributes, handle, status);
}

// Reads bytes_left bytes from the current position, which is the start of
// the file, and adds them to the sum. Every read must come back whole: a
// file that has shrunk since its size was taken fails here, and a file that
// has grown is read only up to that size. An empty file still makes its one
// read of 0 bytes and adds its one empty block.
[[nodiscard]] bool SumFile(const dosfile::FileHandle& handle, std::int64_t bytes_left, CrcSum& sum) {
    const ReadBuffer buffer = NewReadBuffer(bytes_left);
    do {
        const auto request =
            static_cast<std::size_t>(std::clamp<std::int64_t>(bytes_left, 0, std::int64_t{CrcReadBytes}));
        const std::span<std::uint8_t> block_bytes(buffer.get(), request);
        std::size_t count = 0;
        dosfile::DosStatus status;
        dosfile::ReadBlock(handle, block_bytes, count, status);
        if (!status.IsSuccess() || count != request) {
            return false;
        }
        const std::size_t whole_bytes = request / CrcBlockBytes * CrcBlockBytes;
        sum.AddWholeBlocks(block_bytes.first(whole_bytes));
        if (whole_bytes < request || request == 0) {
            sum.AddBlock(block_bytes.subspan(whole_bytes));
        }
        bytes_left -= static_cast<std::int64_t>(request);
    } while (bytes_left > 0);
    return true;
}

}  // namespace

// Shows the size line, sums the file block by block and shows the value on
// the size line's row. The file is opened read-only, so its content, times
// and attributes stay as they were, and read-only files work too.
console::ExitStatus RunCrcCheck(console::Console& console, const dosfile::CommandTexts& texts) {
    // Shared with other readers, so that no run rewrites the file while it
    // is summed. Only another run's lock stops the check: a file that cannot
    // be locked for another reason is read as before, and its open says why.
    dosfile::FileLock lock;
    if (const dosfile::DosStatus status = lock.Take(texts.target_path, dosfile::LockKind::Shared);
        status == dosfile::SharingViolation) {
        return console::ReportError(console,
                                    {std::int64_t{status.Signed()}, " while trying to open ", texts.target_name, "."});
    }
    dosfile::FileFacts facts;
    if (const std::optional<console::ExitStatus> ended = dosfile::ReadFileSize(console, texts.target_path, facts)) {
        return *ended;
    }
    dosfile::PrintSizeLine(console, texts.target_name, facts.size, "bytes long..  ", console::Line::Continue);

    dosfile::FileHandle handle = -1;
    dosfile::DosStatus status;
    dosfile::OpenCreateClose(OpenExistingCode, texts.target_path, ReadAccess, NoCreateAttributes, handle, status);
    if (!status.IsSuccess()) {
        return console::ReportError(console, {"During CRC test unable to open ", texts.target_name, "."});
    }

    console.MoveCursor(std::nullopt, std::nullopt, true);
    console.SetColours(console::BlinkingGreen);
    console.PrintText("Processing..", console::Line::End);
    console.SetColours(console::Green);
    // Summing a large file takes long: what it shows is on the terminal first.
    console.Flush();

    // A failed size query counts as a failed read: going on would show the
    // value of some other length as if it were the file's.
    std::int64_t bytes_left = 0;
    dosfile::GetFileSize(handle, bytes_left, status);
    CrcSum sum;
    if (!status.IsSuccess() || !SumFile(handle, bytes_left, sum)) {
        CloseFile(handle);
        return console::ReportError(console, {"During CRC test unable to read from ", texts.target_name, "."});
    }
    CloseFile(handle);

    console.MoveCursor(SizeLineRow);
    console.PrintText(console::BlankLine(), console::Line::End);
    console.MoveCursor(SizeLineRow);
    console.PrintText("CRC = ");
    console.PrintText(console::HexText(sum.CrcValue()), console::Line::End);
    console::ShowCompletion(console, console::Completion::BelowRungResult);
    return console::EndProgram();
}

}  // namespace maintenance
