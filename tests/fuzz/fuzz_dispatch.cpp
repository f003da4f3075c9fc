// SPDX-License-Identifier: MIT
// Fuzz target: the whole program from its argument vector on, over an
// in-memory file system that the input builds, with one host call made to
// fail, one transfer shortened and the target changed by "another program"
// at a chosen moment. Besides crashes and sanitizer reports it checks what
// a user relies on: only the file named is ever changed, a parameter that
// is no option and no password changes nothing, "/c" and "/ca" only read,
// the exit status agrees with the screen, and a completed transform is
// undone by the same command.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/ascii_case.h"
#include "console/ending.h"
#include "dosfile/text_services.h"
#include "frontend/startup.h"
#include "private/host.h"
#include "tests/fuzz/fake_host.h"
#include "tests/fuzz/fuzz_console.h"

namespace {

using fuzzing::Node;
using fuzzing::NodeKind;
using fuzzing::Require;

// Sizes around the chunk rule's edges, where off-by-one faults live.
constexpr std::array<std::size_t, 12> EdgeSizes = {0, 1, 2, 4095, 4096, 4097, 29999, 30000, 30001, 32765, 32766, 60001};

constexpr std::array<const char*, 17> Parameters = {"/c",  "/C",  "/d",  "/o",  "/ca", "/+h", "/-h", "/+r", "/-r",
                                                    "/+s", "/-s", "/+a", "/-a", "x/c", "//d", "/c ", "/h"};

const std::string& PickPath(FuzzedDataProvider& input, const std::vector<std::string>& paths) {
    return paths[input.ConsumeIntegralInRange<std::size_t>(0, paths.size() - 1)];
}

enum class Category { Refused, ReadsOnly, Overwrites, ChangesAttributes, Transforms };

Node MakeNode(FuzzedDataProvider& input, const std::vector<std::string>& paths) {
    Node node;
    node.kind = input.PickValueInArray(
        {NodeKind::File, NodeKind::File, NodeKind::File, NodeKind::Directory, NodeKind::Link, NodeKind::Fifo});
    std::size_t size = 0;
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        size = input.ConsumeIntegralInRange<std::size_t>(0, 16);
        break;
    case 1:
        size = input.PickValueInArray(EdgeSizes);
        break;
    default:
        size = input.ConsumeIntegralInRange<std::size_t>(0, 100000);
        break;
    }
    const auto seed = input.ConsumeIntegral<std::uint8_t>();
    node.bytes.resize(node.kind == NodeKind::File ? size : 0);
    for (std::size_t at = 0; at < node.bytes.size(); ++at) {
        node.bytes[at] = static_cast<std::uint8_t>(seed + at * 7 + at / 251);
    }
    node.stored_bits = input.ConsumeIntegral<std::uint8_t>() & 0x26;
    node.read_only = input.ConsumeBool();
    node.date_word = input.ConsumeIntegral<std::uint16_t>();
    node.time_word = input.ConsumeIntegral<std::uint16_t>();
    if (node.kind == NodeKind::Link) {
        node.link_target =
            paths.empty() || input.ConsumeBool() ? input.ConsumeRandomLengthString(16) : PickPath(input, paths);
    }
    return node;
}

// A path for the fake: components joined by '/', none of them empty.
std::string CleanPath(const std::string& raw) {
    std::string path;
    std::string component;
    for (const char c : raw + '/') {
        if (c == '/' || c == '\0') {
            if (!component.empty() && component != "." && component != "..") {
                path += (path.empty() ? "" : "/") + component;
            }
            component.clear();
        } else {
            component += c;
        }
    }
    return path.empty() ? "f" : path;
}

// How a user would type a path: as stored, in other letter case, or with
// backslashes.
std::string TypedForm(FuzzedDataProvider& input, std::string path) {
    const int form = input.ConsumeIntegralInRange(0, 2);
    for (char& c : path) {
        if (form == 1) {
            c = console::UpperAscii(c);
        } else if (form == 2 && c == '/') {
            c = '\\';
        }
    }
    return path;
}

