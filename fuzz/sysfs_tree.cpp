// A whole sysfs tree: the input laid out as a small tree in a folder of its
// own, then the halvex command itself run on it, `list` and then `set`, and
// what it says held against what the tree then holds. After each run the
// tree is compared with what it held before: only the command register
// (bytes 4 to 7 of `config`) of a board the command named, and in `set` its
// chips' register windows in BAR0's file, may change; a board it refused with
// nothing written is unchanged; every chip of a board it lists as set holds
// the setting; it never fails without saying why, and nothing it says could
// drive a terminal.
//
// The input is a list of records, each a type byte, a NUL-ended path below
// the tree, and what the type needs:
//   'd'  a folder
//   'f'  a file: its size (u32, little-endian), a count of pieces (u8), each
//        an offset (u32), a length (u16) and that many bytes; the rest is zero
//   'p'  a named pipe
//   'l'  a symbolic link: its NUL-ended target, a relative path that stays
//        inside the tree
// Paths never leave the tree (no "..", no leading "/"); folders above a path
// are made as needed.
//
// HALVEX_FUZZ_TREE=DIR only lays an input out in DIR, to look at it.
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "board/pll.h"
#include "board/vsa100.h"
#include "fuzz/check.h"
#include "linux/halvex.h"

// Where a sanitizer writes its report; weak, as a build without one (a
// fuzzing service's plain libFuzzer build) has no such function.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

constexpr uint32_t MAX_FILE_SIZE = 256u << 20;  // sparse: only what is written takes room
constexpr size_t MAX_COMPONENT = 64;
constexpr unsigned MAX_DEPTH = 4;
constexpr uint64_t CONFIG_COMMAND_START = 4, CONFIG_COMMAND_END = 8;

std::string g_base;  // holds the tree of the run, <base>/tree
std::string g_root;

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool take(void* to, size_t n) {
        if (size_t(end - p) < n)
            return false;
        memcpy(to, p, n);
        p += n;
        return true;
    }
    template <typename T>
    bool number(T* value) {
        uint8_t bytes[sizeof(T)];
        if (!take(bytes, sizeof bytes))
            return false;
        *value = 0;
        for (size_t i = sizeof bytes; i-- > 0;)
            *value = static_cast<T>(*value << 8 | bytes[i]);
        return true;
    }
    bool text(std::string* value) {
        const void* nul = memchr(p, '\0', size_t(end - p));
        if (!nul)
            return false;
        value->assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
        p = static_cast<const uint8_t*>(nul) + 1;
        return true;
    }
};

// A relative path that cannot leave the folder it is taken from.
bool isSafePath(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return false;
    unsigned depth = 0;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > MAX_COMPONENT || ++depth > MAX_DEPTH)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

void makeParents(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir((g_root + "/" + path.substr(0, slash)).c_str(), 0755);
}

void makeFile(const std::string& where, Reader& in) {
    uint32_t size;
    uint8_t pieces;
    if (!in.number(&size) || !in.number(&pieces))
        return;
    size %= MAX_FILE_SIZE + 1;
    const int fd = open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (ftruncate(fd, size) == 0) {
        for (unsigned i = 0; i < pieces; ++i) {
            uint32_t offset;
            uint16_t length;
            if (!in.number(&offset) || !in.number(&length) || size_t(in.end - in.p) < length)
                break;
            if (offset < size)
                (void)!pwrite(fd, in.p, std::min<uint64_t>(length, size - offset), offset);
            in.p += length;
        }
    }
    close(fd);
}

