#include "linux/boot_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "apply/whole_number.h"
#include "linux/options.h"
#include "text/escaped.h"

const char GUARD_FILE[] = "guard";
const char GUARD_RELEASE_COMMAND[] = "systemctl restart halvex";

namespace {

const char BOOT_ID[] = "/proc/sys/kernel/random/boot_id";
const char NEW_SUFFIX[] = ".new";
// Far more than a record: a longer file is not one.
constexpr size_t MOST_READ = 512;

std::string folderPath() {
    const char* folder = getenv("STATE_DIRECTORY");
    // systemd lists several folders parted by ':' when a unit has several;
    // ours have one.
    return folder && *folder ? folder : "/var/lib/halvex";
}

// The folder and the record as messages show them: the folder comes from
// the environment.
std::string shownFolder() {
    return escaped(folderPath());
}

std::string shownRecord() {
    return escaped(folderPath() + "/" + GUARD_FILE);
}

void fail(const std::string& what) {
    fprintf(stderr, "%s: %s: %s\n", PROGRAM, what.c_str(), strerror(errno));
}

// This boot's boot_id; "" (told) when it cannot be read.
std::string thisBoot() {
    std::string boot;
    FILE* f = fopen(BOOT_ID, "re");
    char line[64];
    if (f && fgets(line, sizeof line, f)) {
        boot = line;
        if (!boot.empty() && boot.back() == '\n')
            boot.pop_back();
    }
    if (f)
        fclose(f);
    if (!isBootId(boot)) {
        fprintf(stderr, "%s: cannot read this boot's identifier from %s\n", PROGRAM, BOOT_ID);
        return "";
    }
    return boot;
}

uint64_t runningMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The state folder, opened and locked against the other starts of the
// service (a resume's and the guard's waiter may meet); -1 when it cannot be,
// errno kept.
int lockFolder() {
    const int folder = open(folderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && flock(folder, LOCK_EX) != 0) {
        const int error = errno;
        close(folder);
        errno = error;
        return -1;
    }
    return folder;
}

// For the guard's own commands: no folder, no record to guard (the service
// never wrote), which is no failure.
int lockFolderToGuard(int* status) {
    const int folder = lockFolder();
    *status = EXIT_DONE;
    if (folder < 0 && errno != ENOENT) {
        fail("cannot open the state folder " + shownFolder());
        *status = EXIT_UNREACHABLE;
    }
    return folder;
}

// Unreadable: the file could not be read (errno kept); Malformed: it was,
// and it is no record.
enum class Found { None, Record, Unreadable, Malformed };

Found readRecord(int folder, GuardRecord* record) {
    const int fd = openat(folder, GUARD_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Found::None : Found::Unreadable;
    char text[MOST_READ + 1];
    size_t length = 0;
    ssize_t got;
    while (length < sizeof text && (got = read(fd, text + length, sizeof text - length)) > 0)
        length += static_cast<size_t>(got);
    close(fd);
    return parseGuardRecord(std::string(text, length), record) ? Found::Record : Found::Malformed;
}

// Replaces the record with `record` so that a power-off at any moment finds
// either the old one or the new one, the new one for certain once this has
// returned true: written beside it, synced, renamed over it, the folder
// synced.
bool storeRecord(int folder, const GuardRecord& record) {
    const std::string temporary = std::string(GUARD_FILE) + NEW_SUFFIX;
    const std::string text = formatGuardRecord(record);
    const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Readable by all whatever the service's umask: list shows a hold to
    // any user.
    bool stored = fd >= 0 && fchmod(fd, 0644) == 0 &&
                  write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && stored) {
        stored = false;
        error = errno;
    }
    errno = error;
    stored = stored && renameat(folder, temporary.c_str(), folder, GUARD_FILE) == 0 && fsync(folder) == 0;
    if (!stored)
        fail("cannot write " + shownRecord());
    return stored;
}

const char MALFORMED[] = " is not a record halvex wrote; remove it to have the clock applied again";

std::string clockText(const GuardRecord& record) {
    char text[48];
    if (record.board == ALL_BOARDS)
        snprintf(text, sizeof text, "%u MHz", record.mhz);
    else
        snprintf(text, sizeof text, "%u MHz on board %u", record.mhz, record.board);
    return text;
}

}  // namespace

