/*
 * Gives the simulated machine its file operations on POSIX: reads capped at SIM_MAX_STATE_SIZE,
 * replacement through a per-process temporary file that is fsynced and renamed over the target,
 * appends opened with O_APPEND, and the process id. makePosixSimulatedAccess hands this table to
 * makeSimulatedAccess.
 */
#include "sim/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string defaultStatePath() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    return std::string(runtime && *runtime ? runtime : "/tmp") + "/" + SIM_STATE_FILE_NAME;
}

std::string readSmall(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    text.resize(SIM_MAX_STATE_SIZE);
    // One read only: a failed read (-1) or an empty file gives "".
    const ssize_t got = read(fd, &text[0], text.size());
    close(fd);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped. Any other error, or a write of zero bytes, gives false, so the loop cannot
        // spin.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool replace(const std::string& path, const std::string& text) {
    // The process id keeps two processes replacing the same state off one temporary. On any
    // failure the temporary is unlinked and the old file stays whole.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, text) && fsync(fd) == 0;
    close(fd);
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

void appendLine(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, text + "\n");
        close(fd);
    }
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

}  // namespace

const SimFiles POSIX_SIM_FILES = {
    .readSmall = readSmall,
    .replace = replace,
    .appendLine = appendLine,
    .processId = processId,
    .defaultStatePath = defaultStatePath,
};

BoardAccess makePosixSimulatedAccess() { return makeSimulatedAccess(&POSIX_SIM_FILES); }
