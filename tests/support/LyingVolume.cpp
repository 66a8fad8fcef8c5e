/*
 * Starts the lying-volume FUSE simulator as a child process, waits for it to mount at a path
 * inside this process's private mount namespace, and tears it down again. The constructor checks
 * each prerequisite in turn and stops at the first one missing, setting skip_, or at the first
 * failure, setting error_. path_ is set only once the mount point resolves, and the destructor
 * unmounts only when it is set. Lie() reaches the running child only through the control file,
 * which it replaces whole each time.
 */
#include "support/LyingVolume.h"

#include "support/TempDir.h"
#include "support/TmpfsVolume.h"
#include "support/World.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace dltest {

namespace {

// Reads /proc/self/mountinfo, whose fifth whitespace-separated field is the mount point, and looks
// for an exact match with path. A missing or unreadable file gives false.
bool Mounted(const std::string& path) {
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string id, parent, dev, root, point;
        in >> id >> parent >> dev >> root >> point;
        if (point == path) return true;
    }
    return false;
}

} // namespace

LyingVolume::LyingVolume(const std::string& path, const std::string& work) : control_(work + "/control") {
    std::string why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skip_ = "no /dev/fuse";
        return;
    }
    if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
        skip_ = "python3-fusepy is not installed";
        return;
    }
    if (!dltest::EnterPrivateMountNamespace(&why)) {
        skip_ = "needs a private mount namespace (run as root): " + why;
        return;
    }
    ::mkdir(path.c_str(), 0755);
    char real[PATH_MAX];
    // realpath resolves links and relative parts, so path_ can be compared as a string with the
    // resolved mount points in mountinfo.
    if (!::realpath(path.c_str(), real)) {
        error_ = "no mount point " + path;
        return;
    }
    path_ = real;
    const std::string tool = SourceDir() + "/tools/lying-volume";
    const std::string store = work + "/store", log = work + "/lying.log";
    const std::string pid = std::to_string(::getpid());
    // The child gets this process's id to watch, which lets it end when this process does, and
    // starts with the switches set to "off".
    std::vector<std::string> args = {"/usr/bin/python3", tool,         path_, "--store", store, "--control",
                                     control_,           "--set",      "off", "--watch-pid", pid};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output goes to the log in append mode, and dup2 points standard error at the same
    // file, so the log read back on failure holds both streams.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int r = posix_spawn(&child_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) {
        error_ = "posix_spawn failed";
        child_ = -1;
        return;
    }
    // A hang guard only: the mount normally shows within a second.
    for (int i = 0; i < 600 && !Mounted(path_); i++) {
        int st;
        // If the child has already exited, the mount can never appear, so the wait ends early and
        // the child's log becomes the error.
        if (::waitpid(child_, &st, WNOHANG) == child_) {
            child_ = -1;
            error_ = "lying-volume ended: " + dltest::ReadWholeFile(log);
            return;
        }
        ::usleep(50 * 1000);
    }
    // Reached after at most 600 polls of 50 ms, about 30 seconds.
    if (!Mounted(path_)) error_ = "lying-volume did not mount: " + dltest::ReadWholeFile(log);
}

LyingVolume::~LyingVolume() {
    // MNT_DETACH detaches the mount even while files on it are still open.
    if (!path_.empty() && Mounted(path_)) ::umount2(path_.c_str(), MNT_DETACH);
    if (child_ > 0) {
        int st;
        // Gives the child up to 400 polls of 50 ms, about 20 seconds, to exit after the unmount.
        // If it is still alive after that, it is killed and reaped so it does not stay a zombie.
        for (int i = 0; i < 400 && ::waitpid(child_, &st, WNOHANG) == 0; i++)
            ::usleep(50 * 1000);
        if (::waitpid(child_, &st, WNOHANG) == 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, &st, 0);
        }
    }
}

// Writes a temporary file first and renames it over control_, so the child only ever reads a whole
// set of switches. Returns false if either the write or the rename fails.
bool LyingVolume::Lie(const std::string& switches) const {
    const std::string tmp = control_ + ".tmp";
    return dltest::WriteWholeFile(tmp, switches + "\n") && ::rename(tmp.c_str(), control_.c_str()) == 0;
}

} // namespace dltest
