// SPDX-License-Identifier: MIT
// The services that take a file by its name, each in the guarded frame.
#include "dosfile/name_services.h"

#include "private/guarded_call.h"
#include "private/host.h"

namespace dosfile {

namespace {

constexpr std::uint16_t TestExistsMask = 0x3F;
constexpr std::uint16_t TestExistsVisibleMask = 0x10;

void FindFirstService(const std::string& name, std::uint16_t mask, DosStatus& status) {
    GuardedCall call(TestExistsTraits);
    call.Step(host::FindFirst(NameCharacters(name), mask));
    status = call.Status();
}

}  // namespace

// The mode is not checked here: it goes to the system as subfunction
// mode - 1, and the system refuses any but get and set.
void AccessAttributes(const std::string& name, const std::int16_t& mode, std::uint16_t& attributes, DosStatus& status) {
    GuardedCall call(AccessAttributesTraits);
    if (mode == GetMode) {
        std::uint16_t word = 0;
        if (call.Step(host::GetAttributes(NameCharacters(name), word))) {
            attributes = word;
        }
    } else if (mode == SetMode) {
        call.Step(host::SetAttributes(NameCharacters(name), attributes));
    } else {
        // DOS's answer to a get/set-attributes subfunction that it does not know.
        call.Step(HostResult::Refused(DosError::InvalidFunction));
    }
    status = call.Status();
}

void KeptAttributes(const std::string& name, std::uint16_t& bits, DosStatus& status) {
    GuardedCall call(AccessAttributesTraits);
    std::uint16_t kept = 0;
    if (call.Step(host::KeptAttributes(NameCharacters(name), kept))) {
        bits = kept;
    }
    status = call.Status();
}

void DeleteFile(const std::string& name, DosStatus& status) {
    GuardedCall call(DeleteFileTraits);
    call.Step(host::Delete(NameCharacters(name)));
    status = call.Status();
}

void TestExists(const std::string& name, DosStatus& status) {
    FindFirstService(name, TestExistsMask, status);
}

void TestExistsVisible(const std::string& name, DosStatus& status) {
    FindFirstService(name, TestExistsVisibleMask, status);
}

}  // namespace dosfile