std::string holdLine(const GuardRecord& record) {
    char when[64] = "?";
    const time_t written = static_cast<time_t>(record.written);
    tm local;
    if (localtime_r(&written, &local))
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %Z", &local);
    return std::string(PROGRAM) + ": " + clockText(record) + " held back, nothing written: the boot that wrote it at " +
           when + " stopped before it was known to hold; to apply it again: " + GUARD_RELEASE_COMMAND;
}

bool readGuardSeconds(const char* text, unsigned* seconds) {
    if (!text || !*text) {
        *seconds = DEFAULT_GUARD_SECONDS;
        return true;
    }
    return parseWholeNumber(text, MAX_GUARD_SECONDS, seconds) && *seconds != 0;
}

GuardGate passGuard(GuardStart start, const ApplyRequest& request) {
    GuardRecord pending;
    pending.boot = thisBoot();
    if (pending.boot.empty())
        return GuardGate::Failed;
    pending.mhz = request.mhz;
    pending.board = request.board;
    const int folder = lockFolder();
    if (folder < 0) {
        fail("cannot open the state folder " + shownFolder() + ", nothing written");
        return GuardGate::Failed;
    }
    GuardRecord found;
    const Found what = readRecord(folder, &found);
    GuardGate gate = GuardGate::Failed;
    if (what == Found::Unreadable) {
        fail("cannot read " + shownRecord() + ", nothing written");
    } else if (what == Found::Malformed) {
        fprintf(stderr, "%s: %s%s; nothing written\n", PROGRAM, shownRecord().c_str(), MALFORMED);
    } else {
        // A clock set before 1970 is no reason to lose the record.
        pending.written = std::max<int64_t>(0, time(nullptr));
        pending.running = runningMilliseconds();
        const GuardStep step = guardStep(what == Found::Record ? &found : nullptr, start, pending);
        if (!step.store || storeRecord(folder, step.next))
            gate = step.apply ? GuardGate::Apply : GuardGate::Hold;
        if (gate == GuardGate::Hold)
            fprintf(stderr, "%s\n", holdLine(found).c_str());
    }
    close(folder);
    return gate;
}

int guardWait(unsigned guardSeconds) {
    const std::string boot = thisBoot();
    if (boot.empty())
        return EXIT_UNREACHABLE;
    for (;;) {
        int status;
        const int folder = lockFolderToGuard(&status);
        if (folder < 0)
            return status;
        GuardRecord record;
        const bool pending = readRecord(folder, &record) == Found::Record && record.state == GuardState::Pending &&
                             record.boot == boot;
        const uint64_t due = record.running + guardSeconds * uint64_t{1000};
        const uint64_t now = runningMilliseconds();
        if (pending && now >= due) {
            record.state = GuardState::Held;
            const bool stored = storeRecord(folder, record);
            close(folder);
            if (!stored)
                return EXIT_UNREACHABLE;
            printf("%s: %s held for %u s since it was written\n", PROGRAM, clockText(record).c_str(), guardSeconds);
            return EXIT_DONE;
        }
        close(folder);
        if (!pending)
            return EXIT_DONE;
        // The record may be written again meanwhile (a resume applies anew):
        // it is read again once this wait is over.
        const uint64_t wait = due - now;
        timespec rest = {static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr);
    }
}

int guardStop() {
    const std::string boot = thisBoot();
    if (boot.empty())
        return EXIT_UNREACHABLE;
    int status;
    const int folder = lockFolderToGuard(&status);
    if (folder < 0)
        return status;
    GuardRecord record;
    if (readRecord(folder, &record) == Found::Record && record.state == GuardState::Pending && record.boot == boot) {
        record.state = GuardState::Held;
        if (storeRecord(folder, record))
            printf("%s: stopped in order: %s held\n", PROGRAM, clockText(record).c_str());
        else
            status = EXIT_UNREACHABLE;
    }
    close(folder);
    return status;
}

void showHold() {
    const int folder = open(folderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    GuardRecord record;
    const Found what = readRecord(folder, &record);
    close(folder);
    // One the user may not read is left unsaid: the service tells of it.
    if (what == Found::Malformed)
        fprintf(stderr, "%s: warning: %s%s\n", PROGRAM, shownRecord().c_str(), MALFORMED);
    if (what == Found::Record && holdsBack(record, thisBoot()))
        fprintf(stderr, "%s\n", holdLine(record).c_str());
}
