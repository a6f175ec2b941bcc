/*
 * Simulates a PCI bus holding VSA-100 boards behind the driver's access-method table. Each of the
 * seven driver operations turns its opaque state into a SimMachine, works out its answer from the
 * boards' configuration fields and per-chip pllControl registers, and passes that answer through
 * record. record appends the call to calls and then tells an optional keeper about it.
 * Configuration dword reads and writes and both memory operations call refresh first, so a keeper
 * can reload shared registers before the answer is taken. parseBoards builds board lists from
 * text, and saveState and loadState carry the command and pllControl registers as text tagged with
 * a layout.
 */
#include "sim/sim_machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "board/access.h"
#include "board/vsa100.h"

using namespace vsa100;

namespace {

constexpr uint32_t ABSENT = 0xFFFFFFFF;  // what nobody answering reads as
// Standard PCI configuration offsets: class code and revision at 0x08, subsystem vendor and
// subsystem ID at 0x2C.
constexpr uint32_t PCI_CLASS_REVISION = 0x08;
constexpr uint32_t PCI_SUBSYSTEM_VENDOR = 0x2C;
// Read at offset 0x08: class, subclass and programming interface in the top 24 bits, revision in
// the low byte.
constexpr uint32_t CLASS_VGA_REV1 = 0x03000001;
// The driver's bus count is 8 bits: a board on bus 255 could never be
// scanned (and would make the count wrap to 0, hiding every other board).
constexpr uint32_t MAX_BOARD_BUS = MAX_BUS_COUNT - 1;

}  // namespace

