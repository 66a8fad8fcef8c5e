/*
 * Implements an FTP client over nonblocking sockets. Connect or Adopt installs the control socket
 * and reads the greeting. Command sends one line and parses the reply into a code and its last
 * line. BeginData, then ReadData or WriteData, then EndData run a passive-mode transfer. Every
 * wait goes through Wait, which polls in slices so the stop_ callback is checked. The members
 * share state: inbuf_ buffers unread control bytes, deadline_ and deadlineSet_ bound a whole
 * reply, and waitMs_, stoppedAbort_ and stoppableEnd_ pick the reply limit and whether a stop may
 * interrupt it.
 */
#include "platform/FtpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The set is built with an explicit length of 3 so that NUL is part of it. Rejecting these
// characters stops a host or argument from carrying a second command line.
bool HasControlChars(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The reply code of a line: three digits followed by nothing, ' ' or '-'. 0 when not a reply line.
int LineCode(const std::string& line, char* sep) {
    if (line.size() < 3 || !isdigit((unsigned char)line[0]) || !isdigit((unsigned char)line[1]) ||
        !isdigit((unsigned char)line[2]))
        return 0;
    // A bare three-digit line counts as a final line, with separator ' '.
    char c = line.size() > 3 ? line[3] : ' ';
    if (c != ' ' && c != '-') return 0;
    if (sep) *sep = c;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // For example, "150-Opening" yields 150 with sep '-', while "099 x" or "600 x" yield 0.
    return code >= 100 && code <= 599 ? code : 0;
}

// The port of a 227 answer "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)."; 0 when malformed.
int PasvPort(const std::string& reply) {
    // When there is no parenthesis, the scan starts after the code at index 4 and skips to the
    // first digit. For example, "(192,168,1,2,195,80)" gives 195*256+80 = 50000. The four host
    // numbers are checked but not used.
    size_t i = reply.find('(');
    if (i == std::string::npos) {
        i = 4;
        while (i < reply.size() && !isdigit((unsigned char)reply[i]))
            ++i;
    } else {
        ++i;
    }
    long v[6];
    for (int k = 0; k < 6; ++k) {
        if (i >= reply.size() || !isdigit((unsigned char)reply[i])) return 0;
        long n = 0;
        int digits = 0;
        // At most four digits are read, so n stays small, and any value above 255 is rejected just
        // below.
        while (i < reply.size() && isdigit((unsigned char)reply[i]) && digits < 4) {
            n = n * 10 + (reply[i] - '0');
            ++i;
            ++digits;
        }
        if (n > 255) return 0;
        v[k] = n;
        if (k < 5) {
            if (i >= reply.size() || reply[i] != ',') return 0;
            ++i;
        }
    }
    int port = int(v[4] * 256 + v[5]);
    // A port of 0,0 gives 0, which the caller treats as malformed.
    return port > 0 ? port : 0;
}

} // namespace

// Records the reason and closes both sockets, so IsOpen is false afterwards.
void TFtpClient::Fail(const std::string& why) {
    error_ = why;
    Close();
}

void TFtpClient::CloseData() {
    if (data_ >= 0) {
        ::close(data_);
        data_ = -1;
    }
}

void TFtpClient::Close() {
    CloseData();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    inbuf_.clear();
}

// Returns Ready on any poll event, including errors. TimedOut once ms has passed, StopAsked when
// stoppable and stop_ says so, and Broken when poll itself fails.
TFtpClient::EWait TFtpClient::Wait(int fd, short events, long ms, bool stoppable) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    const int slice = limits_.sliceMs > 0 ? limits_.sliceMs : 1000;
    for (;;) {
        if (stoppable && stop_ && stop_()) return StopAsked;
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return TimedOut;
        pollfd p{fd, events, 0};
        // Each poll lasts at most one slice, so the stop check runs at least once per slice. For
        // example, ms 2500 with a slice of 1000 polls for 1000, 1000, then 500.
        int r = ::poll(&p, 1, int(left < slice ? left : slice));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Broken;
        }
        if (r > 0) return Ready; // errors and hang-ups show in the next recv/send
    }
}

