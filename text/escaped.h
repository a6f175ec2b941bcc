// escapeText (text/escape.h) for messages built as strings: the Linux
// command's and the simulated machine's.
#pragma once

#include <string>

#include "text/escape.h"

inline std::string escaped(const std::string& text) {
    std::string shown(escapedLength(text.data(), text.size()) + 1, '\0');
    shown.resize(escapeText(text.data(), text.size(), &shown[0], shown.size()));
    return shown;
}
