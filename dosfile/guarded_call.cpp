// SPDX-License-Identifier: MIT
// The guarded call frame: the critical-error trap of DOS, on a host that
// reports drive errors as results instead of raising an interrupt.
#include "private/guarded_call.h"

namespace dosfile {

namespace {

// The trap state of the library: whether a trap is in place. One service
// runs at a time, so one flag serves them all.
bool trap_installed = false;

// Puts the trap in place unless it already is, as DOS's vector calls would.
void InstallTrap() {
    trap_installed = true;
}

void RemoveTrap() {
    trap_installed = false;
}

}  // namespace

GuardedCall::GuardedCall(const ServiceTraits& traits) : traits_(traits) {
    InstallTrap();
    critical_error_code_ = 0;
}

GuardedCall::~GuardedCall() {
    RemoveTrap();
}

void GuardedCall::RefuseArgument(ArgumentError code) {
    argument_refused_ = true;
    argument_code_ = code;
}

// A drive error reaches the trap first: it records the code (0, write
// protected, only where the service maps it to 0xFF) and answers fail, so
// that DOS fails the call with 0x13 plus the code, or ignore, so that DOS
// carries on as if the call had succeeded. Either way no further call is
// made once a code is recorded or the call failed.
bool GuardedCall::Step(HostResult result) {
    switch (result.kind()) {
    case HostResult::Kind::Ok:
        return critical_error_code_ == 0 && !refused_;
    case HostResult::Kind::Refused:
        refused_ = true;
        refusal_code_ = result.RefusalCode();
        return false;
    case HostResult::Kind::DriveError:
        CriticalErrorTrap(result);
        return false;
    }
    return false;
}

void GuardedCall::CriticalErrorTrap(HostResult drive_error) {
    if (drive_error.Critical() != CriticalError::WriteProtected) {
        critical_error_code_ = static_cast<std::uint8_t>(drive_error.Critical());
    } else if (traits_.records_zero_as_ff) {
        critical_error_code_ = WriteProtectedRecord;
    }
    if (traits_.answer == TrapAnswer::Fail) {
        refused_ = true;
        refusal_code_ = drive_error.RefusalCode();
    }
}

DosStatus GuardedCall::Status() const {
    if (argument_refused_) {
        return DosStatus::ArgumentCode(argument_code_);
    }
    const auto refusal = [this] {
        return refusal_code_ == DosError::NoCode && traits_.zero_error_as_01ff ? RefusedWithoutCode
                                                                               : DosStatus::Refused(refusal_code_);
    };
    if (traits_.refusal_before_critical && refused_) {
        return refusal();
    }
    // A recorded code wins over the call's own answer. DeleteFile's
    // recorded code wins even over a success on DOS; here a drive error
    // never comes with a success, so its trait needs no step of its own.
    if (critical_error_code_ != 0) {
        return DosStatus::CriticalCode(critical_error_code_);
    }
    return refused_ ? refusal() : DosStatus::Success();
}

}  // namespace dosfile
