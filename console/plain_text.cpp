// SPDX-License-Identifier: MIT
// The plain-text form of the screen for redirected output, and the ANSI
// form of an attribute, shared by the terminal presenters.
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/devices.h"

namespace console {

std::string PlainScreenText(const Screen& screen) {
    std::vector<std::string> lines;
    for (int row = 1; row <= Rows; ++row) {
        std::string bytes = screen.RowText(row);
        bytes.erase(bytes.find_last_not_of(' ') + 1);
        std::string line;
        for (char byte : bytes) {
            AppendGlyph(line, static_cast<std::uint8_t>(byte));
        }
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void PlainTextPresenter::Finish(const Screen& screen) {
    const std::string text = PlainScreenText(screen);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

std::string AttributeSequence(std::uint8_t attribute) {
    static constexpr int Ansi[] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    std::string sequence = "\x1b[0;";
    if ((attribute & 0x80) != 0) {
        sequence += "5;";
    }
    sequence += std::to_string(foreground < 8 ? 30 + Ansi[foreground] : 90 + Ansi[foreground - 8]);
    sequence += ';';
    sequence += std::to_string(40 + Ansi[background]);
    sequence += 'm';
    return sequence;
}

}  // namespace console
