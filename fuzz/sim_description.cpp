// The simulated boards' description (HALVEX_SIM_BOARDS) and their state file,
// read by the stand-in Halvex.dll and the Linux command's simulated method:
// the input up to its first NUL byte is the description, the rest the state
// file. The machine is the one the environment describes, made by the
// product's own code over files kept in memory, and the boards are listed and
// written through the windowless apply, as either program does.
#include <cstdlib>

#include "apply/apply_clock.h"
#include "board/access.h"
#include "board/pll.h"
#include "fuzz/check.h"
#include "sim/sim_driver.h"
#include "sim/sim_machine.h"

namespace {

const char STATE_FILE[] = "state";
std::string g_state;  // the state file

std::string readState(const std::string& path) {
    return path == STATE_FILE ? g_state.substr(0, SIM_MAX_STATE_SIZE) : "";
}
bool replaceState(const std::string& path, const std::string& text) {
    if (path != STATE_FILE)
        return false;
    g_state = text;
    return true;
}
void noLog(const std::string&, const std::string&) {}
unsigned long processId() { return 1; }
std::string statePath() { return STATE_FILE; }

const SimFiles MEMORY_FILES = {
    .readSmall = readState,
    .replace = replaceState,
    .appendLine = noLog,
    .processId = processId,
    .defaultStatePath = statePath,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string layout = input.substr(0, cut);
    g_state = cut == std::string::npos ? "" : input.substr(cut + 1);
    setenv("HALVEX_SIM_BOARDS", layout.c_str(), 1);
    unsetenv("HALVEX_SIM_OPEN");
    unsetenv("HALVEX_SIM_LOG");
    unsetenv("HALVEX_SIM_STATE");

    const BoardAccess access = makeSimulatedAccess(&MEMORY_FILES);
    selectBoardAccess(&access);
    std::vector<SimBoard> described;
    BoardList boards;
    ApplyRequest request;
    const ApplyOutcome listed = applyClock(boards, request);
    if (!SimMachine::parseBoards(layout, &described)) {
        // The driver does not open, and says why.
        FUZZ_CHECK(listed.status == ApplyStatus::NoDriver, layout);
        FUZZ_CHECK(!access.takeFailure().empty(), layout);
        selectBoardAccess(nullptr);
        return 0;
    }
    for (size_t i = 0; i < described.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            FUZZ_CHECK(described[i].pciAddress() != described[j].pciAddress(), layout);
    // Every board the description holds is found.
    FUZZ_CHECK(listed.boardCount == described.size(), layout);
    request.mode = ApplyMode::Write;
    request.mhz = MIN_CLOCK_MHZ + static_cast<unsigned>(size % PLL_TABLE_SIZE);
    BoardList again;
    const ApplyOutcome written = applyClock(again, request);
    FUZZ_CHECK(written.boardCount == described.size(), layout);
    if (written.status == ApplyStatus::Done) {
        for (unsigned i = 0; i < again.count(); ++i)
            FUZZ_CHECK(again.readClockMHz(i) == pllFrequencyMHz(PllTable[request.mhz - MIN_CLOCK_MHZ]), layout);
        // The state written is one the next start takes up again.
        SimMachine next;
        next.boards = described;
        FUZZ_CHECK(next.loadState(g_state, layout), g_state);
    }
    selectBoardAccess(nullptr);
    return 0;
}
