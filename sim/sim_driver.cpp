#include "sim/sim_driver.h"

#include <cstdlib>

#include "sim/sim_machine.h"
#include "text/escaped.h"

namespace {

const char DEFAULT_BOARDS[] = "0:9:0x0004:0xE4000008:0xE721;1:0:0x0002:0xD8000008:0x3B05";
constexpr uint32_t STATUS_BAD_DESCRIPTION = 0xC0000001;

std::string environment(const char* name, bool* present = nullptr) {
    const char* value = getenv(name);
    if (present)
        *present = value != nullptr;
    return value ? value : "";
}

// The machine the environment describes, and the files behind it: the state
// of the simulated method, a machine that knows where it is kept.
struct Environment : SimMachine {
    explicit Environment(const SimFiles* platformFiles);
    // The description is refused: DrvOpen fails, and `reason` is the
    // machine's failure.
    void refuse(const std::string& reason) {
        openStatus = STATUS_BAD_DESCRIPTION;
        failures.push_back(reason);
    }

    const SimFiles* files;
    std::string layout;     // the board description, which tags the state
    std::string logPath;    // "" for none
    std::string statePath;  // "" for none
};

// The keeper is handed the machine it keeps, which is an environment's.
const Environment& environmentOf(const SimMachine& machine) { return static_cast<const Environment&>(machine); }

// The state file is the boards, shared by every process as hardware is:
// registers are read from it again before each access, so that a clock
// another process wrote is seen. A state from other boards, or a damaged one,
// is ignored: the boards keep the values they have (at first, their initial
// ones).
void refresh(SimMachine& machine) {
    const Environment& e = environmentOf(machine);
    if (!e.statePath.empty())
        machine.loadState(e.files->readSmall(e.statePath), e.layout);
}

// After every write the state is saved, whether or not a register changed;
// every call goes to the log.
void recorded(SimMachine& machine, bool wrote) {
    const Environment& e = environmentOf(machine);
    if (wrote && !e.statePath.empty() && !e.files->replace(e.statePath, machine.saveState(e.layout)))
        machine.failures.push_back("cannot write " + escaped(e.statePath));
    if (!e.logPath.empty())
        e.files->appendLine(e.logPath,
                            std::to_string(e.files->processId()) + " " + SimMachine::formatCall(machine.calls.back()));
    machine.calls.clear();
}

const SimKeeper KEEPER = {.refresh = refresh, .recorded = recorded};

Environment::Environment(const SimFiles* platformFiles) : files(platformFiles) {
    bool present;
    layout = environment("HALVEX_SIM_BOARDS", &present);
    if (!present)
        layout = DEFAULT_BOARDS;
    // A description that is not understood is refused whole, with the
    // reason: a machine half as described would pass for the one meant.
    if (!SimMachine::parseBoards(layout, &boards))
        refuse("HALVEX_SIM_BOARDS is not a board description: '" + escaped(layout) + "'");
    const std::string status = environment("HALVEX_SIM_OPEN");
    uint32_t openStatus = 0;
    if (!status.empty() && !SimMachine::parseNumber(status, 0xFFFFFFFF, &openStatus))
        refuse("HALVEX_SIM_OPEN is not a number: '" + escaped(status) + "'");
    if (this->openStatus == 0)
        this->openStatus = openStatus;
    logPath = environment("HALVEX_SIM_LOG");
    statePath = simulatedStatePath(files);
    if (!statePath.empty())
        loadState(files->readSmall(statePath), layout);
    keeper = &KEEPER;
}

void deleteEnvironment(void* state) { delete static_cast<Environment*>(static_cast<SimMachine*>(state)); }

}  // namespace

std::string simulatedStatePath(const SimFiles* files) {
    bool present;
    const std::string path = environment("HALVEX_SIM_STATE", &present);
    if (!present)
        return files->defaultStatePath();
    return path == "none" ? "" : path;
}

BoardAccess makeSimulatedAccess(const SimFiles* files) {
    SimMachine* machine = new Environment(files);
    return {&SimMachine::METHOD, {machine, deleteEnvironment}};
}