void layOut(const uint8_t* data, size_t size) {
    mkdir(g_root.c_str(), 0755);
    Reader in{data, data + size};
    uint8_t type;
    std::string path;
    while (in.number(&type) && in.text(&path)) {
        const bool safe = isSafePath(path);
        if (safe)
            makeParents(path);
        const std::string where = g_root + "/" + path;
        if (type == 'f') {
            if (safe)
                makeFile(where, in);
            else
                break;  // its payload cannot be skipped safely
        } else if (type == 'd' && safe) {
            mkdir(where.c_str(), 0755);
        } else if (type == 'p' && safe) {
            mkfifo(where.c_str(), 0644);
        } else if (type == 'l') {
            std::string target;
            if (!in.text(&target))
                break;
            if (safe && isSafePath(target))
                (void)!symlink(target.c_str(), where.c_str());
        }
    }
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void removeTree() { nftw(g_root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// What a regular file holds where it holds anything: the pages of its data
// extents (a BAR file is large and sparse), the holes left out.
constexpr uint64_t PAGE = 4096;

struct FileState {
    uint64_t size = 0;
    std::map<uint64_t, std::string> pages;  // by offset, PAGE bytes each
};

// Every entry below the tree by its path, without following links: a file's
// state, else its type (and a link's target).
struct TreeState {
    std::map<std::string, FileState> files;
    std::map<std::string, std::string> others;
};

TreeState* g_snapshot = nullptr;

int recordEntry(const char* path, const struct stat* status, int, struct FTW*) {
    const std::string name = path + g_root.size();
    if (!S_ISREG(status->st_mode)) {
        char target[PATH_MAX] = "";
        if (S_ISLNK(status->st_mode))
            (void)!readlink(path, target, sizeof target - 1);
        g_snapshot->others[name] = std::to_string(status->st_mode & S_IFMT) + " " + target;
        return 0;
    }
    FileState& file = g_snapshot->files[name];
    file.size = static_cast<uint64_t>(status->st_size);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    FUZZ_CHECK(fd >= 0, name);
    for (off_t data = lseek(fd, 0, SEEK_DATA); data >= 0; data = lseek(fd, data, SEEK_DATA)) {
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        for (uint64_t page = uint64_t(data) / PAGE * PAGE; page < uint64_t(hole); page += PAGE) {
            std::string bytes(PAGE, '\0');
            FUZZ_CHECK(pread(fd, &bytes[0], PAGE, static_cast<off_t>(page)) >= 0, name);
            file.pages[page] = bytes;
        }
        data = hole;
    }
    close(fd);
    return 0;
}

TreeState snapshot() {
    TreeState state;
    g_snapshot = &state;
    nftw(g_root.c_str(), recordEntry, 16, FTW_PHYS);
    return state;
}

// The first and the last byte that differ between two states of a file;
// false when none does.
bool changedRange(const FileState& before, const FileState& after, uint64_t* first, uint64_t* last) {
    if (before.pages == after.pages)
        return false;
    static const std::string zeros(PAGE, '\0');
    bool changed = false;
    auto compare = [&](uint64_t page) {
        const auto a = before.pages.find(page), b = after.pages.find(page);
        const std::string& x = a == before.pages.end() ? zeros : a->second;
        const std::string& y = b == after.pages.end() ? zeros : b->second;
        if (x == y)
            return;
        for (uint64_t i = 0; i < PAGE; ++i)
            if (x[i] != y[i]) {
                *first = changed ? std::min(*first, page + i) : page + i;
                *last = changed ? std::max(*last, page + i) : page + i;
                changed = true;
            }
    };
    for (const auto& page : before.pages)
        compare(page.first);
    for (const auto& page : after.pages)
        compare(page.first);
    return changed;
}

// The path below the tree of what `path` (below the tree) stands for, links
// followed; "" when it is not there.
std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    char base[PATH_MAX];
    if (!realpath((g_root + path).c_str(), real) || !realpath(g_root.c_str(), base))
        return "";
    const std::string text = real;
    return text.compare(0, strlen(base), base) == 0 ? text.substr(strlen(base)) : "";
}

uint32_t wordAt(const TreeState& state, const std::string& file, uint64_t offset) {
    const auto found = state.files.find(file);
    if (found == state.files.end())
        return 0;
    const auto page = found->second.pages.find(offset / PAGE * PAGE);
    if (page == found->second.pages.end())
        return 0;
    uint32_t word;
    memcpy(&word, page->second.data() + offset % PAGE, sizeof word);  // the words lie within a page
    return word;
}

// What a run of the command said.
struct Said {
    int status;
    std::string out, err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

void reportTo(int fd) {
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

// The command run in this process on `words`, its output caught. A
// sanitizer's report still goes to the real stderr.
Said runHalvex(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"halvex"};
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    const int out = memfd_create("halvex-out", MFD_CLOEXEC), err = memfd_create("halvex-err", MFD_CLOEXEC);
    FUZZ_CHECK(savedOut >= 0 && savedErr >= 0 && out >= 0 && err >= 0, "cannot catch the command's output");
    reportTo(savedErr);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    Said said;
    said.status = halvexMain(static_cast<int>(argv.size() - 1), argv.data());
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    reportTo(STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    said.out = readAll(out);
    said.err = readAll(err);
    close(out);
    close(err);
    const std::string run = words.back() + ": " + said.err;
    FUZZ_CHECK(unsafeForTerminal(said.out).empty() && unsafeForTerminal(said.err).empty(), run);
    FUZZ_CHECK(said.status == 0 || !said.err.empty(), "failed without a word: " + run);
    return said;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// What the command said of each board, by its folder below the tree.
struct Boards {
    std::set<std::string> named;     // in any line
    std::set<std::string> listed;    // with its clock on stdout
    std::set<std::string> refused;   // "refused, nothing written"
};

const char DEVICES[] = "/devices/";

// The board lines "N  0000:bb:dd.f  C chips  ..." and the messages
// "halvex: board N (0000:bb:dd.f): ...".
Boards boardsIn(const Said& said) {
    Boards boards;
    for (const std::string& line : lines(said.out)) {
        const size_t start = line.find("  "), end = line.find("  ", start + 2);
        FUZZ_CHECK(start != std::string::npos && end != std::string::npos, line);
        const std::string folder = DEVICES + line.substr(start + 2, end - start - 2);
        boards.named.insert(folder);
        if (line.size() > 4 && line.compare(line.size() - 4, 4, "MHz)") == 0)
            boards.listed.insert(folder);
    }
    const std::string prefix = "halvex: board ";
    for (const std::string& line : lines(said.err)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t open = line.find(" ("), close = line.find("): ", open);
        FUZZ_CHECK(open != std::string::npos && close != std::string::npos, line);
        const std::string folder = DEVICES + line.substr(open + 2, close - open - 2);
        boards.named.insert(folder);
        if (line.find("): refused, nothing written: ") == close)
            boards.refused.insert(folder);
    }
    return boards;
}

// The chips of the board in `folder`, as its subsystem identifier (config
// bytes 0x2E and 0x2F) says.
unsigned chipsOf(const TreeState& state, const std::string& folder) {
    const uint32_t subsystem = wordAt(state, resolved(folder + "/config"), vsa100::PCI_SUBSYSTEM_ID & ~3u) >> 16;
    return vsa100::chipCountForSubsystem(static_cast<uint16_t>(subsystem));
}

// The tree's changes over one run that said `said`: only command registers
// and, where `windows`, chips' register windows of the boards it named may
// change; nothing of a board it refused, unless a board it wrote shares the
// file.
void checkRun(const TreeState& before, const TreeState& after, const Said& said, bool windows,
              const std::string& step) {
    const Boards boards = boardsIn(said);
    std::map<std::string, uint64_t> configs, bars;  // what may change, and the end of it
    for (const std::string& folder : boards.named) {
        if (boards.refused.count(folder))
            continue;
        configs[resolved(folder + "/config")] = CONFIG_COMMAND_END;
        if (windows)
            bars[resolved(folder + "/resource0")] = uint64_t(chipsOf(before, folder)) * vsa100::CHIP_WINDOW_SIZE;
    }
    configs.erase("");
    bars.erase("");
    FUZZ_CHECK(before.others == after.others, step + ": entries other than files changed");
    FUZZ_CHECK(before.files.size() == after.files.size(), step + ": files made or removed");
    for (const auto& entry : before.files) {
        const auto other = after.files.find(entry.first);
        FUZZ_CHECK(other != after.files.end(), step + ": " + entry.first + " removed");
        FUZZ_CHECK(other->second.size == entry.second.size, step + ": " + entry.first + " changed its size");
        uint64_t first, last;
        if (!changedRange(entry.second, other->second, &first, &last))
            continue;
        const auto config = configs.find(entry.first);
        const auto bar = bars.find(entry.first);
        const bool allowed =
            (config != configs.end() && first >= CONFIG_COMMAND_START && last < config->second) ||
            (bar != bars.end() && last < bar->second);
        FUZZ_CHECK(allowed, step + ": " + entry.first + " written at " + std::to_string(first) + " to " +
                                std::to_string(last) + "; the command said:\n" + said.out + said.err);
    }
}

void run(unsigned mhz) {
    TreeState before = snapshot();
    const Said listed = runHalvex({"--sysfs", g_root, "list"});
    TreeState after = snapshot();
    checkRun(before, after, listed, false, "list");
    before = after;
    const Said set = runHalvex({"--sysfs", g_root, "set", std::to_string(mhz)});
    after = snapshot();
    checkRun(before, after, set, true, "set");
    // Every chip of a board listed as set holds the setting asked for.
    for (const std::string& folder : boardsIn(set).listed) {
        const std::string bar = resolved(folder + "/resource0");
        for (unsigned chip = 0; chip < chipsOf(after, folder); ++chip)
            FUZZ_CHECK(wordAt(after, bar, uint64_t(chip) * vsa100::CHIP_WINDOW_SIZE + vsa100::REG_PLL_CONTROL) ==
                           PllTable[mhz - MIN_CLOCK_MHZ],
                       "chip " + std::to_string(chip) + " of " + folder + " listed as set but not written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A memory file system where there is one: the trees are made and
    // removed thousands of times a second.
    char base[] = "/dev/shm/halvex-fuzz-XXXXXX";
    char fallback[] = "/tmp/halvex-fuzz-XXXXXX";
    const char* made = mkdtemp(base);
    if (!made)
        made = mkdtemp(fallback);
    FUZZ_CHECK(made != nullptr, "no temporary folder");
    g_base = made;
    g_root = g_base + "/tree";
    atexit([] { rmdir(g_base.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // HALVEX_FUZZ_TREE=DIR: lay the input out in DIR (new) and keep it there,
    // for `halvex --sysfs DIR` to be run on it; nothing else is done.
    if (const char* keep = getenv("HALVEX_FUZZ_TREE")) {
        g_root = keep;
        layOut(data, size);
        return 0;
    }
    removeTree();
    layOut(data, size);
    run(MIN_CLOCK_MHZ + static_cast<unsigned>(size % PLL_TABLE_SIZE));
    removeTree();
    return 0;
}
