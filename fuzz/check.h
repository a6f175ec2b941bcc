// What the fuzz targets share: a broken rule stops the run as a crash, with
// the rule and the input's own words, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition, detail)                                                             \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            fprintf(stderr, "%s:%d: broken: %s (%s)\n", __FILE__, __LINE__, #condition,          \
                    std::string(detail).c_str());                                                 \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

// The fields of `data` parted by NUL bytes (a trailing empty field kept).
inline std::vector<std::string> nulFields(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0')
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    return fields;
}

// Where `text` holds what must not reach a terminal: a control character
// other than the line end (C0, DEL, or a C1 control in UTF-8) or bytes that
// are no well-formed UTF-8 (the ranges of the Unicode standard's table of
// well-formed byte sequences); the text from there on, "" when it is clean.
inline std::string unsafeForTerminal(const std::string& text) {
    const auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const unsigned char c1 = i + 1 < text.size() ? text[i + 1] : 0;
        size_t length = 0;
        if (c < 0x80)
            length = (c >= 0x20 && c != 0x7F) || c == '\n' ? 1 : 0;
        else if (c == 0xC2)
            length = in(c1, 0xA0, 0xBF) ? 2 : 0;  // U+0080 to U+009F are C1 controls
        else if (in(c, 0xC3, 0xDF))
            length = in(c1, 0x80, 0xBF) ? 2 : 0;
        else if (c == 0xE0 || c == 0xED || in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF))
            length = in(c1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) ? 3 : 0;
        else if (c == 0xF0 || c == 0xF4 || in(c, 0xF1, 0xF3))
            length = in(c1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) ? 4 : 0;
        for (size_t k = 2; k < length; ++k)
            if (i + k >= text.size() || !in(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF))
                length = 0;
        if (length == 0)
            return text.substr(i);
        i += length;
    }
    return "";
}
