/*
 * Keeps one run per user. A process takes the run with an exclusive, non-blocking flock on the
 * lock file. A later process connects to the owner's Unix socket, sends its link, shuts its
 * writing side and waits for a one-byte acknowledgement. The owner's TEscucha thread polls the
 * listening socket together with the read end of a stop pipe. It checks each accepted peer for the
 * same effective user, reads until the peer stops sending, acknowledges, and passes the link to
 * the callback. Claim or ClaimAlone must make the process owner before Listen will start. Stop
 * wakes the poll through the pipe and joins the thread before the pipe is closed.
 */
#include "app/SingleInstance.h"

#include "platform/StandardFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int kReadTimeoutMs = 2000; // a peer that stops sending is dropped after this

// True only for an absolute path that is itself a directory, owned by the effective user and with
// no group or other permission bits. Because lstat is used, a symlink to such a directory fails
// the test.
bool PrivateFolderOfOurs(const std::string& folder) {
    struct stat st;
    return !folder.empty() && folder[0] == '/' && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// sun_path must hold the path and its terminating zero, so a path of sizeof sun_path bytes or more
// is refused rather than cut. The memset leaves the rest of the address zero.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        // Loops over partial sends. MSG_NOSIGNAL makes a peer that has gone away give an error
        // instead of SIGPIPE ending the process. A send of zero bytes counts as failure, so the
        // loop cannot spin.
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Waits until fd is readable; false on time-out or error.
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // An interrupting signal retries with the full ms again, so the total wait can be longer
        // than ms.
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Reads one link from a connected peer (up to its end of sending) and acknowledges it.
bool ReadLink(int fd, std::string& link) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials of the connecting process. A peer of another user is
    // dropped before anything is read from it.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) return false;
    char buf[4096];
    for (;;) {
        // Each wait gets a fresh kReadTimeoutMs, so a peer that keeps sending slowly is read until
        // it closes.
        if (!WaitReadable(fd, kReadTimeoutMs)) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Zero bytes means the peer shut down its writing side, which HandOver does right after
        // sending the link.
        if (n == 0) break;
        // Bytes past kMaxLink are still read and dropped, so the peer's send does not block. With
        // 65000 bytes kept and 4096 read, room is 536 and only those bytes are appended.
        size_t room = TInstanciaUnica::kMaxLink - link.size();
        link.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    // This is the byte HandOver waits for. A failed write here does not change the result, because
    // the link has already been read.
    WriteAll(fd, "1", 1);
    return true;
}

} // namespace

