#include "linux/guard_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "apply/apply_clock.h"
#include "apply/whole_number.h"

namespace {

const char* const STATE_WORDS[] = {"pending", "held", "holding"};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The value of line "name=value\n" at `*text`, `*text` moved past it.
bool takeField(const char** text, const char* name, std::string* value) {
    const size_t length = strlen(name);
    if (strncmp(*text, name, length) != 0 || (*text)[length] != '=')
        return false;
    const char* start = *text + length + 1;
    const char* end = strchr(start, '\n');
    if (!end)
        return false;
    value->assign(start, end);
    *text = end + 1;
    return true;
}

// Decimal digits only, below 2^63; leading zeros are caught by the caller's
// comparison with the written form.
bool parseCount(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 18)
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

bool isBootId(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}

std::string formatGuardRecord(const GuardRecord& record) {
    char board[16] = "";
    if (record.board != ALL_BOARDS)
        snprintf(board, sizeof board, "%u", record.board);
    char text[256];
    snprintf(text, sizeof text, "state=%s\nboot=%s\nclock=%u\nboard=%s\nwritten=%" PRId64 "\nrunning=%" PRIu64 "\n",
             STATE_WORDS[static_cast<int>(record.state)], record.boot.c_str(), record.mhz, board, record.written,
             record.running);
    return text;
}

bool parseGuardRecord(const std::string& text, GuardRecord* record) {
    // A NUL would end the text early for the line reader.
    if (text.size() > 200 || memchr(text.data(), '\0', text.size()))
        return false;
    const char* p = text.c_str();
    std::string state, boot, clock, board, written, running;
    if (!takeField(&p, "state", &state) || !takeField(&p, "boot", &boot) || !takeField(&p, "clock", &clock) ||
        !takeField(&p, "board", &board) || !takeField(&p, "written", &written) ||
        !takeField(&p, "running", &running) || *p)
        return false;
    GuardRecord read;
    unsigned i = 0;
    while (i < 3 && state != STATE_WORDS[i])
        ++i;
    if (i == 3)
        return false;
    read.state = static_cast<GuardState>(i);
    read.boot = boot;
    uint64_t seconds;
    if (!isBootId(boot) || !parseClock(clock.c_str(), &read.mhz) ||
        (!board.empty() && !parseBoardNumber(board.c_str(), &read.board)) || !parseCount(written, &seconds) ||
        !parseCount(running, &read.running))
        return false;
    read.written = static_cast<int64_t>(seconds);
    // One spelling per record: no leading zeros, nothing the writer would
    // not have written.
    if (formatGuardRecord(read) != text)
        return false;
    *record = read;
    return true;
}

GuardStep guardStep(const GuardRecord* found, GuardStart start, const GuardRecord& pending) {
    GuardStep step;
    step.next = pending;
    const bool sameSetting = found && found->mhz == pending.mhz && found->board == pending.board;
    const bool earlierBoot = found && found->boot != pending.boot;
    // A pending record of an earlier boot: that boot stopped before the
    // clock was known to hold. A holding record that names this boot: the
    // service's first start in this boot held back, so this is a second
    // start, which only the user makes.
    const bool stopped = sameSetting && found->state == GuardState::Pending && earlierBoot;
    const bool holding = sameSetting && found->state == GuardState::Holding;
    const bool released = holding && start == GuardStart::Boot && !earlierBoot;
    if (!stopped && (!holding || released)) {
        step.apply = step.store = true;
        return step;
    }
    // Held back. At boot the record comes to name this boot, so that the
    // user's restart can be told from it; a resume leaves it as it is.
    if (start == GuardStart::Boot) {
        step.store = true;
        step.next = *found;
        step.next.state = GuardState::Holding;
        step.next.boot = pending.boot;
    }
    return step;
}

bool holdsBack(const GuardRecord& record, const std::string& boot) {
    return record.state == GuardState::Holding || (record.state == GuardState::Pending && record.boot != boot);
}
