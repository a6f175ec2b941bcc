// The board code's seven operations, sent to the access selected at run time
// with its state. With the stdcall convention and exported by ordinal, these
// are the stand-in Halvex.dll's exports too.
#include "board/access.h"
#include "board/driver.h"

namespace {
// The one global of the access methods: the driver's operations take no
// context, so the method and its state are found here.
const BoardAccess* g_access = nullptr;

const AccessMethod& method() { return *g_access->method; }
void* state() { return g_access->state.get(); }
}  // namespace

void selectBoardAccess(const BoardAccess* access) { g_access = access; }

extern "C" {
uint32_t DRVAPI DrvOpen(void) { return method().open(state()); }
uint8_t DRVAPI DrvPciBusCount(void) { return method().busCount(state()); }
uint16_t DRVAPI DrvPciReadWord(uint32_t a, uint32_t o) { return method().configReadWord(state(), a, o); }
uint32_t DRVAPI DrvPciReadDword(uint32_t a, uint32_t o) { return method().configReadDword(state(), a, o); }
uint32_t DRVAPI DrvPciWriteDword(uint32_t a, uint32_t o, uint32_t v) {
    return method().configWriteDword(state(), a, o, v);
}
uint32_t DRVAPI DrvMemReadDword(uint32_t p) { return method().memoryReadDword(state(), p); }
uint32_t DRVAPI DrvMemWriteDword(uint32_t p, uint32_t v) { return method().memoryWriteDword(state(), p, v); }
}
