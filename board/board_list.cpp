#include "board/board_list.h"

#include <cstdlib>

#include "board/driver.h"
#include "board/pll.h"
#include "board/vsa100.h"

using namespace vsa100;

BoardList g_boards;

namespace {

constexpr unsigned INITIAL_CAPACITY = 4;

const char* const REASON_TEXTS[] = {
    "usable",
    "no such board",
    "not a clock from " CLOCK_RANGE_TEXT " MHz",
    "BAR0 is not assigned",
    "BAR0 is not a memory BAR",
    "its chips' register windows lie past 4 GiB",
};

// Turns on I/O and memory decoding: a board the firmware left disabled does
// not answer at its BAR.
void enableDecoding(uint32_t pciAddress) {
    const uint32_t command = DrvPciReadDword(pciAddress, PCI_COMMAND);
    DrvPciWriteDword(pciAddress, PCI_COMMAND, command | COMMAND_IO_SPACE | COMMAND_MEMORY_SPACE);
}

// The pllControl of each of `settings`' chips, whose registers lie from
// `base` on.
void readChips(uint32_t base, ChipSettings* settings) {
    for (unsigned chip = 0; chip < settings->chips; ++chip)
        settings->pll[chip] = DrvMemReadDword(base + REG_PLL_CONTROL + chip * CHIP_WINDOW_SIZE);
}

}  // namespace

BoardList::~BoardList() { clear(); }

