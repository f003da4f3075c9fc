// SPDX-License-Identifier: MIT
// The test console.
#include "tests/support/test_console.h"

namespace testing_support {

std::optional<std::string> ScriptedKeys::NextKey() {
    if (keys_.empty()) {
        return std::nullopt;
    }
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
}

std::string TestConsole::Row(int row) const {
    std::string text = console.screen().RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> TestConsole::Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= console::Rows; ++row) {
        rows.push_back(Row(row));
    }
    return rows;
}

}  // namespace testing_support