// Tries each resolved address in turn and returns the first connected socket, or -1 with error_
// set. error_ is preset to a generic message so it still holds a reason when every address fails.
int TFtpClient::ConnectTo(const std::string& host, int port, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Data connections pass numericOnly because peer_ already holds a numeric address, so no name
    // lookup happens.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (gai != 0 || !res) {
        error_ = "cannot resolve " + host + ": " + ::gai_strerror(gai);
        return -1;
    }
    error_ = "cannot connect to " + host + ":" + service;
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // A nonblocking connect can finish at once, for example on loopback.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS) {
            EWait w = Wait(fd, POLLOUT, limits_.connectSeconds * 1000, true);
            int soerr = 0;
            socklen_t len = sizeof soerr;
            // SO_ERROR reports whether the pending connect succeeded once the socket is writable.
            if (w == Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) break;
            if (w == TimedOut) error_ = "time-out connecting to " + host + ":" + service;
            if (w == StopAsked) error_ = "stopped while connecting";
            if (w == Ready && soerr) error_ += std::string(": ") + std::strerror(soerr);
            ::close(fd);
            fd = -1;
            // A time-out or stop ends the whole attempt; a refused address moves on to the next
            // one.
            if (w == StopAsked || w == TimedOut) break;
            continue;
        }
        // Each failing address appends its own reason to error_.
        error_ += std::string(": ") + std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        error_.clear();
    }
    return fd;
}

// A port of 0 or less means the standard port 21.
bool TFtpClient::Connect(const std::string& host, int port) {
    Close();
    error_.clear();
    lastReply_.clear();
    lastCode_ = 0;
    if (host.empty() || HasControlChars(host)) {
        error_ = "no host to connect to";
        return false;
    }
    int fd = ConnectTo(host, port > 0 ? port : 21, false);
    if (fd < 0) return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char num[NI_MAXHOST] = {0};
    // The numeric peer address is kept in peer_ so data connections go to the same host as the
    // control connection, whatever address the PASV reply names.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, num, sizeof num, nullptr, 0, NI_NUMERICHOST) !=
            0) {
        ::close(fd);
        error_ = "cannot read the server's address";
        return false;
    }
    return Greeting(fd, num);
}

// Takes ownership of fd: it is closed on failure here, and later by Close.
bool TFtpClient::Adopt(int fd) {
    Close();
    error_.clear();
    lastReply_.clear();
    lastCode_ = 0;
    if (fd < 0) return false;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        error_ = "not a usable socket";
        return false;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char num[NI_MAXHOST] = {0};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
        (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, num, sizeof num, nullptr, 0, NI_NUMERICHOST) !=
            0)
        num[0] = 0;
    return Greeting(fd, num);
}

bool TFtpClient::Greeting(int fd, const char* peer) {
    fd_ = fd;
    peer_ = peer;
    waitMs_ = limits_.connectSeconds * 1000;
    // "120 ready in n minutes" lines may precede the greeting, but all of it comes within the
    // connect limit: a server that keeps announcing itself is left.
    deadline_ = Clock::now() + std::chrono::milliseconds(waitMs_);
    deadlineSet_ = true;
    linesRead_ = false;
    int code;
    do {
        // deadlineSet_ is already true, so every ReadReply here shares the single connect deadline
        // instead of starting its own.
        code = ReadReply();
    } while (code / 100 == 1);
    deadlineSet_ = false;
    // Setting waitMs_ to -1 returns later replies to the idle limit and makes them no longer
    // stoppable.
    waitMs_ = -1;
    // A code of 0 means ReadReply already failed and closed the connection.
    if (code == 0) return false;
    if (code / 100 != 2) {
        Fail("the server refused the connection: " + lastReply_);
        return false;
    }
    return true;
}

// A 3xx answer to USER asks for the password. Success is reported only for 230, or 202 when no
// login is needed.
bool TFtpClient::Login(const std::string& user, const std::string& password) {
    int code = Command("USER " + user);
    if (code / 100 == 3) code = Command("PASS " + password);
    return code == 230 || code == 202;
}

