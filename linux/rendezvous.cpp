#include "linux/rendezvous.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/posix_files.h"
#include "text/escaped.h"

namespace {

constexpr const char* RUN_FOLDER = "/run/halvex";
// The try answers as soon as it reads the request; one that does not within
// this time is stopped or stuck, and keeps nothing it has not answered.
constexpr int ANSWER_WAIT_MS = 10000;

std::string failed(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + escaped(path) + ": " + strerror(errno);
}

// The rendezvous' folder, opened for the whole of a step. Its descriptor
// names the socket, so that a folder however deep stays within the 108 bytes
// a socket address holds; and it is locked while a step checks for a live
// try and makes or removes the socket, so that two tries started together
// cannot both take the place.
class Folder {
public:
    explicit Folder(const Rendezvous& place)
        : path_(place.folder + "/" + place.name),
          fd_(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        snprintf(address_.sun_path, sizeof address_.sun_path, "/proc/self/fd/%d/%s", fd_, place.name.c_str());
    }
    ~Folder() {
        if (fd_ >= 0)
            close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void lock() const { flock(fd_, LOCK_EX); }
    const std::string& path() const { return path_; }

    // A socket connected to the place, or -1 with errno: ENOENT when no
    // socket is there, ECONNREFUSED when nothing listens on it.
    int connect() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0)
            return fd;
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }

    // A socket nobody listens on any more; false (with why) when something
    // else is in its place, which is left alone.
    bool removeStale(std::string* problem) const {
        struct stat status;
        const std::string name = path_.substr(path_.rfind('/') + 1);
        if (fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (!S_ISSOCK(status.st_mode)) {
            *problem = escaped(path_) + " is in the way: it is not a socket";
            return false;
        }
        if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
            *problem = failed("remove the stale", path_);
            return false;
        }
        return true;
    }

    int listen(std::string* problem) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Only the user who tries the clock (root, for the machine's own
        // boards) may keep it.
        const mode_t mask = umask(0077);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
        umask(mask);
        if (bound && ::listen(fd, 4) == 0)
            return fd;
        *problem = failed("make", path_);
        if (fd >= 0)
            close(fd);
        return -1;
    }

private:
    std::string path_;
    int fd_;
    sockaddr_un address_ = {AF_UNIX, {}};
};

// The process at the other end of the connected socket `fd`; 0 when unknown.
unsigned long peerProcess(int fd) {
    ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? static_cast<unsigned long>(peer.pid) : 0;
}

// Whether `a` and `b` name the same folder.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

Rendezvous rendezvousFor(const Options& options) {
    if (!options.simulate) {
        const std::string root = options.parameter ? options.parameterValue : SYSFS_DEFAULT_ROOT;
        if (sameFolder(root, SYSFS_DEFAULT_ROOT))
            return {RUN_FOLDER, "try.socket"};
        return {root, "halvex-try.socket"};
    }
    const std::string state = simulatedStatePath(&POSIX_SIM_FILES);
    if (state.empty())
        return {};
    const size_t slash = state.rfind('/');
    if (slash == std::string::npos)
        return {".", state + ".try.socket"};
    return {slash == 0 ? "/" : state.substr(0, slash), state.substr(slash + 1) + ".try.socket"};
}

int listenForKeep(const Rendezvous& place, std::string* problem) {
    if (place.folder == RUN_FOLDER && mkdir(RUN_FOLDER, 0755) != 0 && errno != EEXIST) {
        *problem = failed("make", RUN_FOLDER);
        return -1;
    }
    const Folder folder(place);
    if (!folder.isOpen()) {
        *problem = failed("open", place.folder);
        return -1;
    }
    folder.lock();
    const int peer = folder.connect();
    if (peer >= 0) {
        close(peer);
        *problem = "another clock is being tried on these boards (" + escaped(folder.path()) +
                   "); keep it or let it go back first";
        return -1;
    }
    if (errno != ENOENT && errno != ECONNREFUSED) {
        *problem = failed("reach", folder.path());
        return -1;
    }
    if (!folder.removeStale(problem))
        return -1;
    return folder.listen(problem);
}

bool tryWaits(const Rendezvous& place, unsigned long* pid) {
    const Folder folder(place);
    const int fd = folder.isOpen() ? folder.connect() : -1;
    if (fd < 0)
        return false;
    *pid = peerProcess(fd);
    close(fd);
    return true;
}

void stopListening(const Rendezvous& place, int listener) {
    const std::string path = place.folder + "/" + place.name;
    unlink(path.c_str());
    close(listener);
}

KeepResult askToKeep(const Rendezvous& place, unsigned long* pid, std::string* problem) {
    const Folder folder(place);
    if (!folder.isOpen()) {
        if (errno == ENOENT)
            return KeepResult::NoTry;
        *problem = failed("open", place.folder);
        return KeepResult::Failed;
    }
    int fd = folder.connect();
    if (fd < 0 && errno == ECONNREFUSED) {
        // Checked again under the lock: a try may be taking the place now.
        folder.lock();
        fd = folder.connect();
        if (fd < 0 && errno == ECONNREFUSED && !folder.removeStale(problem))
            return KeepResult::Failed;
        if (fd < 0 && errno == ECONNREFUSED)
            return KeepResult::NoTry;
    }
    if (fd < 0) {
        if (errno == ENOENT)
            return KeepResult::NoTry;
        *problem = failed("reach", folder.path()) + (errno == EACCES ? " (run as the user trying the clock)" : "");
        return KeepResult::Failed;
    }
    *pid = peerProcess(fd);
    char answer[sizeof KEEP_ANSWER] = {};
    size_t got = 0;
    pollfd wait = {fd, POLLIN, 0};
    if (send(fd, KEEP_REQUEST, strlen(KEEP_REQUEST), MSG_NOSIGNAL) == static_cast<ssize_t>(strlen(KEEP_REQUEST))) {
        while (got < sizeof answer - 1 && poll(&wait, 1, ANSWER_WAIT_MS) == 1) {
            const ssize_t part = read(fd, answer + got, sizeof answer - 1 - got);
            if (part <= 0)
                break;
            got += static_cast<size_t>(part);
        }
    }
    close(fd);
    return strcmp(answer, KEEP_ANSWER) == 0 ? KeepResult::Kept : KeepResult::Ended;
}
