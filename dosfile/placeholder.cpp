// SPDX-License-Identifier: MIT
// The placeholder of the secure delete, made, dated and deleted, each step
// in its guarded frame.
#include "dosfile/placeholder.h"

#include <string_view>

#include "dosfile/date_time.h"
#include "private/guarded_call.h"
#include "private/host.h"

namespace dosfile {

namespace {

// Month 0, day 0 of 1980 and one second, which the two-second steps of the
// time word lose: both words are 0.
constexpr std::string_view ZeroDate = "00-00-80";
constexpr std::string_view ZeroTime = "00:00:01";

}  // namespace

void CreatePlaceholder(Placeholder& placeholder, DosStatus& status) {
    GuardedCall call(CreatePlaceholderTraits);
    FileHandle handle = -1;
    const HostResult created = host::CreateNew(NameCharacters(placeholder.path), handle);
    placeholder.made = created.IsOk();
    if (placeholder.made) {
        placeholder.handle = handle;
    }
    // Someone else's entry of that name is no failure: it is left alone.
    if (created != HostResult::Refused(DosError::FileExists)) {
        call.Step(created);
    }
    status = call.Status();
}

void RedatePlaceholder(const Placeholder& placeholder, DosStatus& status) {
    if (!placeholder.made) {
        status = DosStatus::Success();
        return;
    }
    std::string date_text(ZeroDate);
    std::string time_text(ZeroTime);
    FileDateTime(placeholder.handle, SetDateTime, time_text, date_text, status);
}

void DeletePlaceholder(Placeholder& placeholder, DosStatus& status) {
    if (!placeholder.made) {
        status = DosStatus::Success();
        return;
    }
    GuardedCall call(DeleteFileTraits);
    call.Step(host::DeleteOpened(placeholder.handle));
    // Nothing was written through the handle, so its close cannot lose data.
    static_cast<void>(host::Close(placeholder.handle));
    placeholder.handle = -1;
    status = call.Status();
}

}  // namespace dosfile
