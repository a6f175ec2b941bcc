// Outside text as messages show it: copied where it is plain text, escaped
// where a terminal or a message box would act on it or could not show it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/escape.h"
#include "text/escaped.h"

namespace {

TEST(Escape, ShowsWhatWasThereAndNothingToActOn) {
    const struct {
        std::string text, shown;
    } cases[] = {
        // Ordinary words, UTF-8 included, are left as they are.
        {"", ""},
        {"183", "183"},
        {"/clock:183 --board=2 'x' \"y\" ~$%", "/clock:183 --board=2 'x' \"y\" ~$%"},
        {"caf\xc3\xa9 \xe6\x99\x82\xe8\xa8\x88 \xf0\x9f\x95\x92", "caf\xc3\xa9 \xe6\x99\x82\xe8\xa8\x88 \xf0\x9f\x95\x92"},
        // A backslash doubled, so that every escape reads one way only.
        {"a\\b", "a\\\\b"},
        {"\\x1b", "\\\\x1b"},
        // Control characters: named where C names them, else in hexadecimal.
        {"18\x1b[31mX", "18\\e[31mX"},
        {"1\x1b]0;title\a", "1\\e]0;title\\a"},
        {"\b\t\n\v\f\r", "\\b\\t\\n\\v\\f\\r"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        // C1 controls (U+009B is an escape sequence's start for some
        // terminals) byte by byte.
        {"\xc2\x9b" "31m \xc2\x85", "\\xc2\\x9b31m \\xc2\\x85"},
        // Bytes that are no UTF-8 character, each on its own.
        {"\xff\xfe", "\\xff\\xfe"},
        {"\x80", "\\x80"},                              // a continuation alone
        {"\xc0\xaf", "\\xc0\\xaf"},                     // an overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},            // the same in three bytes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},   // above U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                     // cut short at the end
        {"\xe2\x82" "A", "\\xe2\\x82A"},                // cut short by a letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escaped(c.text), c.shown);
        EXPECT_EQ(escapedLength(c.text.data(), c.text.size()), c.shown.size());
    }
}

TEST(Escape, CutsToTheBufferAtAWholeEscapeAndSaysSo) {
    const struct {
        std::string text;
        size_t size;
        std::string shown;
    } cases[] = {
        {"abcdef", 7, "abcdef"},   // fits exactly
        {"abcdefg", 7, "abc..."},  // one too many
        {"ab\x1b" "cdef", 7, "ab..."},         // "\e" would reach into the mark
        {"a\x01" "bcdefgh", 8, "a..."},        // so would "\x01"
        {"\xe6\x99\x82\xe6\x99\x82", 6, "..."},  // never half a character
        {"abc", 1, ""},
        {"abcd", 3, ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        char out[16];
        memset(out, '#', sizeof out);
        EXPECT_EQ(escapeText(c.text.data(), c.text.size(), out, c.size), c.shown.size());
        EXPECT_EQ(std::string(out), c.shown);
        EXPECT_EQ(out[c.size], '#') << "written past the buffer";
    }
}

}  // namespace
