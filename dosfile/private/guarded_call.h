// SPDX-License-Identifier: MIT
// The frame that every file service runs in. It stands for DOS's
// critical-error trap: drive errors that the host reports during the call
// are recorded as the trap would record them, and the outcome becomes one
// DosStatus. The services differ only in the traits they hand the frame.
#ifndef TALVEK_DOSFILE_PRIVATE_GUARDED_CALL_H
#define TALVEK_DOSFILE_PRIVATE_GUARDED_CALL_H

#include <cstdint>
#include <string>
#include <string_view>

#include "dosfile/dos_status.h"
#include "host.h"

namespace dosfile {

enum class TrapAnswer : std::uint8_t { Fail, Ignore };

// What sets one service's frame apart; a service names only the quirks it
// has, and the rest keep these defaults.
struct ServiceTraits {
    TrapAnswer answer = TrapAnswer::Fail;
    // Whether a critical-error code 0 (write protected) is recorded as
    // WriteProtectedRecord; where it is not, the refused call's own code
    // shows instead.
    bool records_zero_as_ff = true;
    // TestExists reports a refused search before a recorded drive error.
    bool refusal_before_critical = false;
    // TransferBlock turns a failure with error code 0 into RefusedWithoutCode.
    bool zero_error_as_01ff = false;
};

// A recorded drive error wins over the call's own answer in every service,
// so DeleteFile's rule that it wins even over a success needs no trait.
inline constexpr ServiceTraits AccessAttributesTraits{.records_zero_as_ff = false};
inline constexpr ServiceTraits DeleteFileTraits{.records_zero_as_ff = false};
inline constexpr ServiceTraits TestExistsTraits{.records_zero_as_ff = false, .refusal_before_critical = true};
inline constexpr ServiceTraits OpenCreateCloseTraits{};
inline constexpr ServiceTraits GetFileSizeTraits{};
inline constexpr ServiceTraits TransferBlockTraits{.answer = TrapAnswer::Ignore, .zero_error_as_01ff = true};
inline constexpr ServiceTraits FileDateTimeTraits{};
// The transfers of the transform and the overwrite fail as the handle
// services do.
inline constexpr ServiceTraits PositionedFileTraits{};
inline constexpr ServiceTraits CreatePlaceholderTraits{};

// One service call. Construct it (InstallTrap), check arguments, run each
// host call through Step() while it returns true, then take Status() into
// the caller's status variable; the destructor removes the trap.
class GuardedCall {
public:
    explicit GuardedCall(const ServiceTraits& traits);
    ~GuardedCall();
    GuardedCall(const GuardedCall&) = delete;
    GuardedCall& operator=(const GuardedCall&) = delete;

    // The service refused its own argument; no system call follows.
    void RefuseArgument(ArgumentError code);
    // Records one host call's outcome; true when the next call may follow.
    bool Step(HostResult result);
    [[nodiscard]] DosStatus Status() const;

    // The record that the trap keeps while a call runs: 0, or a code 1..0xFF.
    [[nodiscard]] std::uint8_t CriticalErrorCode() const { return critical_error_code_; }

private:
    // What DOS's critical-error handler does when a drive error reaches it:
    // records the code and answers fail or ignore, as the traits say.
    void CriticalErrorTrap(HostResult drive_error);

    ServiceTraits traits_;
    std::uint8_t critical_error_code_ = 0;
    bool refused_ = false;
    DosError refusal_code_ = DosError::NoCode;
    bool argument_refused_ = false;
    ArgumentError argument_code_ = ArgumentError::UnknownOpenCode;
};

// One host call in its own frame, its outcome as a status: how the
// services made of a single call run.
template <typename HostCall>
[[nodiscard]] DosStatus GuardedHostCall(const ServiceTraits& traits, HostCall host_call) {
    GuardedCall call(traits);
    call.Step(host_call());
    return call.Status();
}

// The characters of a name text that go to the system: those before its
// first NUL byte (all of them when it has none).
[[nodiscard]] inline std::string_view NameCharacters(const std::string& text) {
    return std::string_view(text).substr(0, text.find('\0'));
}

}  // namespace dosfile

#endif