// Only digits lead: strtoul alone would also take leading white space and a
// sign, so that "\n1" or " -1" (which wraps to 0xFFFFFFFF where a long has 32
// bits) would read as numbers.
bool SimMachine::parseNumber(const std::string& field, uint32_t limit, uint32_t* value) {
    // On any refusal *value is left untouched; it is written only once the whole field has parsed.
    if (field.empty() || field[0] < '0' || field[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets strtoul choose the base from the prefix: "0x10" reads as 16, and a leading 0
    // means octal, so "010" reads as 8.
    const unsigned long parsed = strtoul(field.c_str(), &end, 0);
    // errno catches values past unsigned long, *end rejects trailing text such as "12x", and the
    // limit keeps each field in its own range.
    if (errno != 0 || *end != '\0' || parsed > limit)
        return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

namespace {

// Must match the first line of a loaded text exactly, or loadState refuses it.
const char STATE_HEADER[] = "halvex-sim-state 1";

// Keeps empty fields: "a;;b" gives {"a", "", "b"}, "" gives {""}, and a trailing separator gives a
// trailing empty string, which loadState relies on.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // When no separator is left, end is npos, so end - start is huge and substr takes the rest
        // of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

}  // namespace

namespace {

// Name and number of arguments of each operation, in DrvOp order.
const struct {
    const char* name;
    // How many of DrvCall::args formatCall prints for this operation.
    int argumentCount;
} OPERATIONS[] = {
    {"DrvOpen", 0},          {"DrvPciBusCount", 0},  {"DrvPciReadWord", 2},   {"DrvPciReadDword", 2},
    {"DrvPciWriteDword", 3}, {"DrvMemReadDword", 1}, {"DrvMemWriteDword", 2},
};

}  // namespace

// Indexes by the enum's value, so OPERATIONS must list its entries in DrvOp order.
const char* drvOpName(DrvOp op) { return OPERATIONS[static_cast<int>(op)].name; }

// All three arguments are compared, so the test expectations and the recorded calls both need 0 in
// the unused ones.
bool DrvCall::operator==(const DrvCall& other) const {
    return op == other.op && args[0] == other.args[0] && args[1] == other.args[1] && args[2] == other.args[2] &&
           result == other.result;
}

// Returns a reference into boards that stays valid only until boards grows again, so callers set
// extra fields at once.
SimBoard& SimMachine::addBoard(unsigned bus, unsigned device, uint16_t subsystemId, uint32_t bar0, uint32_t pll) {
    SimBoard board;
    board.bus = bus;
    board.device = device;
    board.subsystemId = subsystemId;
    board.bar0 = bar0;
    board.pllControl.assign(chipCountForSubsystem(subsystemId), pll);
    boards.push_back(board);
    return boards.back();
}

// Linear search by bus/device address; returns the first match, or null for an empty slot.
SimBoard* SimMachine::boardAt(uint32_t pciAddress) {
    for (SimBoard& board : boards)
        if (board.pciAddress() == pciAddress)
            return &board;
    return nullptr;
}

// An empty slot reads all ones. Masking with ~3u aligns the offset to its dword, so offset 0x02
// reads the same dword as offset 0x00.
uint32_t SimMachine::configDword(uint32_t pciAddress, uint32_t offset) {
    const SimBoard* board = boardAt(pciAddress);
    if (!board)
        return ABSENT;
    switch (offset & ~3u) {
    case PCI_VENDOR_ID:
        // Device ID in the upper half, vendor ID in the lower, as the PCI header lays them out.
        return static_cast<uint32_t>(board->deviceId) << 16 | board->vendorId;
    case PCI_COMMAND:
        return board->command;
    case PCI_CLASS_REVISION:
        return CLASS_VGA_REV1;
    case PCI_BAR0:
        return board->bar0;
    case PCI_SUBSYSTEM_VENDOR:
        return static_cast<uint32_t>(board->subsystemId) << 16 | VENDOR_3DFX;
    default:
        // Every other register of a present board reads 0.
        return 0;
    }
}

// A chip answers only while its board decodes memory at a memory BAR;
// `deaf` tells whether it ignores writes.
uint32_t* SimMachine::registerAt(uint32_t physicalAddress, bool* deaf) {
    // Boards are tried in list order, and the first window that holds the address wins.
    for (SimBoard& board : boards) {
        // Strips the BAR's low flag bits: 0xD8000008 gives the base 0xD8000000.
        const uint32_t base = board.bar0 & ~BAR_FLAG_MASK;
        // Skips a board that is not decoding memory, that has an I/O BAR, or whose base is
        // unassigned.
        if (!(board.command & COMMAND_MEMORY_SPACE) || (board.bar0 & BAR_IO_SPACE) || base == 0)
            continue;
        if (physicalAddress < base)
            continue;
        // The check above guarantees the address is at least base, so the offset cannot go
        // negative.
        const uint64_t offset = physicalAddress - base;
        // The 64-bit product keeps chips × window size from wrapping. With 32 MiB windows, four
        // chips span 0x08000000 bytes.
        if (offset >= uint64_t(board.pllControl.size()) * CHIP_WINDOW_SIZE)
            continue;
        // Only the PLL control register exists in each window. With base 0xD8000000, the address
        // 0xDA000044 gives offset 0x02000044, which is chip 1 at in-window offset 0x44.
        if (offset % CHIP_WINDOW_SIZE != REG_PLL_CONTROL)
            continue;
        const uint64_t chip = offset / CHIP_WINDOW_SIZE;
        // Bit `chip` of deafChips; the caller may pass null when it only reads.
        if (deaf)
            *deaf = (board.deafChips >> chip) & 1;
        return &board.pllControl[chip];
    }
    return nullptr;
}

// The call is appended before the keeper runs, so the keeper sees it as calls.back(). Only the two
// write operations count as writes, and the result is passed through so the entries can return
// record(...).
uint32_t SimMachine::record(DrvOp op, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t result) {
    calls.push_back({op, {a0, a1, a2}, result});
    if (keeper)
        keeper->recorded(*this, op == DrvOp::PciWriteDword || op == DrvOp::MemWriteDword);
    return result;
}

// Without a keeper this does nothing.
void SimMachine::refresh() {
    if (keeper)
        keeper->refresh(*this);
}

namespace {
// The state pointer handed to METHOD's entries must point to a SimMachine.
SimMachine& machineOf(void* state) { return *static_cast<SimMachine*>(state); }
}  // namespace

uint32_t SimMachine::open(void* state) {
    SimMachine& m = machineOf(state);
    // A nonzero openStatus is how the tests simulate a driver that fails to load.
    return m.record(DrvOp::Open, 0, 0, 0, m.openStatus);
}

uint8_t SimMachine::pciBusCount(void* state) {
    SimMachine& m = machineOf(state);
    uint32_t count;
    if (!m.busCounts.empty()) {
        // Scripted counts are used in turn and the last one repeats: with {3, 1}, the first call
        // gives 3 and every later call gives 1.
        count = m.busCounts[m.busCountCalls_ < m.busCounts.size() ? m.busCountCalls_ : m.busCounts.size() - 1];
        ++m.busCountCalls_;
    } else {
        // Default: highest board bus + 1, and at least 1. Boards on buses 0 and 2 give 3, and no
        // boards give 1.
        count = 1;
        for (const SimBoard& board : m.boards)
            if (board.bus + 1 > count)
                count = board.bus + 1;
    }
    // Masking makes the recorded result equal the returned byte: a count of 256 is recorded and
    // returned as 0.
    return static_cast<uint8_t>(m.record(DrvOp::PciBusCount, 0, 0, 0, count & 0xFF));
}

uint16_t SimMachine::pciReadWord(void* state, uint32_t pciAddress, uint32_t offset) {
    SimMachine& m = machineOf(state);
    // Bit 1 of the offset picks the half: offset 0x02 shifts by 16 and yields the device ID. This
    // read does not call refresh.
    const uint32_t word = (m.configDword(pciAddress, offset) >> ((offset & 2) * 8)) & 0xFFFF;
    return static_cast<uint16_t>(m.record(DrvOp::PciReadWord, pciAddress, offset, 0, word));
}

uint32_t SimMachine::pciReadDword(void* state, uint32_t pciAddress, uint32_t offset) {
    SimMachine& m = machineOf(state);
    m.refresh();
    return m.record(DrvOp::PciReadDword, pciAddress, offset, 0, m.configDword(pciAddress, offset));
}

// Only the command half of offset 0x04 is writable; the status half is the
// device's own.
uint32_t SimMachine::pciWriteDword(void* state, uint32_t pciAddress, uint32_t offset, uint32_t value) {
    SimMachine& m = machineOf(state);
    m.refresh();
    SimBoard* board = m.boardAt(pciAddress);
    // Only the exact command offset is writable. Writes anywhere else, BAR0 included, are recorded
    // but change nothing.
    if (board && offset == PCI_COMMAND)
        board->command = (board->command & 0xFFFF0000) | (value & 0xFFFF);
    return m.record(DrvOp::PciWriteDword, pciAddress, offset, value, 0);
}

uint32_t SimMachine::memReadDword(void* state, uint32_t physicalAddress) {
    SimMachine& m = machineOf(state);
    m.refresh();
    const uint32_t* reg = m.registerAt(physicalAddress);
    // An address outside every decoded register reads all ones.
    return m.record(DrvOp::MemReadDword, physicalAddress, 0, 0, reg ? *reg : ABSENT);
}

uint32_t SimMachine::memWriteDword(void* state, uint32_t physicalAddress, uint32_t value) {
    SimMachine& m = machineOf(state);
    m.refresh();
    bool deaf = false;
    // A deaf chip keeps its old value and the write is still recorded, so only a read-back reveals
    // it.
    if (uint32_t* reg = m.registerAt(physicalAddress, &deaf); reg && !deaf)
        *reg = value;
    return m.record(DrvOp::MemWriteDword, physicalAddress, value, 0, 0);
}

std::string SimMachine::takeFailure(void* state) { return takeFirstFailure(&machineOf(state).failures); }

// Builds into a scratch machine so that addBoard sizes pllControl and boardAt finds duplicates.
// *boards is assigned only on success.
bool SimMachine::parseBoards(const std::string& text, std::vector<SimBoard>* boards) {
    std::vector<SimBoard> parsed;
    if (!text.empty() && text != "none") {
        SimMachine machine;
        for (const std::string& item : split(text, ';')) {
            const std::vector<std::string> f = split(item, ':');
            uint32_t bus, device, subsystem, bar0, pll, deaf = 0;
            // Five fields, or six with a deaf mask; the device number is limited to 0x1F, the 32
            // devices of a PCI bus.
            if ((f.size() != 5 && f.size() != 6) || !parseNumber(f[0], MAX_BOARD_BUS, &bus) ||
                !parseNumber(f[1], 0x1F, &device) || !parseNumber(f[2], 0xFFFF, &subsystem) ||
                !parseNumber(f[3], 0xFFFFFFFF, &bar0) || !parseNumber(f[4], 0xFFFFFFFF, &pll))
                return false;
            const uint32_t chips = chipCountForSubsystem(static_cast<uint16_t>(subsystem));
            // The deaf mask may only name existing chips: a two-chip board allows up to 0x3, so
            // 0x4 is refused.
            if (f.size() == 6 && !parseNumber(f[5], (1u << chips) - 1, &deaf))
                return false;  // a chip the board does not have
            if (machine.boardAt(pciAddress(bus, device)))
                return false;  // two boards in one slot
            machine.addBoard(bus, device, static_cast<uint16_t>(subsystem), bar0, pll).deafChips = deaf;
        }
        parsed = machine.boards;
    }
    *boards = parsed;
    return true;
}

// A MemReadDword at 0xD8000044 that read 0xE721 prints as "DrvMemReadDword 0xD8000044 =
// 0x0000E721".
std::string SimMachine::formatCall(const DrvCall& call) {
    char text[128];
    int length = snprintf(text, sizeof text, "%s", drvOpName(call.op));
    for (int i = 0; i < OPERATIONS[static_cast<int>(call.op)].argumentCount; ++i)
        length += snprintf(text + length, sizeof text - length, " 0x%08X", static_cast<unsigned>(call.args[i]));
    snprintf(text + length, sizeof text - length, " = 0x%08X", static_cast<unsigned>(call.result));
    return text;
}

// A board at 0x100 with command 0x02300003 and one chip at 0xE721 gives the line "board 0x100
// 0x2300003 0xE721".
std::string SimMachine::saveState(const std::string& layout) const {
    std::string text = std::string(STATE_HEADER) + "\nlayout " + layout + "\n";
    for (const SimBoard& board : boards) {
        char field[16];
        snprintf(field, sizeof field, "board 0x%X", static_cast<unsigned>(board.pciAddress()));
        text += field;
        snprintf(field, sizeof field, " 0x%X", static_cast<unsigned>(board.command));
        text += field;
        for (uint32_t pll : board.pllControl) {
            snprintf(field, sizeof field, " 0x%X", static_cast<unsigned>(pll));
            text += field;
        }
        text += "\n";
    }
    return text;
}

// Works on a copy and assigns boards only after every line has parsed, so a refused text leaves
// the machine as it was.
bool SimMachine::loadState(const std::string& text, const std::string& layout) {
    const std::vector<std::string> lines = split(text, '\n');
    // Header, layout, one line per board, and the empty rest after the last newline.
    if (lines.size() != boards.size() + 3 || lines[0] != STATE_HEADER || lines[1] != "layout " + layout ||
        !lines.back().empty())
        return false;
    std::vector<SimBoard> restored = boards;
    for (size_t i = 0; i < restored.size(); ++i) {
        SimBoard& board = restored[i];
        // Fields are "board", the address, the command, then one value per chip, so a chip-count
        // mismatch is refused.
        const std::vector<std::string> f = split(lines[i + 2], ' ');
        uint32_t address;
        // The address must match the board in the same position, so the boards must be in the same
        // order as when saved.
        if (f.size() != board.pllControl.size() + 3 || f[0] != "board" || !parseNumber(f[1], 0xFFFF, &address) ||
            address != board.pciAddress() || !parseNumber(f[2], 0xFFFFFFFF, &board.command))
            return false;
        for (size_t chip = 0; chip < board.pllControl.size(); ++chip)
            if (!parseNumber(f[chip + 3], 0xFFFFFFFF, &board.pllControl[chip]))
                return false;
    }
    boards = restored;
    return true;
}

namespace {

// Refuses every parameter name.
bool noParameter(void*, const char*, const std::string&) { return false; }

// Each simulated chip decodes exactly its own window, always reachable; a
// BAR0 the board code cannot use is refused there, before any write.
std::string noProblem(void*, uint32_t, unsigned, bool) { return ""; }

std::vector<std::string> noWarnings(void*) { return {}; }

}  // namespace

// Designated initializers tie each driver slot to its static entry; the state handed in alongside
// must be a SimMachine.
const AccessMethod SimMachine::METHOD = {
    .name = "simulated",
    .open = open,
    .busCount = pciBusCount,
    .configReadWord = pciReadWord,
    .configReadDword = pciReadDword,
    .configWriteDword = pciWriteDword,
    .memoryReadDword = memReadDword,
    .memoryWriteDword = memWriteDword,
    .setParameter = noParameter,
    .boardProblem = noProblem,
    .takeFailure = takeFailure,
    .takeWarnings = noWarnings,
};