void TFtpClient::Quit() {
    // QUIT is sent without the stop check so the goodbye still goes out after a stop.
    if (IsOpen() && SendAll(fd_, "QUIT\r\n", 6, false)) {
        // A short wait for the goodbye: a silent server must not hold the caller.
        if (inbuf_.find('\n') == std::string::npos) Wait(fd_, POLLIN, limits_.sliceMs, false);
    }
    Close();
}

// Sends all n bytes, waiting up to idleSeconds for writability whenever the socket is full. A stop
// sets error_ but leaves the sockets open. A time-out or broken wait closes everything. A send
// error only sets error_, leaving the caller to decide.
bool TFtpClient::SendAll(int fd, const char* p, size_t n, bool stoppable, EData* why, bool more) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE rather than raise SIGPIPE. MSG_MORE tells
        // the kernel more data follows.
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (k > 0) {
            p += k;
            n -= size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            EWait w = Wait(fd, POLLOUT, limits_.idleSeconds * 1000, stoppable);
            if (w == Ready) continue;
            if (w == StopAsked) {
                if (why) *why = DataStopped;
                error_ = "stopped";
                return false;
            }
            if (why) *why = DataFailed;
            Fail(w == TimedOut ? "time-out: the server stopped answering" : "connection lost");
            return false;
        }
        if (why) *why = DataFailed;
        error_ = std::string("connection lost: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns the next line from inbuf_ without its CR LF, receiving more bytes as needed. Fails and
// closes when the line exceeds kMaxLine or the wait ends.
bool TFtpClient::ReadLine(std::string& line) {
    for (;;) {
        size_t nl = inbuf_.find('\n');
        if (nl != std::string::npos) {
            // A newline past kMaxLine bytes is as fatal as none within it.
            if (nl > kMaxLine) break;
            line.assign(inbuf_, 0, nl);
            inbuf_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            linesRead_ = true;
            return true;
        }
        if (inbuf_.size() > kMaxLine) break;
        long ms = ReplyLimitMs();
        bool whole = false; // this wait ends at the reply's deadline
        if (deadlineSet_) {
            long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                Fail("time-out: the server's reply did not complete");
                return false;
            }
            // When the reply deadline comes before the per-wait limit, the wait is cut to the
            // deadline. The time-out is then blamed on an unfinished reply only if part of it had
            // arrived.
            if (left <= ms) {
                ms = left;
                // A server that said nothing at all is simply silent.
                whole = linesRead_;
            }
        }
        // Only the greeting and the wait for an upload's confirmation can be interrupted by stop_;
        // ordinary command replies cannot.
        EWait w = Wait(fd_, POLLIN, ms, waitMs_ >= 0 || stoppableEnd_);
        if (w == StopAsked) {
            Fail("stopped while waiting for the server");
            return false;
        }
        if (w != Ready) {
            Fail(w != TimedOut ? "connection lost"
                 : whole       ? "time-out: the server's reply did not complete"
                               : "time-out: the server stopped answering");
            return false;
        }
        char buf[4096];
        ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
        if (k > 0) {
            inbuf_.append(buf, size_t(k));
        } else if (k == 0) {
            Fail("the server closed the connection");
            return false;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(std::string("connection lost: ") + std::strerror(errno));
            return false;
        }
    }
    Fail("the server's reply line is too long");
    return false;
}

// waitMs_ overrides during the greeting. A user-stopped abort uses abortSeconds; anything else
// uses idleSeconds.
long TFtpClient::ReplyLimitMs() const {
    return waitMs_ >= 0 ? waitMs_ : stoppedAbort_ ? limits_.abortSeconds * 1000 : limits_.idleSeconds * 1000;
}

