// SPDX-License-Identifier: MIT
// The services that work through a file handle, each in the guarded frame.
#include "dosfile/handle_services.h"

#include <algorithm>
#include <array>

#include "private/guarded_call.h"

namespace dosfile {

namespace {

// Held unsigned so that one comparison refuses codes on both sides of the range: -1 becomes
// 0xFFFF, far above the limit.
constexpr auto HighestOpenCode = static_cast<std::uint16_t>(OpenAtLastByteCode);
constexpr std::uint8_t MemoryImageMarker = 0xFD;
// One marker byte and three 16-bit words: 1 + 3 * 2.
constexpr std::size_t MemoryImageHeaderSize = 7;

// Code 3: after the open, stand on the last byte so that the next transfer
// begins there; an empty file stays at 0.
void MoveToLastByte(GuardedCall& call, FileHandle handle) {
    std::int64_t size = 0;
    if (call.Step(host::Seek(handle, 0, SeekFrom::End, size)) && size != 0) {
        std::int64_t position = 0;
        // With 10 bytes the move is to offset 9. A failure here stays recorded in the caller's
        // frame, so it becomes the status of the whole open.
        call.Step(host::Seek(handle, size - 1, SeekFrom::Start, position));
    }
}

std::array<std::uint8_t, MemoryImageHeaderSize> MemoryImageHeader(std::uint16_t segment, std::uint16_t offset,
                                                                  std::uint16_t count) {
    // The words go out low byte first whatever the host's own byte order: a count of 0x0200 is
    // stored as 00 02.
    const auto low = [](std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); };
    const auto high = [](std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); };
    return {MemoryImageMarker, low(segment), high(segment), low(offset), high(offset), low(count), high(count)};
}

}  // namespace

void OpenCreateClose(const std::int16_t& code, const std::string& name, const std::int16_t& access_mode,
                     const std::uint16_t& create_attributes, FileHandle& handle, DosStatus& status) {
    // The frame gathers the outcome of each Step, and Status turns them into one word at the end;
    // its destructor removes the trap on every way out.
    GuardedCall call(OpenCreateCloseTraits);
    // An empty name selects the close, whatever the code holds: the code's range is checked only
    // on the way to an open.
    if (name.empty()) {
        call.Step(host::Close(handle));
    } else if (static_cast<std::uint16_t>(code) > HighestOpenCode) {
        call.RefuseArgument(ArgumentError::UnknownOpenCode);
    } else {
        FileHandle opened = -1;
        const HostResult result =
            code == CreateCode
                ? host::Create(NameCharacters(name), create_attributes, opened)
                : host::Open(NameCharacters(name), static_cast<std::uint8_t>(access_mode & 0xFF), opened);
        if (call.Step(result)) {
            // Handed over before the move below, so if that move fails the status reports an error
            // while the file is open and the handle is the caller's to close.
            handle = opened;
            if (code == OpenAtLastByteCode) {
                MoveToLastByte(call, opened);
            }
        }
    }
    status = call.Status();
}

// The offset reached by seeking to the end is the size. The handle is left at the start, so the
// position it had before is lost. If only the rewind fails, size is already set although the
// status reports the failure.
void GetFileSize(const FileHandle& handle, std::int64_t& size, DosStatus& status) {
    GuardedCall call(GetFileSizeTraits);
    std::int64_t end = 0;
    if (call.Step(host::Seek(handle, 0, SeekFrom::End, end))) {
        size = end;
        std::int64_t start = 0;
        call.Step(host::Seek(handle, 0, SeekFrom::Start, start));
    }
    status = call.Status();
}

// Memory is flat here: the block is the caller's buffer, and a count larger
// than that buffer transfers only the buffer, never the memory beyond it.
void TransferBlock(const FileHandle& handle, const std::int16_t& code, const std::int64_t& position,
                   const MemoryBlock& block, std::uint16_t& count, DosStatus& status) {
    GuardedCall call(TransferBlockTraits);
    const bool reads = code == ReadCode || code == ReadImageCode;
    const bool writes = code == WriteCode || code == WriteImageCode;
    if (!reads && !writes) {
        call.RefuseArgument(ArgumentError::UnknownTransferCode);
        status = call.Status();
        return;
    }
    bool go_on = true;
    // Position 0 means go on from where the handle stands, not move to the start; any other value
    // is an offset from the start of the file.
    if (position != 0) {
        std::int64_t moved = 0;
        go_on = call.Step(host::Seek(handle, position, SeekFrom::Start, moved));
    }
    if (go_on && code == WriteImageCode) {
        // The segment only fills the header; the bytes transferred come from the caller's buffer
        // either way.
        const std::uint16_t segment = block.segment == 0xFFFF ? OwnDataSegment : block.segment;
        const auto header = MemoryImageHeader(segment, block.offset, count);
        std::size_t done = 0;
        go_on = call.Step(host::Write(handle, header, done));
    } else if (go_on && code == ReadImageCode) {
        // The header read is not examined: the block goes where the caller says.
        std::array<std::uint8_t, MemoryImageHeaderSize> header{};
        std::size_t done = 0;
        // Reading the header moves the handle past its 7 bytes, so the block read below starts at
        // the data.
        go_on = call.Step(host::Read(handle, header, done));
    }
    if (go_on) {
        const std::size_t asked = std::min<std::size_t>(count, block.bytes.size());
        std::size_t done = 0;
        const HostResult result = reads ? host::Read(handle, block.bytes.first(asked), done)
                                        : host::Write(handle, block.bytes.first(asked), done);
        if (call.Step(result)) {
            // The count covers the block alone, without the header, and keeps the number asked for
            // when the transfer fails. The cast loses nothing, as no more than the 16-bit count
            // was requested.
            count = static_cast<std::uint16_t>(done);
        }
    }
    status = call.Status();
}

// Reads from the handle's current position. The span's length sets how much is asked for, and
// count is only an output, so a read here is not held to 16 bits as in TransferBlock.
void ReadBlock(const FileHandle& handle, std::span<std::uint8_t> bytes, std::size_t& count, DosStatus& status) {
    GuardedCall call(TransferBlockTraits);
    std::size_t done = 0;
    if (call.Step(host::Read(handle, bytes, done))) {
        count = done;
    }
    status = call.Status();
}

}  // namespace dosfile
