// Text from outside the program (a user's words, settings from the
// environment or /etc/default/halvex, file contents, names the kernel gives)
// as a message shows it: what was there, and nothing a terminal, the journal
// or a message box would act on. The style is that of ls and systemd: a
// backslash and control characters as C escapes (\\, \n, \t, \e ...), any
// other control character and each byte that is not part of a valid UTF-8
// character as \xNN. Ordinary words, UTF-8 included, are copied unchanged.
//
// A plain buffer-writing function, with no library type, so that Halvex.exe
// uses it too.
#pragma once

#include <cstddef>

// The "..." that ends a text cut to fit.
constexpr size_t ESCAPE_CUT_MARK_LENGTH = 3;

// Writes `text` (`length` bytes, NUL bytes included) escaped into `out`,
// `size` bytes (at least 1), always NUL-ended; returns the length written.
// Where the escaped text does not fit, it is cut before the first character
// or escape that would not fit whole and ends with "...".
size_t escapeText(const char* text, size_t length, char* out, size_t size);
// How long `text` is once escaped, without its end.
size_t escapedLength(const char* text, size_t length);