// The owner's accept loop.
class TInstanciaUnica::TEscucha : public TThreadITV {
public:
    // stop_fd is the read end of the owner's stop pipe. Both descriptors are closed by
    // TInstanciaUnica, not by this thread.
    TEscucha(int listen_fd, int stop_fd, std::function<void(const std::string&)> on_link)
        : TThreadITV("TInstanciaUnica"), listen_fd_(listen_fd), stop_fd_(stop_fd),
          on_link_(std::move(on_link)) {}
    // Joining here keeps the thread from outliving the descriptors and callback it uses. Stop
    // writes to the pipe first, since the poll has no time-out.
    ~TEscucha() override { Join(); }

protected:
    void Run() override {
        for (;;) {
            pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            // With no time-out the loop wakes only for a connection, or for the stop pipe being
            // written or closed.
            int r = poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The stop pipe is checked before the listening socket, so a pending connection is not
            // served once Stop has written.
            if (r < 0 || (p[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
            if (!(p[0].revents & POLLIN)) continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string link;
            bool ok = ReadLink(fd, link);
            // The connection is closed before the callback runs, so the sender's wait for its
            // acknowledgement does not depend on on_link_.
            close(fd);
            // on_link_ runs on this listener thread. A failed read (another user, a time-out or an
            // error) is dropped without a word.
            if (ok && on_link_) on_link_(link);
        }
    }

private:
    int listen_fd_;
    int stop_fd_;
    std::function<void(const std::string&)> on_link_;
};

std::string TInstanciaUnica::DefaultFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // $XDG_RUNTIME_DIR is used only when PrivateFolderOfOurs holds. Its trailing slashes are
    // trimmed so that SocketPath does not get "//".
    if (runtime && PrivateFolderOfOurs(runtime)) {
        std::string f = runtime;
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
        return f;
    }
    std::string f = std::string(Linux_CacheHome().c_str()) + "/Downloader2/run";
    // The fallback folder goes through Linux_PrivateFolder before its path is returned.
    Linux_PrivateFolder(f.c_str());
    return f;
}

std::string TInstanciaUnica::DefaultLockFolder() {
    std::string f = std::string(Linux_DataHome().c_str()) + "/Downloader";
    Linux_PrivateFolder(f.c_str());
    return f;
}

// The lock folder is lock_folder when given. When lock_folder is empty, an empty folder means the
// default lock folder and a given folder holds both files.
TInstanciaUnica::TInstanciaUnica(const std::string& folder, const std::string& lock_folder)
    : folder_(folder.empty() ? DefaultFolder() : folder),
      lock_folder_(!lock_folder.empty() ? lock_folder : folder.empty() ? DefaultLockFolder() : folder) {
    // Trailing slashes are trimmed from both folders, but a lone "/" is kept.
    for (std::string* f : {&folder_, &lock_folder_})
        while (f->size() > 1 && f->back() == '/')
            f->pop_back();
}

// Opens the lock file (never through a link). False with error_ when it cannot be opened.
bool TInstanciaUnica::OpenLock() {
    // Repeated calls from Claim and ClaimAlone reuse the one descriptor.
    if (lock_fd_ >= 0) return true;
    // O_NOFOLLOW makes a symlink at the lock path fail to open. Mode 0600 applies only when the
    // file is created.
    lock_fd_ = open(LockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0) return true;
    error_ = "cannot open " + LockPath() + ": " + std::strerror(errno);
    return false;
}

TInstanciaUnica::~TInstanciaUnica() {
    // Stop comes first so the listener thread has ended before listen_fd_ is closed. Only an owner
    // removes the socket path.
    Stop();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        if (owner_) unlink(SocketPath().c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

TInstanciaUnica::EResultado TInstanciaUnica::Claim(const std::string& link, int connect_ms) {
    error_.clear();
    if (owner_) return kOwner;
    if (!OpenLock()) {
        // Without a lock there is no way to tell another run apart: run alone.
        owner_ = true;
        return kOwner;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. The lock lasts while lock_fd_
    // stays open, that is until the destructor.
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        owner_ = true;
        return kOwner;
    }
    // The lock is held by another process, so the result depends only on whether that owner takes
    // the link.
    return HandOver(link, connect_ms) ? kHandedOver : kFailed;
}

bool TInstanciaUnica::ClaimAlone() {
    error_.clear();
    if (owner_) return true;
    if (!OpenLock()) {
        owner_ = true;
        return true;
    }
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        owner_ = true;
        return true;
    }
    // Same test as Claim, but a held lock ends here without contacting the owner.
    error_ = "another Downloader is running";
    return false;
}

bool TInstanciaUnica::HandOver(const std::string& link, int connect_ms) {
    sockaddr_un addr;
    if (!FillAddress(SocketPath(), addr)) {
        error_ = "socket path too long: " + SocketPath();
        return false;
    }
    // The owner may still be starting: its socket appears once it listens.
    const int kStepMs = 100;
    // Tries a fresh socket every kStepMs until waited reaches connect_ms. With the default 5000
    // that is at most 51 attempts (waited 0, 100, … 5000).
    for (int waited = 0;; waited += kStepMs) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error_ = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // The link is cut to kMaxLink here too, the same bound the owner keeps.
            std::string sent = link.substr(0, kMaxLink);
            // Shutting the writing side is how the owner's ReadLink learns that the link is
            // complete.
            bool ok = WriteAll(fd, sent.data(), sent.size()) && shutdown(fd, SHUT_WR) == 0;
            char ack = 0;
            // The owner answers '1' after reading. 5000 ms bounds the wait for that answer.
            ok = ok && WaitReadable(fd, 5000) && recv(fd, &ack, 1, 0) == 1 && ack == '1';
            close(fd);
            if (!ok) error_ = "the running Downloader did not take the link";
            return ok;
        }
        // errno is saved before close can change it, for the message when this is the last try.
        int e = errno;
        close(fd);
        if (waited >= connect_ms) {
            error_ = "cannot reach the running Downloader at " + SocketPath() + ": " + std::strerror(e);
            return false;
        }
        Sleep(kStepMs);
    }
}

bool TInstanciaUnica::Listen(std::function<void(const std::string& link)> on_link) {
    // Only the owner may listen, and only once.
    if (!owner_ || escucha_) return false;
    sockaddr_un addr;
    if (!FillAddress(SocketPath(), addr)) {
        error_ = "socket path too long: " + SocketPath();
        return false;
    }
    struct stat st;
    // Only a socket left by an earlier run of ours is removed (we hold the lock, so it is stale).
    if (lstat(SocketPath().c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            error_ = "not our socket: " + SocketPath();
            return false;
        }
        unlink(SocketPath().c_str());
    }
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // With umask 0077 the socket file is created without group or other permissions. The
    // process-wide mask is restored right after bind.
    mode_t old = umask(0077);
    int b = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    // Up to 8 connections may wait while the thread is reading another peer.
    if (b != 0 || listen(listen_fd_, 8) != 0) {
        error_ = std::string("bind/listen: ") + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    // The read end of the stop pipe goes to the thread; the write end stays here for Stop.
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    escucha_.reset(new TEscucha(listen_fd_, stop_pipe_[0], std::move(on_link)));
    if (!escucha_->Start()) {
        error_ = "cannot start the listener thread";
        escucha_.reset();
        return false;
    }
    return true;
}

void TInstanciaUnica::Stop() {
    // Writing one byte wakes the listener's poll. If Listen never made the pipe, nothing is
    // written and resetting an empty escucha_ does nothing.
    if (stop_pipe_[1] >= 0) {
        char c = 0;
        ssize_t w = write(stop_pipe_[1], &c, 1);
        (void)w;
    }
    // Resetting runs TEscucha's destructor, which joins the thread before the pipe ends are closed
    // below.
    escucha_.reset();
    // Both ends are set to -1, so the destructor's second Stop does nothing.
    for (int& fd : stop_pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}
