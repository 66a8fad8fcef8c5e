// A small FTP client for the phone app's server: one control connection, passive data
// connections, and only the commands its caller writes.
//
// Every socket wait is a poll of at most limits.sliceMs, between which the stop question is asked,
// under a connect limit (connecting and the greeting) and an idle limit (any later wait). Each limit
// also bounds the whole exchange it covers: a reply (all lines of a multi-line one) must be complete
// within the limit of its wait, and the greeting, with any run of 1xx replies before it, within the
// connect limit, so a server that trickles lines can hold the caller no longer. A time-out,
// a broken connection or a reply that is not FTP closes the connection: later calls fail at once
// until Connect is called again. The stop question cuts connecting and the greeting, keeps
// BeginData from sending anything, and ends a data wait as DataStopped, after which the caller
// ends the transfer with EndData(true), which sends ABOR. Replies to commands are always awaited
// (under the idle limit), so a stop never leaves the control connection out of step; only the wait
// for a finished transfer's final reply gives way to a stop, and then the connection closes. Sizes and offsets are
// 64-bit. Sends never raise SIGPIPE. One thread at a time uses an object; the caller serialises.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TFtpLimits {
    long connectSeconds = 15; // connecting and waiting for the greeting
    long idleSeconds = 60;    // any later wait for the server
    int sliceMs = 1000;       // the longest wait between two stop checks
    long abortSeconds = 5;    // the answers to an ABOR sent because the stop was asked; a server
                              // silent that long is left (the connection closes)
};

class TFtpClient {
public:
    enum : size_t { kMaxLine = 4096, kMaxReplyLines = 200, kMaxReply = 64 * 1024 };

    TFtpClient() = default;
    ~TFtpClient() { Close(); }
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    void SetLimits(const TFtpLimits& limits) { limits_ = limits; }
    const TFtpLimits& Limits() const { return limits_; }
    // Asked between poll slices; true stops the wait. Empty: never stops.
    void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }

    // Connects to host:port and reads the greeting (2xx). False with ErrorText() otherwise.
    bool Connect(const std::string& host, int port);
    // Takes over an already connected stream socket (owned from now on) as the control connection
    // and reads the greeting as Connect does. For tools and fuzzing; data connections go to its
    // peer's address when it has one.
    bool Adopt(int fd);
    // USER, then PASS when asked for (3xx). False with the server's last reply in LastReply().
    bool Login(const std::string& user, const std::string& password);
    bool IsOpen() const { return fd_ >= 0; }
    // Sends QUIT (best effort, when open) and closes.
    void Quit();
    // Closes both connections without a word to the server.
    void Close();

    // Writes one command line and reads its final reply. Returns the reply code (100..599), or 0
    // when nothing usable came back (ErrorText() says why). A command holding CR, LF or NUL is
    // refused before anything is sent (0, the connection stays open).
    int Command(const std::string& line);
    // Command() whose code starts with `digit` ('2', '3'...).
    bool CommandOk(const std::string& line, char digit) { return Command(line) / 100 == digit - '0'; }
    // A text that may go into a command: no CR, LF or NUL.
    static bool IsSafe(const std::string& text) {
        return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    }
    // Writes a command line without reading (ALLO's caller reads the exact reply itself).
    bool SendLine(const std::string& line);
    // Reads one complete reply (multi-line replies included). The code, or 0 as Command.
    int ReadReply();

    // The last line of the last reply, without CR LF ("226 Transfer complete.").
    const std::string& LastReply() const { return lastReply_; }
    int LastCode() const { return lastCode_; }
    const std::string& ErrorText() const { return error_; }

    // Opens a data connection: TYPE type, PASV (connecting to the control connection's peer at the
    // port of the 227 answer, its host ignored), then the command, which must answer 1xx.
    bool BeginData(const std::string& command, char type);
    enum EData { DataOk, DataEnd, DataStopped, DataFailed };
    // Reads up to `size` bytes of a download: DataOk with *got > 0, DataEnd at the end of the data.
    EData ReadData(char* buffer, size_t size, size_t* got);
    // Writes a whole block of an upload (DataOk), or DataStopped / DataFailed.
    EData WriteData(const char* buffer, size_t size);
    // Ends the transfer: closes the data connection and reads the final reply (2xx is success). With
    // abort, ABOR goes first and the replies are read up to the final one (426 then 226, or 226
    // alone); the result then says whether the control connection stayed usable.
    bool EndData(bool abort);
    bool DataOpen() const { return data_ >= 0; }
    // The last BeginData got as far as the server accepting its command (a file may exist now).
    bool DataStarted() const { return dataStarted_; }

private:
    enum EWait { Ready, TimedOut, StopAsked, Broken };
    EWait Wait(int fd, short events, long ms, bool stoppable);
    // more: further data follows at once (MSG_MORE), so the kernel may join small blocks.
    bool SendAll(int fd, const char* p, size_t n, bool stoppable, EData* why = nullptr, bool more = false);
    bool ReadLine(std::string& line);
    int ConnectTo(const std::string& host, int port, bool numericOnly);
    void Fail(const std::string& why);
    void CloseData();
    void DrainStale();
    bool Greeting(int fd, const char* peer);
    long ReplyLimitMs() const;

    TFtpLimits limits_;
    std::function<bool()> stop_;
    int fd_ = -1;
    int data_ = -1;
    std::string inbuf_; // control bytes read past the last line
    std::string lastReply_;
    int lastCode_ = 0;
    std::string error_;
    std::string peer_;         // numeric address of the control connection's peer
    long waitMs_ = -1;         // limit of reply waits; -1: the idle limit
    bool deadlineSet_ = false; // the reply (or greeting) being read must be complete by deadline_
    std::chrono::steady_clock::time_point deadline_;
    bool linesRead_ = false;   // a line came since deadline_ was set
    bool stoppedAbort_ = false; // reading the answers to an ABOR after a stop: abortSeconds
    bool stoppableEnd_ = false; // the final reply of a transfer: a stop ends the wait
    bool dataStarted_ = false; // the last BeginData's command was accepted
};