// Reads one full reply and returns its code, or 0 after Fail. A multi-line reply such as
// "211-Features", " SIZE", "211 End" ends only at a line with the same code followed by a space.
// Only that last line is kept in lastReply_.
int TFtpClient::ReadReply() {
    lastCode_ = 0;
    if (!IsOpen()) {
        if (error_.empty()) error_ = "not connected";
        return 0;
    }
    // The whole reply within the limit of one wait, unless an outer exchange set a deadline.
    struct TReplyDeadline {
        bool& set;
        bool mine;
        ~TReplyDeadline() {
            if (mine) set = false;
        }
    } scope{deadlineSet_, !deadlineSet_};
    if (scope.mine) {
        deadline_ = Clock::now() + std::chrono::milliseconds(ReplyLimitMs());
        deadlineSet_ = true;
        linesRead_ = false;
    }
    std::string line;
    if (!ReadLine(line)) return 0;
    char sep = ' ';
    int code = LineCode(line, &sep);
    if (code == 0) {
        Fail("the server's answer is not an FTP reply");
        return 0;
    }
    size_t total = line.size(), lines = 1;
    while (sep == '-') {
        if (!ReadLine(line)) return 0;
        total += line.size();
        // kMaxReplyLines and kMaxReply bound a server that never ends a multi-line reply.
        if (++lines > kMaxReplyLines || total > kMaxReply) {
            Fail("the server's reply is too long");
            return 0;
        }
        char s2 = ' ';
        if (LineCode(line, &s2) == code && s2 == ' ') sep = ' ';
    }
    lastReply_ = line;
    lastCode_ = code;
    return code;
}

// Reads whatever is already waiting without blocking, then consumes each reply that has at least
// one complete line.
void TFtpClient::DrainStale() {
    // Replies that arrived unasked (a late answer to an ABOR) would pair with the wrong command.
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
        if (k <= 0) {
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            Fail("the server closed the connection");
            return;
        }
        inbuf_.append(buf, size_t(k));
        // Reading stops once inbuf_ passes kMaxReply bytes.
        if (inbuf_.size() > kMaxReply) break;
    }
    while (IsOpen() && inbuf_.find('\n') != std::string::npos)
        if (ReadReply() == 0) return;
}

bool TFtpClient::SendLine(const std::string& line) {
    if (HasControlChars(line)) {
        error_ = "refused to send a command holding CR, LF or NUL";
        lastReply_.clear();
        lastCode_ = 0;
        return false;
    }
    if (!IsOpen()) {
        if (error_.empty()) error_ = "not connected";
        return false;
    }
    // Draining runs before each send so the reply read after it belongs to this command.
    DrainStale();
    if (!IsOpen()) return false;
    std::string out = line + "\r\n";
    EData why = DataOk;
    if (!SendAll(fd_, out.data(), out.size(), false, &why)) {
        // A send error leaves the socket open in SendAll. Closing here keeps a half-sent command
        // from being followed by another.
        if (IsOpen()) Fail(error_);
        return false;
    }
    return true;
}

// Returns the reply code, or 0 when sending or reading failed.
int TFtpClient::Command(const std::string& line) {
    lastCode_ = 0;
    if (!SendLine(line)) return 0;
    return ReadReply();
}

// Issues TYPE, PASV, the data connection and then the command in that order. It returns true only
// when the command's reply is 1xx, meaning the transfer has started.
bool TFtpClient::BeginData(const std::string& command, char type) {
    CloseData();
    dataStarted_ = false;
    if (stop_ && stop_()) {
        error_ = "stopped";
        return false;
    }
    if (HasControlChars(command)) {
        error_ = "refused to send a command holding CR, LF or NUL";
        lastReply_.clear();
        lastCode_ = 0;
        return false;
    }
    if (!IsOpen()) {
        if (error_.empty()) error_ = "not connected";
        return false;
    }
    if (!CommandOk(std::string("TYPE ") + type, '2')) return false;
    if (Command("PASV") != 227) return false;
    int port = PasvPort(lastReply_);
    if (port == 0 || peer_.empty()) {
        Fail("malformed passive-mode answer: " + lastReply_);
        return false;
    }
    // The data connection goes to peer_ and takes only the port from the reply.
    data_ = ConnectTo(peer_, port, true);
    if (data_ < 0) {
        // A stop leaves the control connection usable: nothing was asked of the data connection.
        if (stop_ && stop_()) {
            error_ = "stopped";
            return false;
        }
        std::string why = error_;
        Fail("cannot open the data connection: " + why);
        return false;
    }
    int code = Command(command);
    // A reply such as 550 closes only the data socket; the control connection stays open for
    // further commands.
    dataStarted_ = code / 100 == 1;
    if (dataStarted_) return true;
    CloseData();
    return false;
}

