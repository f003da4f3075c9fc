// SPDX-License-Identifier: MIT
// Fuzz target: the command line, from arbitrary argument bytes to the
// texts every operation works with, then the start-up and the dispatch over
// a file system that holds the named file. It checks the split (name, path,
// parameter and option key in their defined forms), that the parameter is
// wiped from argument memory, that a tail over 127 characters is refused
// whole, and that the screen never depends on a password's characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/ending.h"
#include "dosfile/text_services.h"
#include "frontend/startup.h"
#include "tests/fuzz/fake_host.h"
#include "tests/fuzz/fuzz_console.h"

namespace {

using fuzzing::Require;

std::string UpperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void CheckSplit(const dosfile::CommandTexts& texts, const std::string& typed_tail) {
    Require(texts.target_name.find(' ') == std::string::npos, "the name holds no blank", texts.target_name);
    for (std::size_t at = 1; at < texts.target_name.size(); ++at) {
        const char c = texts.target_name[at];
        Require(!(c >= 'A' && c <= 'Z'), "the name is lower-cased after its first letter", texts.target_name);
    }
    Require(texts.param_text.empty() || (texts.param_text.back() == ' ' && texts.param_text.front() != ' '),
            "the parameter starts with no blank and ends with the appended one", texts.param_text);
    Require(texts.option_key == UpperCased(texts.param_text), "the option key is the parameter upper-cased");
    Require(!texts.target_path.empty() && texts.target_path.back() == '\0', "the path ends in its NUL byte");
    const std::string typed_name = typed_tail.substr(0, typed_tail.find(' '));
    Require(texts.target_path == typed_name + '\0', "the path is the first word as typed", texts.target_path);
}

// Runs the program on a file system that holds the named file when the
// name is a plain one, so that the parameter reaches its checks.
console::ExitStatus RunWithFile(const dosfile::ProgramTail& tail, const std::string& name, std::string& screen) {
    fuzzing::ResetFakeHost();
    if (!name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..") {
        fuzzing::AddEntry(name,
                          fuzzing::Node{fuzzing::NodeKind::File, {'h', 'e', 'l', 'l', 'o'}, 0x20, false, 0, 0, {}});
    }
    fuzzing::FuzzConsole fuzz_console;
    const console::ExitStatus status = frontend::RunProgram(fuzz_console.console, tail);
    static_cast<void>(fuzz_console.console.Finish());
    screen = fuzz_console.AllRows();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<std::string> arguments = fuzzing::ArgumentsFrom(input.ConsumeRemainingBytesAsString());
    fuzzing::ArgumentMemory memory(arguments);
    const dosfile::ProgramTail tail = dosfile::ReadProgramTail(memory.argc(), memory.argv());

    std::string typed;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        typed += ' ' + arguments[index];
    }
    Require(tail.typed == typed, "the typed tail is the arguments joined by single blanks");
    // Only the name before its first blank survives in argument memory.
    bool in_parameter = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const std::size_t keep = in_parameter ? 0 : std::min(argument.find(' '), argument.size());
        for (std::size_t at = 0; at < argument.size(); ++at) {
            Require(at < keep ? memory.Bytes(index)[at] == argument[at] : memory.Bytes(index)[at] == '\0',
                    "the parameter is wiped from argument memory", argument);
        }
        in_parameter = true;
    }

    std::string command_tail(128, ' ');
    std::int16_t length = 0;
    dosfile::ReadCommandTail(tail, command_tail, length);
    Require(length >= 0 && static_cast<std::size_t>(length) <= command_tail.size(), "the tail length fits its buffer");
    command_tail.resize(static_cast<std::size_t>(length));
    command_tail += ' ';
    const std::string typed_tail = (typed.empty() ? typed : typed.substr(1)) + ' ';
    const dosfile::CommandTexts texts = frontend::SplitCommandTail(command_tail, typed_tail);
    CheckSplit(texts, typed_tail);

    const std::string name = texts.target_path.substr(0, texts.target_path.size() - 1);
    std::string screen;
    const console::ExitStatus status = RunWithFile(tail, name, screen);
    if (tail.characters.size() > dosfile::MaxTailLength + 1) {
        Require(status == console::ExitStatus::Failure &&
                    screen.find("Command line is longer than 127 characters.") != std::string::npos,
                "a tail over 127 characters is refused whole", screen);
    } else if (texts.param_text.size() >= 6 && texts.param_text.front() != '/') {
        // A parameter of this length is no option but a password: what the
        // screen shows may depend on its length, never on its characters.
        dosfile::ProgramTail masked = tail;
        const std::size_t parameter_start = masked.characters.find(' ', 1);
        for (std::size_t at = parameter_start; at < masked.characters.size(); ++at) {
            if (masked.characters[at] != ' ') {
                masked.characters[at] = 'Q';
            }
        }
        std::string masked_screen;
        const console::ExitStatus masked_status = RunWithFile(masked, name, masked_screen);
        Require(masked_status == status && masked_screen == screen, "a password never shows on the screen", screen);
    }
    return 0;
}
