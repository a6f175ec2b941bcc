// The boot guard's record as the service reads it from its state folder at
// every boot and resume: read only as written, and the step taken on it
// never writes a clock it holds back.
#include "fuzz/check.h"
#include "linux/guard_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    GuardRecord found;
    if (!parseGuardRecord(text, &found))
        return 0;
    // One spelling per record.
    FUZZ_CHECK(formatGuardRecord(found) == text, text);
    GuardRecord pending;
    pending.boot = "0ce88999-b51f-4f47-a873-4132fdbe7e63";
    pending.mhz = found.mhz;
    pending.board = found.board;
    for (GuardStart start : {GuardStart::Boot, GuardStart::Resume}) {
        const GuardStep step = guardStep(&found, start, pending);
        // A clock written is first recorded as pending for this boot.
        FUZZ_CHECK(!step.apply || (step.store && formatGuardRecord(step.next) == formatGuardRecord(pending)), text);
        // A clock held back stays held back for this boot and the next.
        FUZZ_CHECK(step.apply || holdsBack(step.store ? step.next : found, pending.boot), text);
        FUZZ_CHECK(step.apply != (holdsBack(found, pending.boot) && !(start == GuardStart::Boot &&
                                                                     found.state == GuardState::Holding &&
                                                                     found.boot == pending.boot)),
                   text);
    }
    return 0;
}