// DataEnd means the server closed the data connection after the last byte; a completed download is
// then confirmed with EndData(false).
TFtpClient::EData TFtpClient::ReadData(char* buffer, size_t size, size_t* got) {
    *got = 0;
    if (data_ < 0) return DataFailed;
    for (;;) {
        EWait w = Wait(data_, POLLIN, limits_.idleSeconds * 1000, true);
        // A stop leaves both sockets open so EndData(true) can still send ABOR.
        if (w == StopAsked) return DataStopped;
        if (w != Ready) {
            // A stalled data connection closes the control connection as well.
            Fail(w == TimedOut ? "time-out: the server stopped sending" : "connection lost");
            return DataFailed;
        }
        ssize_t k = ::recv(data_, buffer, size, 0);
        if (k > 0) {
            *got = size_t(k);
            return DataOk;
        }
        if (k == 0) return DataEnd;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        error_ = std::string("data connection lost: ") + std::strerror(errno);
        CloseData();
        return DataFailed;
    }
}

// Every block is sent with MSG_MORE; partial frames are flushed when the socket closes.
TFtpClient::EData TFtpClient::WriteData(const char* buffer, size_t size) {
    if (data_ < 0) return DataFailed;
    EData why = DataOk;
    // The data connection's close pushes out whatever the last block left queued.
    if (SendAll(data_, buffer, size, true, &why, true)) return DataOk;
    // A stop keeps the data socket open for the abort; only a failure closes it.
    if (why == DataFailed) CloseData();
    return why;
}

// Without abort, reads the completion reply and succeeds only on 2xx. With abort, sends ABOR and
// consumes its answers, and the result only says whether the control connection survived.
bool TFtpClient::EndData(bool abort) {
    bool ok = false;
    if (!abort) {
        // Closing the data socket first marks the end of an upload, which the server must see
        // before it sends its 226.
        CloseData();
        // A server that never confirms a finished upload must not hold a user who stopped.
        stoppableEnd_ = true;
        ok = IsOpen() && ReadReply() / 100 == 2;
        stoppableEnd_ = false;
    } else if (IsOpen()) {
        bool sent = SendAll(fd_, "ABOR\r\n", 6, false);
        CloseData();
        // The user who stopped waits no longer than abortSeconds for a stalled server.
        struct TAbortWait {
            bool& flag;
            ~TAbortWait() { flag = false; }
        } abort_wait{stoppedAbort_};
        // While true, replies are limited to abortSeconds; TAbortWait resets the flag on every way
        // out.
        stoppedAbort_ = stop_ && stop_();
        if (sent) {
            // 426 then 226 (the transfer was cut), 225 (nothing to abort), or 226: the transfer may
            // have ended just before the ABOR arrived, and then the ABOR's own answer follows; it
            // is awaited for one slice and otherwise dropped before the next command.
            for (int i = 0; i < 3; ++i) {
                int code = ReadReply();
                // For example, 426 followed by 226 ends on the second pass through the 2xx rule. A
                // 226 on the first pass may come from the finished transfer, so the ABOR's own
                // reply is read if it arrives within one slice.
                if (code == 226 && i == 0) {
                    if (inbuf_.find('\n') != std::string::npos ||
                        Wait(fd_, POLLIN, limits_.sliceMs > 0 ? limits_.sliceMs : 1000, false) == Ready)
                        ReadReply();
                    break;
                }
                if (code == 0 || code / 100 == 2 || code / 100 == 5) break;
            }
        } else {
            // ABOR could not be sent, so the connection is closed with SendAll's reason.
            Fail(error_);
        }
        ok = IsOpen();
    }
    CloseData();
    return ok;
}