fuzzing::FaultPlan MakePlan(FuzzedDataProvider& input, const std::vector<std::string>& paths) {
    fuzzing::FaultPlan plan;
    if (input.ConsumeBool()) {
        plan.fail_at = input.ConsumeIntegralInRange(1, 60);
        const auto code = input.ConsumeIntegral<std::uint8_t>();
        // Any refusal code at all, or one of the critical codes 0 to 0x0C.
        plan.failure = input.ConsumeBool()
                           ? dosfile::HostResult::Refused(static_cast<dosfile::DosError>(code))
                           : dosfile::HostResult::DriveError(static_cast<dosfile::CriticalError>(code % 13));
    }
    if (input.ConsumeBool()) {
        plan.short_at = input.ConsumeIntegralInRange(1, 60);
        plan.short_bytes = input.ConsumeIntegralInRange<std::size_t>(0, 40000);
    }
    if (!paths.empty() && input.ConsumeBool()) {
        plan.change_at = input.ConsumeIntegralInRange(1, 60);
        plan.change =
            input.PickValueInArray({fuzzing::Change::Remove, fuzzing::Change::Rename, fuzzing::Change::Truncate});
        plan.change_path = PickPath(input, paths);
        plan.truncate_to = input.ConsumeIntegralInRange<std::size_t>(0, 70000);
    }
    return plan;
}

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What the decision table lets a parameter do to the target.
Category CategoryOf(const dosfile::CommandTexts& texts) {
    const std::string& key = texts.option_key;
    if (key.size() >= 3 && key.size() <= 4) {
        if (EndsWith(key, "/C ") || key == "/CA ") {
            return Category::ReadsOnly;
        }
        if (EndsWith(key, "/D ") || EndsWith(key, "/O ")) {
            return Category::Overwrites;
        }
        for (const char* attribute_key : {"/+A ", "/-A ", "/+H ", "/+R ", "/-R ", "/+S ", "/-S ", "/-H "}) {
            if (key == attribute_key) {
                return Category::ChangesAttributes;
            }
        }
    }
    if (key.size() >= 6 && key.size() <= 33 && key.front() != '/') {
        return Category::Transforms;
    }
    return Category::Refused;
}

// Runs the program on an argument vector, as main does.
console::ExitStatus RunOnArguments(const std::vector<std::string>& arguments, const std::string& keys,
                                   dosfile::ProgramTail& tail, std::string& screen, bool& reported) {
    fuzzing::ArgumentMemory memory(arguments);
    tail = dosfile::ReadProgramTail(memory.argc(), memory.argv());
    fuzzing::FuzzConsole fuzz_console;
    for (const char key : keys) {
        // A 0 byte stands for an extended key: 0 and a scan code.
        fuzz_console.keys.Add(key == '\0' ? std::string{'\0', 'H'} : std::string(1, key));
    }
    const console::ExitStatus status = frontend::RunProgram(fuzz_console.console, tail);
    static_cast<void>(fuzz_console.console.Finish());
    screen = fuzz_console.AllRows();
    reported = fuzz_console.presenter.error_shown;
    return status;
}

