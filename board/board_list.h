// The VSA-100 boards found on the PCI buses, in the order found, and the clock
// operations on them. Boards are addressed by their index in the list.
#pragma once

#include <cstdint>

#include "board/vsa100.h"

struct BoardRecord {
    uint32_t chipCount;   // 1, 2 or 4
    uint32_t pciAddress;  // (bus << 8) | (device << 3), function 0
};

// Why the board code refuses to read or write a board. A refused board is
// left exactly as it was: nothing is written to it, its command register
// included.
enum class BoardReason : uint8_t {
    Usable,           // nothing stands in the way
    NoSuchBoard,      // the index lies past the end of the list
    ClockOutOfRange,  // not MIN_CLOCK_MHZ..MAX_CLOCK_MHZ
    BarUnassigned,    // BAR0 reads 0: the firmware gave the board no address
    BarNotMemory,     // BAR0 decodes I/O ports: its value is a port number
    RegisterWindowsPast4GiB,  // the chips' register windows run past what 32 bits address
};

// What the reason says to a user, in lower case with no full stop: "BAR0 is
// not assigned".
const char* boardReasonText(BoardReason reason);

// The board code's look at a board before anything is written to it, made
// from BAR0 alone: why it refuses the board, else where the chips' registers
// lie. A front end with checks of its own makes them after this one, and then
// reads or writes the board through it.
struct BoardCheck {
    BoardReason reason;  // Usable: nothing stands in the way
    unsigned index;
    unsigned mhz;    // checkWrite: the clock checked; checkReadout: 0, which no write takes
    unsigned chips;  // the chips whose register windows were checked
    uint32_t base;   // chip c's registers at base + c × CHIP_WINDOW_SIZE
};

// A write read back: the board refused (`reason`, nothing written), or the
// setting written into every chip and what each chip's pllControl reads back.
struct ClockWrite {
    BoardReason reason;  // Usable when written
    uint32_t written;    // the setting written into every chip
    unsigned chips;      // the chips written and read back; 0 when refused
    uint32_t read[vsa100::MAX_CHIP_COUNT];

    // Whether chip `chip` (below `chips`) reads back the setting written.
    bool holds(unsigned chip) const;
    // Whether every chip written does.
    bool allHold() const;
};

// Every chip's pllControl as read, whole: what a board held, for writing it
// back exactly.
struct ChipSettings {
    BoardReason reason;  // Usable when read
    unsigned chips;      // the chips read; 0 when refused
    uint32_t pll[vsa100::MAX_CHIP_COUNT];

    // Whether chip `chip` holds the setting of chip `chip` in `written`.
    bool holds(const ChipSettings& written, unsigned chip) const;
};

// A readout of a board's clock, with nothing read or written when it is not
// Usable.
struct ClockReading {
    BoardReason reason;
    double mhz;  // 0.0 unless reason is Usable
};

class BoardList {
public:
    BoardList() = default;
    ~BoardList();
    BoardList(const BoardList&) = delete;
    BoardList& operator=(const BoardList&) = delete;

    // Scans every PCI bus and appends one record per board; true when the list
    // then holds at least one. If memory runs out, the scan stops and the
    // boards found so far stay listed.
    bool detect();
    // How many boards the list holds.
    unsigned count() const { return count_; }
    // The chip count of board `index`; 0 past the end of the list.
    unsigned chipCountAt(unsigned index) const;
    // Where board `index` sits, (bus << 8) | (device << 3); 0 past the end.
    uint32_t pciAddressAt(unsigned index) const;

    // Why board `index` cannot be read: chip 0's window, all a readout reads.
    BoardCheck checkReadout(unsigned index) const;
    // Why board `index` cannot be written with `mhz`: the clock, then every
    // chip's window.
    BoardCheck checkWrite(unsigned mhz, unsigned index) const;

    // The current clock of the board's first chip in MHz; 0.0 for an index
    // past the end or a board whose registers cannot be reached.
    double readClockMHz(unsigned index) const;
    // The clock of a board checked, or the reason of the check's refusal with
    // nothing touched.
    ClockReading readClock(const BoardCheck& check) const;
    // Programs `mhz` (MIN_CLOCK_MHZ..MAX_CLOCK_MHZ) into every chip of the
    // board; false, with no hardware touched, when refused.
    bool writeClock(unsigned mhz, unsigned index) const;
    // Programs the clock of a board checkWrite found usable into every chip
    // and reads every chip's pllControl back: the write of the programs that
    // write with nobody watching the screen. Any other check is refused with
    // nothing touched.
    ClockWrite setClock(const BoardCheck& check) const;
    // Every chip's pllControl; refused, with nothing read or written, when
    // the board cannot be read (every chip's window must be reachable).
    ChipSettings readSettings(unsigned index) const;
    // Writes into each chip its own setting from `settings`, read from this
    // board by readSettings, then reads every chip back: what it returns.
    ChipSettings writeSettings(const ChipSettings& settings, unsigned index) const;
    void clear();

private:
    const BoardRecord* at(unsigned index) const;
    BoardCheck registerBase(unsigned index, unsigned mhz, unsigned chips) const;
    BoardReason writable(const BoardCheck& check) const;
    BoardReason program(const BoardCheck& check) const;
    ChipSettings reachChips(unsigned index, uint32_t* base) const;
    bool append(BoardRecord* record);
    bool scanBus(unsigned bus);

    BoardRecord** records_ = nullptr;
    unsigned count_ = 0;
    unsigned capacity_ = 0;
};

extern BoardList g_boards;
