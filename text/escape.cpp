#include "text/escape.h"

namespace {

constexpr size_t MAX_PIECE = 4;  // "\xNN", or a UTF-8 character
const char HEX_DIGITS[] = "0123456789abcdef";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 character at `p` (of `left` bytes) when it is a
// valid one and no control character, else 0. Valid: the shortest form, no
// surrogate, nothing above U+10FFFF. The C1 controls (U+0080 to U+009F) are
// excluded too: some terminals act on them as on an escape sequence.
size_t characterLength(const unsigned char* p, size_t left) {
    size_t length;
    unsigned long code;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        length = 2, code = p[0] & 0x1F;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        length = 3, code = p[0] & 0x0F;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        length = 4, code = p[0] & 0x07;
    else
        return 0;
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(p[i]))
            return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F)
        return 0;
    return length;
}

// The C escape of a control character, 0 when it has none.
char namedEscape(unsigned char c) {
    switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    case 0x1B: return 'e';
    case '\\': return '\\';
    default: return 0;
    }
}

// How the text at `p` shows, into `piece`; returns the piece's length and
// sets `used` to the bytes of the text it stands for.
size_t nextPiece(const unsigned char* p, size_t left, char piece[MAX_PIECE], size_t* used) {
    *used = 1;
    if (p[0] >= 0x20 && p[0] < 0x7F && p[0] != '\\') {
        piece[0] = static_cast<char>(p[0]);
        return 1;
    }
    if (const char name = namedEscape(p[0])) {
        piece[0] = '\\';
        piece[1] = name;
        return 2;
    }
    if (const size_t length = characterLength(p, left)) {
        for (size_t i = 0; i < length; ++i)
            piece[i] = static_cast<char>(p[i]);
        *used = length;
        return length;
    }
    piece[0] = '\\';
    piece[1] = 'x';
    piece[2] = HEX_DIGITS[p[0] >> 4];
    piece[3] = HEX_DIGITS[p[0] & 0xF];
    return 4;
}

// Writes whole pieces of `text` into `out` (none when null) while they fit in
// `room`; returns the length written, and whether all of the text was in
// `whole`.
size_t writePieces(const char* text, size_t length, char* out, size_t room, bool* whole) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    size_t written = 0;
    while (p < end) {
        char piece[MAX_PIECE];
        size_t used;
        const size_t pieceLength = nextPiece(p, static_cast<size_t>(end - p), piece, &used);
        if (pieceLength > room - written) {
            *whole = false;
            return written;
        }
        for (size_t i = 0; out && i < pieceLength; ++i)
            out[written + i] = piece[i];
        written += pieceLength;
        p += used;
    }
    *whole = true;
    return written;
}

}  // namespace

size_t escapedLength(const char* text, size_t length) {
    bool whole;
    return writePieces(text, length, nullptr, static_cast<size_t>(-1), &whole);
}

size_t escapeText(const char* text, size_t length, char* out, size_t size) {
    bool whole;
    size_t written = writePieces(text, length, out, size - 1, &whole);
    if (!whole) {
        // Cut again, leaving room for the mark (as much of it as the buffer
        // holds at all).
        const size_t mark = size - 1 < ESCAPE_CUT_MARK_LENGTH ? size - 1 : ESCAPE_CUT_MARK_LENGTH;
        written = writePieces(text, length, out, size - 1 - mark, &whole);
        for (size_t i = 0; i < mark; ++i)
            out[written++] = '.';
    }
    out[written] = '\0';
    return written;
}
