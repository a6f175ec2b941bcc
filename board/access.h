// One way of reaching PCI configuration space and physical memory, as a table
// of the board code's seven operations (board/driver.h) and what a method
// knows beyond them, each handed the method's own state, as pciutils' methods
// are handed their `struct pci_access`. The Linux command picks one at run
// time (sysfs, or the simulated machine), the stand-in Halvex.dll exports the
// simulated machine's, and the in-process tests give it their own machine.
// Halvex.exe does not use it: it calls the driver library's ordinals directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AccessMethod {
    const char* name;
    uint32_t (*open)(void* state);
    uint8_t (*busCount)(void* state);
    uint16_t (*configReadWord)(void* state, uint32_t pciAddress, uint32_t offset);
    uint32_t (*configReadDword)(void* state, uint32_t pciAddress, uint32_t offset);
    uint32_t (*configWriteDword)(void* state, uint32_t pciAddress, uint32_t offset, uint32_t value);
    uint32_t (*memoryReadDword)(void* state, uint32_t physicalAddress);
    uint32_t (*memoryWriteDword)(void* state, uint32_t physicalAddress, uint32_t value);

    // A setting only this method understands (the sysfs method's "path"),
    // made before open; false when the method has no such parameter.
    bool (*setParameter)(void* state, const char* name, const std::string& value);
    // What stands in the way of reaching the board at `pciAddress` beyond what
    // the board code finds in configuration space (asked after it), found out
    // before anything is written to it (the readout writes its command
    // register too); "" when nothing does, else why. `chips` is how many
    // register windows the caller will touch (a write to a chip past the end
    // of its BAR would land in whatever lies behind it); `forWrite` whether it
    // will write them.
    std::string (*boardProblem)(void* state, uint32_t pciAddress, unsigned chips, bool forWrite);
    // The first failure (operation, path, system error) since the last call,
    // taken; "" when there was none.
    std::string (*takeFailure)(void* state);
    // After open: what the user should know that is no failure (boards the
    // method sees but the board code cannot address), taken.
    std::vector<std::string> (*takeWarnings)(void* state);
};

// For a state its program keeps itself.
inline void keepAccessState(void*) {}

// A method with its state. The state goes with the access unless its deleter
// is keepAccessState.
struct BoardAccess {
    const AccessMethod* method = nullptr;
    std::unique_ptr<void, void (*)(void*)> state{nullptr, keepAccessState};

    // What a front end asks of the method beyond the driver's operations.
    bool setParameter(const char* name, const std::string& value) const {
        return method->setParameter(state.get(), name, value);
    }
    std::string boardProblem(uint32_t pciAddress, unsigned chips, bool forWrite) const {
        return method->boardProblem(state.get(), pciAddress, chips, forWrite);
    }
    std::string takeFailure() const { return method->takeFailure(state.get()); }
    std::vector<std::string> takeWarnings() const { return method->takeWarnings(state.get()); }
};

// For a method's takeFailure: the first of the failures kept, all of them taken.
inline std::string takeFirstFailure(std::vector<std::string>* failures) {
    const std::string first = failures->empty() ? "" : failures->front();
    failures->clear();
    return first;
}

// The board code's calls go to `access` from now on: a global, as the
// driver's operations carry no context.
void selectBoardAccess(const BoardAccess* access);