void CheckOthersUnchanged(const std::map<std::string, Node>& before, const std::map<std::string, Node>& after,
                          const std::string& target, const fuzzing::FaultPlan& plan, bool faults_planned) {
    const std::string directory = target.substr(0, target.rfind('/') == std::string::npos ? 0 : target.rfind('/'));
    const std::string placeholder = directory.empty() ? "\xFF" : directory + "/\xFF";
    for (const auto& [path, node] : before) {
        if (path == target || path == plan.change_path) {
            continue;
        }
        const auto found = after.find(path);
        Require(found != after.end(), "an entry that was not named is still there", path);
        Require(found->second == node, "an entry that was not named is unchanged", path);
    }
    for (const auto& [path, node] : after) {
        if (before.contains(path) || path == plan.change_path + ".moved") {
            continue;
        }
        // A failing deletion of the placeholder may leave it. Nothing else
        // appears: a target that another program removes between the
        // existence test and the open is not made again by the open.
        const bool placeholder_left = path == placeholder && faults_planned;
        Require(placeholder_left, "no entry appears but the placeholder after a fault",
                path + " (target " + target + ")");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzzing::ResetFakeHost();

    std::vector<std::string> paths;
    const int entry_count = input.ConsumeIntegralInRange(0, 5);
    for (int index = 0; index < entry_count; ++index) {
        const std::string path = CleanPath(input.ConsumeRandomLengthString(24));
        fuzzing::AddEntry(path, MakeNode(input, paths));
        paths.push_back(path);
    }
    fuzzing::SetTimeOfDay({input.ConsumeIntegralInRange(0, 23), input.ConsumeIntegralInRange(0, 59),
                           input.ConsumeIntegralInRange(0, 59), input.ConsumeIntegralInRange(0, 99)});
    const fuzzing::FaultPlan plan = MakePlan(input, paths);
    const bool faults_planned = plan.fail_at != 0 || plan.short_at != 0 || plan.change != fuzzing::Change::None;
    fuzzing::SetFaultPlan(plan);
    const std::string keys = input.ConsumeRandomLengthString(4);

    std::vector<std::string> arguments{"talvek"};
    if (!paths.empty() && input.ConsumeBool()) {
        arguments.push_back(TypedForm(input, PickPath(input, paths)));
        if (input.ConsumeBool()) {
            arguments.emplace_back(input.PickValueInArray(Parameters));
        } else {
            arguments.push_back(input.ConsumeRandomLengthString(40));
        }
    } else {
        // Free text: the rest of the input, NUL bytes splitting arguments.
        arguments = fuzzing::ArgumentsFrom(input.ConsumeRemainingBytesAsString());
    }

    const std::map<std::string, Node> before = fuzzing::Snapshot();
    dosfile::ProgramTail tail;
    std::string screen;
    bool reported = false;
    const console::ExitStatus status = RunOnArguments(arguments, keys, tail, screen, reported);
    const std::map<std::string, Node> after = fuzzing::Snapshot();

    const bool tail_too_long = tail.characters.size() > dosfile::MaxTailLength + 1;
    const dosfile::CommandTexts texts = frontend::FormCommandTexts(tail).value_or(dosfile::CommandTexts{});
    const std::string typed_name = texts.target_path.substr(0, texts.target_path.find('\0'));
    fuzzing::ResetFakeHost();
    for (const auto& [path, node] : before) {
        fuzzing::AddEntry(path, node);
    }
    const std::string target = fuzzing::ResolvedPath(typed_name).value_or(std::string("\x01none"));

    if (tail.characters.find("RUNTIME") == std::string::npos) {
        Require(reported == (status == console::ExitStatus::Failure), "the exit status agrees with the screen", screen);
    }
    CheckOthersUnchanged(before, after, target, plan, faults_planned);

    // "--help", "-h" and "--version" as the first word of a tail that DOS
    // can hold are answered, whatever follows and whatever file bears that
    // name.
    if (!tail_too_long && frontend::RequestOf(tail) != frontend::Request::Operation) {
        Require(status == console::ExitStatus::Success, "--help, -h and --version end with success", screen);
        Require(after == before, "--help, -h and --version change no file");
        return 0;
    }

    const auto target_before = before.find(target);
    const auto target_after = after.find(target);
    const Category category = tail_too_long ? Category::Refused : CategoryOf(texts);
    if (target_before != before.end() && plan.change == fuzzing::Change::None) {
        const bool unchanged = target_after != after.end() && target_after->second == target_before->second;
        if (category == Category::Refused || category == Category::ReadsOnly) {
            Require(unchanged, "a refused parameter, \"/c\" and \"/ca\" change nothing", target);
        }
        if (category == Category::Refused) {
            Require(status == console::ExitStatus::Failure, "a refused parameter ends with the error status");
        }
        if (target_after != after.end() && category != Category::Overwrites) {
            Require(target_after->second.bytes.size() == target_before->second.bytes.size(),
                    "only \"/d\" and \"/o\" may remove the file; nothing changes its size", target);
        }
    }

    // A completed transform, run again with the same command, gives back
    // the bytes and the date and time the file had.
    if (category == Category::Transforms && status == console::ExitStatus::Success && !faults_planned &&
        target_after != after.end()) {
        fuzzing::ResetFakeHost();
        for (const auto& [path, node] : after) {
            fuzzing::AddEntry(path, node);
        }
        dosfile::ProgramTail again_tail;
        std::string again_screen;
        bool again_reported = false;
        const console::ExitStatus again = RunOnArguments(arguments, keys, again_tail, again_screen, again_reported);
        const std::map<std::string, Node> restored = fuzzing::Snapshot();
        Require(again == console::ExitStatus::Success, "the same command runs again", again_screen);
        Require(restored.at(target).bytes == target_before->second.bytes, "the same command restores the bytes");
        Require(restored.at(target).date_word == target_before->second.date_word &&
                    restored.at(target).time_word == target_before->second.time_word,
                "the same command keeps the date and time");
    }
    return 0;
}