void BoardList::clear() {
    for (unsigned i = 0; i < count_; ++i)
        free(records_[i]);
    free(records_);
    records_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

const BoardRecord* BoardList::at(unsigned index) const { return index < count_ ? records_[index] : nullptr; }

bool BoardList::append(BoardRecord* record) {
    if (count_ == capacity_) {
        const unsigned capacity = capacity_ ? capacity_ * 2 : INITIAL_CAPACITY;
        void* grown = realloc(records_, capacity * sizeof *records_);
        if (!grown)
            return false;
        records_ = static_cast<BoardRecord**>(grown);
        capacity_ = capacity;
    }
    records_[count_++] = record;
    return true;
}

// Returns false when memory ran out and the scan must stop.
bool BoardList::scanBus(unsigned bus) {
    for (unsigned device = 0; device < DEVICES_PER_BUS; ++device) {
        const uint32_t address = pciAddress(bus, device);
        const uint16_t vendor = DrvPciReadWord(address, PCI_VENDOR_ID);
        const uint16_t deviceId = DrvPciReadWord(address, PCI_DEVICE_ID);
        if (vendor != VENDOR_3DFX || deviceId != DEVICE_VSA100)
            continue;
        auto* record = static_cast<BoardRecord*>(malloc(sizeof(BoardRecord)));
        if (!record)
            return false;
        record->pciAddress = address;
        record->chipCount = chipCountForSubsystem(DrvPciReadWord(address, PCI_SUBSYSTEM_ID));
        if (!append(record)) {
            free(record);
            return false;
        }
    }
    return true;
}

bool BoardList::detect() {
    // The driver's bus count is asked again after every bus rather than
    // kept: the scan goes on while the latest count lies above the bus.
    if (DrvPciBusCount() != 0) {
        unsigned bus = 0;
        do {
            if (!scanBus(bus))
                break;
            ++bus;
        } while (bus < DrvPciBusCount());
    }
    return count_ > 0;
}

unsigned BoardList::chipCountAt(unsigned index) const {
    const BoardRecord* record = at(index);
    return record ? record->chipCount : 0;
}

uint32_t BoardList::pciAddressAt(unsigned index) const {
    const BoardRecord* record = at(index);
    return record ? record->pciAddress : 0;
}

const char* boardReasonText(BoardReason reason) { return REASON_TEXTS[static_cast<unsigned>(reason)]; }

// Reads BAR0 into `check` and says whether the first `chips` register windows
// behind it can be reached. An unassigned BAR (0) or an I/O-space BAR, whose
// value is a port number, would aim the PLL access at RAM or at physical page
// 0; a board claiming more chips than its BAR0 leaves room for below 4 GiB
// would have the last windows wrap around to low physical memory (RAM). Read
// before anything is written, so that a board refused here is left exactly as
// it was: turning on decoding of an unassigned BAR would make the board answer
// at address 0.
BoardCheck BoardList::registerBase(unsigned index, unsigned mhz, unsigned chips) const {
    BoardCheck check = {BoardReason::NoSuchBoard, index, mhz, chips, 0};
    const BoardRecord* record = at(index);
    if (!record)
        return check;
    const uint32_t bar0 = DrvPciReadDword(record->pciAddress, PCI_BAR0);
    check.base = bar0 & ~BAR_FLAG_MASK;
    if (bar0 & BAR_IO_SPACE)
        check.reason = BoardReason::BarNotMemory;
    else if (check.base == 0)
        check.reason = BoardReason::BarUnassigned;
    else if (uint64_t(check.base) + uint64_t(chips) * CHIP_WINDOW_SIZE > PHYSICAL_ADDRESS_LIMIT)
        check.reason = BoardReason::RegisterWindowsPast4GiB;
    else
        check.reason = BoardReason::Usable;
    return check;
}

// Chip 0's window lies below 4 GiB wherever a 32-bit BAR0 puts it. No clock
// is named: no write takes this check.
BoardCheck BoardList::checkReadout(unsigned index) const { return registerBase(index, 0, 1); }

// In the order the checks cost: the clock and the index need no driver call.
BoardCheck BoardList::checkWrite(unsigned mhz, unsigned index) const {
    if (mhz < MIN_CLOCK_MHZ || mhz > MAX_CLOCK_MHZ)
        return {BoardReason::ClockOutOfRange, index, mhz, 0, 0};
    return registerBase(index, mhz, chipCountAt(index));
}

ClockReading BoardList::readClock(const BoardCheck& check) const {
    if (check.reason != BoardReason::Usable || !at(check.index))
        return {check.reason == BoardReason::Usable ? BoardReason::NoSuchBoard : check.reason, 0.0};
    enableDecoding(at(check.index)->pciAddress);
    // All chips of a board run from the same setting; chip 0 speaks for them.
    return {check.reason, pllFrequencyMHz(DrvMemReadDword(check.base + REG_PLL_CONTROL))};
}

double BoardList::readClockMHz(unsigned index) const { return readClock(checkReadout(index)).mhz; }

// Why the board `check` looked at cannot be written: its own reason, or a
// check that was not checkWrite's for this list's board (a readout's names no
// clock and looked at chip 0 alone).
BoardReason BoardList::writable(const BoardCheck& check) const {
    if (check.reason != BoardReason::Usable)
        return check.reason;
    if (check.mhz < MIN_CLOCK_MHZ || check.mhz > MAX_CLOCK_MHZ)
        return BoardReason::ClockOutOfRange;
    return check.chips == chipCountAt(check.index) && check.chips ? BoardReason::Usable : BoardReason::NoSuchBoard;
}

// The writes of a board checkWrite found usable; nothing is touched otherwise.
BoardReason BoardList::program(const BoardCheck& check) const {
    const BoardReason reason = writable(check);
    if (reason != BoardReason::Usable)
        return reason;
    enableDecoding(at(check.index)->pciAddress);
    const uint32_t value = PllTable[check.mhz - MIN_CLOCK_MHZ];
    for (uint32_t chip = 0; chip < check.chips; ++chip)
        DrvMemWriteDword(check.base + REG_PLL_CONTROL + chip * CHIP_WINDOW_SIZE, value);
    return reason;
}

bool BoardList::writeClock(unsigned mhz, unsigned index) const {
    return program(checkWrite(mhz, index)) == BoardReason::Usable;
}

bool ClockWrite::holds(unsigned chip) const { return (read[chip] & PLL_SETTING_MASK) == written; }

bool ClockWrite::allHold() const {
    for (unsigned chip = 0; chip < chips; ++chip)
        if (!holds(chip))
            return false;
    return true;
}

// Every chip is read back: the chips of a board are separate parts, and one
// that did not take the setting runs at another clock than its neighbours.
ClockWrite BoardList::setClock(const BoardCheck& check) const {
    ClockWrite result = {program(check), 0, 0, {}};
    if (result.reason != BoardReason::Usable)
        return result;
    result.written = PllTable[check.mhz - MIN_CLOCK_MHZ];
    result.chips = check.chips;
    for (unsigned chip = 0; chip < result.chips; ++chip)
        result.read[chip] = DrvMemReadDword(check.base + REG_PLL_CONTROL + chip * CHIP_WINDOW_SIZE);
    return result;
}

bool ChipSettings::holds(const ChipSettings& written, unsigned chip) const {
    return ((pll[chip] ^ written.pll[chip]) & PLL_SETTING_MASK) == 0;
}

// Board `index` with every chip's window checked and its decoding on, ready
// for reading or writing each chip: `chips` is then its chip count, and
// `base` where chip 0's registers lie.
ChipSettings BoardList::reachChips(unsigned index, uint32_t* base) const {
    const BoardCheck check = registerBase(index, 0, chipCountAt(index));
    ChipSettings settings = {check.reason, 0, {}};
    *base = check.base;
    if (settings.reason == BoardReason::Usable) {
        enableDecoding(at(index)->pciAddress);
        settings.chips = check.chips;
    }
    return settings;
}

// Each chip is read, not chip 0 for all: going back must give each chip its
// own setting, which need not be its neighbours' (a chip that did not take
// an earlier write).
ChipSettings BoardList::readSettings(unsigned index) const {
    uint32_t base;
    ChipSettings settings = reachChips(index, &base);
    readChips(base, &settings);
    return settings;
}

ChipSettings BoardList::writeSettings(const ChipSettings& settings, unsigned index) const {
    uint32_t base;
    ChipSettings back = reachChips(index, &base);
    for (unsigned chip = 0; chip < back.chips; ++chip)
        DrvMemWriteDword(base + REG_PLL_CONTROL + chip * CHIP_WINDOW_SIZE, settings.pll[chip]);
    readChips(base, &back);
    return back;
}
