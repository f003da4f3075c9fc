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

void PlainTextPresenter::AwaitingKey(const Screen& screen) {
    const std::string whole = PlainScreenText(screen);
    // A wrong key rings the bell while the rest stays as it was shown.
    std::string fresh = whole.starts_with(shown_) ? whole.substr(shown_.size()) : whole;
    for (; bells_shown_ < screen.BellCount(); ++bells_shown_) {
        fresh += '\a';
    }
    if (!fresh.empty()) {
        ShowOnTerminal(fresh, whole);
    }
    shown_ = whole;
}

void PlainTextPresenter::Finish(const Screen& screen) {
    std::string text = PlainScreenText(screen);
    if (FinalFollowsTerminal()) {
        // The terminal shows the question already; rows that changed since
        // mean the whole screen again.
        if (text.starts_with(shown_)) {
            text.erase(0, shown_.size());
        }
        for (; bells_shown_ < screen.BellCount(); ++bells_shown_) {
            text += '\a';
        }
    }
    failure_ = WriteFinal(text);
}

std::optional<std::string> PlainTextPresenter::WriteFinal(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), out_) == text.size();
    if (std::fflush(out_) != 0 || !written || std::ferror(out_) != 0) {
        return std::string("the screen could not be written to standard output");
    }
    return std::nullopt;
}

void PlainTextPresenter::ErrorLine(std::string_view text) {
    std::string line;
    for (const char byte : text) {
        AppendGlyph(line, static_cast<std::uint8_t>(byte));
    }
    line += '\n';
    WriteErrorLine(line);
}

void PlainTextPresenter::WriteErrorLine(std::string_view text) {
    if (errors_ != nullptr) {
        // Nothing is left to tell of a failure here.
        static_cast<void>(std::fwrite(text.data(), 1, text.size(), errors_));
        static_cast<void>(std::fflush(errors_));
    }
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
