// The FTP client against the world's phone server, and against scripted sockets for the replies a
// real server never sends.
#include "platform/FtpClient.h"

#include "support/World.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Fixture sharing one simulated world across the suite, so every test talks to the same FTP server
// process and its shared root directory; per-test state lives in the TFtpClient member and in the
// server switches that SetUp resets.
class FtpClient : public ::testing::Test {
protected:
    // Created once for the whole suite and deleted in TearDownTestSuite, so a file or switch one
    // test leaves behind is seen by the next unless SetUp or the test itself undoes it.
    static void SetUpTestSuite() { world_ = new dltest::World(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        // Every test stops here when the world failed to start, with the world's own error text in
        // the failure message.
        ASSERT_TRUE(world_->ok()) << world_->error();
        // Puts every server switch back to its neutral value before each test, so a test that
        // failed while the server was muted, dropping or stalling cannot leak that into the next;
        // null turns a byte-count switch off.
        Switches(R"({"drop_after":null,"stall_after":null,"mute":false,"allo":"ok","list_style":"time",
                     "refuse_login":false,"endless_retr":null,"endless_1xx":null,"huge_list":null})");
        port_ = std::stoi(world_->Get("ftp.port"));
        root_ = world_->Get("ftp.root");
        password_ = world_->Get("ftp.password");
        // Roomy limits for ordinary tests; the time-out tests call SetLimits again with smaller
        // values after logging in.
        TFtpLimits limits;
        limits.connectSeconds = 30;
        limits.idleSeconds = 60;
        ftp_.SetLimits(limits);
    }
    // Hands the JSON to the world's control tool for "/ftp"; callers pass only the switches they
    // change, such as {"mute":true}, and the rest keep their current values.
    static void Switches(const std::string& json) { world_->Tool({"control", "/ftp", json}); }
    // ASSERT_TRUE inside a helper only returns from Login itself, so the calling test carries on
    // after a failed login, but the failure is still recorded.
    void Login() {
        ASSERT_TRUE(ftp_.Connect("127.0.0.1", port_)) << ftp_.ErrorText();
        ASSERT_TRUE(ftp_.Login("Orvane", password_)) << ftp_.LastReply();
    }
    // Writes straight into the server's root on disk, not over FTP, so a RETR test can prepare its
    // file without a STOR.
    void WriteRoot(const std::string& rel, const std::string& content) {
        std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
    }
    std::string ReadRoot(const std::string& rel) {
        std::ifstream in(root_ + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The command lines the server has answered so far.
    std::vector<std::string> Commands() {
        // Keeps only records that carry a "command" key, in the order the world returns them;
        // tests compare counts before and after, or search for one command such as ABOR.
        std::vector<std::string> out;
        for (auto& r : world_->Records("ftp"))
            if (r.count("command")) out.push_back(r.at("command"));
        return out;
    }
    // Runs one binary download to its end: BeginData opens the transfer in type 'I', ReadData is
    // repeated while it returns DataOk, and the result is true only when reading ended with
    // DataEnd and EndData accepted the server's closing reply. On a stop, drop or time-out it
    // returns false with whatever arrived already appended to out.
    bool Download(const std::string& command, std::string& out) {
        if (!ftp_.BeginData(command, 'I')) return false;
        char buf[8192];
        size_t got;
        TFtpClient::EData e;
        while ((e = ftp_.ReadData(buf, sizeof buf, &got)) == TFtpClient::DataOk)
            out.append(buf, got);
        // EndData(false) closes a transfer that ran to its end; the stop tests pass true after a
        // DataStopped result.
        return e == TFtpClient::DataEnd && ftp_.EndData(false);
    }

    static dltest::World* world_;
    int port_ = 0;
    std::string root_, password_;
    TFtpClient ftp_;
};
dltest::World* FtpClient::world_ = nullptr;

TEST_F(FtpClient, DialogueRoundTripsFilesAndMultiLineReplies) {
    Login();
    EXPECT_EQ(ftp_.Command("PWD"), 257);
    EXPECT_EQ(ftp_.LastReply(), "257 \"/\" is the current directory.");
    EXPECT_EQ(ftp_.Command("SITE CALL PRIV"), 200);
    EXPECT_EQ(ftp_.Command("HELP"), 214); // a multi-line reply: the last line is kept
    EXPECT_EQ(ftp_.LastReply().substr(0, 4), "214 ");
    EXPECT_EQ(ftp_.Command("CWD /Data"), 250);

    // 70000 bytes is no multiple of 8192: eight full blocks (65536 bytes) and a last write of
    // 4464. Mixing i with i >> 8 makes the bytes vary, so a shifted, truncated or repeated copy
    // cannot compare equal.
    std::string data;
    for (int i = 0; i < 70000; ++i)
        data.push_back(char((i * 7) ^ (i >> 8)));
    ASSERT_TRUE(ftp_.BeginData("STOR up.bin", 'I')) << ftp_.LastReply();
    for (size_t at = 0; at < data.size(); at += 8192)
        ASSERT_EQ(ftp_.WriteData(data.data() + at, std::min<size_t>(8192, data.size() - at)),
                  TFtpClient::DataOk);
    // The file is read back from disk only after EndData has the server's closing reply.
    ASSERT_TRUE(ftp_.EndData(false)) << ftp_.LastReply();
    EXPECT_EQ(ReadRoot("Data/up.bin"), data);

    std::string back;
    ASSERT_TRUE(Download("RETR up.bin", back)) << ftp_.LastReply();
    EXPECT_EQ(back, data);
    // REST is answered with a 3xx code, so CommandOk is checked against the first digit '3'; the
    // following RETR then starts at offset 69999 and must return only the last byte.
    ASSERT_TRUE(ftp_.CommandOk("REST 69999", '3'));
    back.clear();
    ASSERT_TRUE(Download("RETR up.bin", back));
    EXPECT_EQ(back, data.substr(69999));
    EXPECT_EQ(ftp_.Command("SIZE up.bin"), 213);
    EXPECT_EQ(ftp_.LastReply(), "213 70000");

    std::string list;
    // LIST in ASCII type 'A' with a 100-byte buffer, so the listing arrives over several ReadData
    // calls and a line split between two reads is joined again by append.
    ASSERT_TRUE(ftp_.BeginData("LIST /", 'A'));
    char buf[100];
    size_t got;
    while (ftp_.ReadData(buf, sizeof buf, &got) == TFtpClient::DataOk)
        list.append(buf, got);
    EXPECT_TRUE(ftp_.EndData(false));
    // The leading space and the trailing CRLF make sure "Maps" is a whole entry at the end of a
    // listing line.
    EXPECT_NE(list.find(" Maps\r\n"), std::string::npos) << list;

    // A 5xx refusal of RETR makes BeginData fail without closing the control connection, as IsOpen
    // shows.
    EXPECT_FALSE(ftp_.BeginData("RETR missing.bin", 'I'));
    EXPECT_EQ(ftp_.LastCode() / 100, 5);
    EXPECT_TRUE(ftp_.IsOpen());
    ftp_.Quit();
    EXPECT_FALSE(ftp_.IsOpen());
}

// CR, LF or NUL inside a command could split it into two commands on the control line; counting
// the server's records proves none of these strings were sent at all.
TEST_F(FtpClient, LineBreaksAndNulNeverReachTheServer) {
    Login();
    size_t before = Commands().size();
    // The fourth string is built with an explicit length of 8 so its embedded '\0' and the 'b'
    // after it are kept.
    for (std::string bad : {std::string("DELE a\r\nDELE b"), std::string("DELE a\nx"),
                            std::string("DELE a\rx"), std::string("DELE a\0b", 8)}) {
        // Command returns 0 when nothing was sent, the same value it gives on a closed or
        // timed-out connection.
        EXPECT_EQ(ftp_.Command(bad), 0);
        EXPECT_FALSE(ftp_.BeginData("RETR " + bad, 'I'));
        EXPECT_FALSE(ftp_.SendLine(bad));
    }
    // The user name is screened too; after all these refusals the connection is still open.
    EXPECT_FALSE(ftp_.Login("Orvane\r\nDELE x", "p"));
    EXPECT_TRUE(ftp_.IsOpen());
    EXPECT_EQ(ftp_.Command("NOOP"), 200);
    auto after = Commands();
    // Exactly one new record, and it is the NOOP: none of the rejected lines reached the server.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), "NOOP");
}

TEST_F(FtpClient, WrongPasswordKeepsTheServersReply) {
    ASSERT_TRUE(ftp_.Connect("127.0.0.1", port_));
    EXPECT_FALSE(ftp_.Login("Orvane", "wrong"));
    EXPECT_EQ(ftp_.LastCode(), 530);
    EXPECT_EQ(ftp_.LastReply(), "530 Login incorrect.");
}

TEST_F(FtpClient, StopMidDownloadSendsAborAndTheConnectionGoesOn) {
    Login();
    {
        // 32 blocks of 1 MiB make a 32 MiB file, so the transfer is still running when stop is set
        // after the first block.
        std::ofstream big(root_ + "/Data/big.bin", std::ios::binary);
        std::string block(1 << 20, 'U');
        for (int i = 0; i < 32; ++i)
            big << block;
    }
    std::atomic<bool> stop{false};
    // The client calls this callback to ask whether to stop; it reads the flag through an atomic.
    ftp_.SetStop([&] { return stop.load(); });
    ASSERT_TRUE(ftp_.BeginData("RETR /Data/big.bin", 'I'));
    char buf[8192];
    size_t got;
    ASSERT_EQ(ftp_.ReadData(buf, sizeof buf, &got), TFtpClient::DataOk);
    stop = true;
    EXPECT_EQ(ftp_.ReadData(buf, sizeof buf, &got), TFtpClient::DataStopped);
    // EndData(true) after DataStopped sends ABOR, which the server's records must show; the PWD
    // and NOOP that follow prove the control connection still answers.
    EXPECT_TRUE(ftp_.EndData(true)) << ftp_.ErrorText();
    auto cmds = Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ABOR"), cmds.end());
    stop = false;
    EXPECT_EQ(ftp_.Command("PWD"), 257);
    EXPECT_EQ(ftp_.Command("NOOP"), 200);
    ::unlink((root_ + "/Data/big.bin").c_str());
}

TEST_F(FtpClient, StopMidUploadSendsAbor) {
    Login();
    std::atomic<bool> stop{false};
    ftp_.SetStop([&] { return stop.load(); });
    ASSERT_TRUE(ftp_.BeginData("STOR /Data/cut.bin", 'I'));
    std::string block(8192, 'x');
    ASSERT_EQ(ftp_.WriteData(block.data(), block.size()), TFtpClient::DataOk);
    stop = true;
    TFtpClient::EData e;
    // The number of writes before WriteData notices the stop is not fixed, so the loop just writes
    // until the result is no longer DataOk.
    do
        e = ftp_.WriteData(block.data(), block.size());
    while (e == TFtpClient::DataOk);
    EXPECT_EQ(e, TFtpClient::DataStopped);
    EXPECT_TRUE(ftp_.EndData(true));
    stop = false;
    EXPECT_EQ(ftp_.Command("NOOP"), 200);
    auto cmds = Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ABOR"), cmds.end());
}

// A user's stop during an upload to a server that has gone silent: the answers to ABOR are awaited
// for abortSeconds, not the idle limit, and the connection is left.
TEST_F(FtpClient, StopAtASilentServerLeavesItAfterTheAbortLimit) {
    Login();
    TFtpLimits limits;
    limits.idleSeconds = 3600;
    // With idleSeconds at 3600, only the one-second abort limit can end the wait for the ABOR
    // replies in reasonable time.
    limits.abortSeconds = 1;
    ftp_.SetLimits(limits);
    std::atomic<bool> stop{false};
    ftp_.SetStop([&] { return stop.load(); });
    ASSERT_TRUE(ftp_.BeginData("STOR /Data/silent.bin", 'I'));
    std::string block(8192, 'y');
    ASSERT_EQ(ftp_.WriteData(block.data(), block.size()), TFtpClient::DataOk);
    // Muted after the first block got through, so the data connection is open but ABOR will get no
    // answer.
    Switches(R"({"mute":true})");
    stop = true;
    TFtpClient::EData e;
    do
        e = ftp_.WriteData(block.data(), block.size());
    while (e == TFtpClient::DataOk);
    EXPECT_EQ(e, TFtpClient::DataStopped);
    // The abort wait ends in a failure that closes the client and reports a time-out.
    EXPECT_FALSE(ftp_.EndData(true));
    EXPECT_FALSE(ftp_.IsOpen());
    EXPECT_NE(ftp_.ErrorText().find("time-out"), std::string::npos) << ftp_.ErrorText();
    Switches(R"({"mute":false})");
}

// The whole file went out, but the server never confirms it: a stop ends the wait for that reply
// (the connection closes), rather than the idle limit.
TEST_F(FtpClient, StopWhileAwaitingTheEndOfAnUploadClosesTheConnection) {
    Login();
    TFtpLimits limits;
    limits.idleSeconds = 3600;
    ftp_.SetLimits(limits);
    std::atomic<bool> stop{false};
    ftp_.SetStop([&] { return stop.load(); });
    ASSERT_TRUE(ftp_.BeginData("STOR /Data/unconfirmed.bin", 'I'));
    std::string block(8192, 'z');
    ASSERT_EQ(ftp_.WriteData(block.data(), block.size()), TFtpClient::DataOk);
    Switches(R"({"mute":true})");
    stop = true;
    // Stop is already set when EndData waits for the closing reply; the wait ends on the stop,
    // closing the client, instead of running into the 3600 s idle limit.
    EXPECT_FALSE(ftp_.EndData(false));
    EXPECT_FALSE(ftp_.IsOpen());
    Switches(R"({"mute":false})");
}

TEST_F(FtpClient, DroppedConnectionClosesTheClient) {
    Login();
    WriteRoot("Data/mid.bin", std::string(200000, '\xaa'));
    // The server drops after 50000 of the 200000 bytes, so at most 50000 can arrive before the
    // client sees the loss.
    Switches(R"({"drop_after":50000})");
    std::string got;
    EXPECT_FALSE(Download("RETR /Data/mid.bin", got));
    EXPECT_LE(got.size(), 50000u);
    EXPECT_FALSE(ftp_.IsOpen());
    // Once closed, Command sends nothing and returns 0.
    EXPECT_EQ(ftp_.Command("PWD"), 0);
    Switches(R"({"drop_after":null})");
    // The same TFtpClient object can Connect and Login again after the drop.
    Login(); // connecting again works
    EXPECT_EQ(ftp_.Command("PWD"), 257);
}

TEST_F(FtpClient, StalledTransferTimesOutWithinTheIdleLimit) {
    Login();
    WriteRoot("Data/stall.bin", std::string(300000, 's'));
    // The server stops sending after 10000 bytes without closing, so only the 2 s idle limit set
    // below can end the read.
    Switches(R"({"stall_after":10000})");
    TFtpLimits limits;
    limits.idleSeconds = 2;
    ftp_.SetLimits(limits);
    std::string got;
    EXPECT_FALSE(Download("RETR /Data/stall.bin", got));
    EXPECT_LE(got.size(), 10000u);
    EXPECT_FALSE(ftp_.IsOpen());
    EXPECT_NE(ftp_.ErrorText().find("time-out"), std::string::npos) << ftp_.ErrorText();
}

TEST_F(FtpClient, MuteServerTimesOutAndCloses) {
    Login();
    Switches(R"({"mute":true})");
    TFtpLimits limits;
    limits.idleSeconds = 1;
    ftp_.SetLimits(limits);
    // With the server muted, PWD gets no reply; after the one-second idle limit Command returns 0
    // and the client is closed.
    EXPECT_EQ(ftp_.Command("PWD"), 0);
    EXPECT_FALSE(ftp_.IsOpen());
    Switches(R"({"mute":false})");
}

// A loopback listener that answers the first connection with a scripted text and then waits for
// the client to leave.
class ScriptedServer {
public:
    // Binds port 0 on loopback so the kernel picks a free port, read back with getsockname. With
    // accept false no thread accepts: the client's connect still succeeds through the listen
    // backlog, but no greeting ever comes.
    explicit ScriptedServer(std::string script, bool accept = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (accept)
            thread_ = std::thread([this, script] {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                // "<close>" is a marker script: the connection is accepted and closed at once
                // without sending anything.
                if (script != "<close>") {
                    ::send(c, script.data(), script.size(), MSG_NOSIGNAL);
                    char buf[256];
                    // After the script, the client's bytes are read and discarded until it closes,
                    // so the server never closes first and the client judges only what the script
                    // sent.
                    while (::recv(c, buf, sizeof buf, 0) > 0) {
                    }
                }
                ::close(c);
            });
    }
    ~ScriptedServer() {
        // The join waits for the accepting thread, which ends only when the client closes;
        // declaring the server before the client makes the client's destructor run first.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(FtpClientReplies, GreetingsAreReadWithinBounds) {
    // Each case gives the server's text, whether Connect must succeed, and the LastReply expected
    // afterwards (empty means not checked). The second script's line " 220 not the end" starts
    // with a space and so does not end the multi-line reply; "120 soon" is an interim reply
    // followed by a final one ended by a bare LF; "22 short" has only two digits; "421 busy" fails
    // but its reply is kept.
    struct Case {
        std::string script;
        bool ok;
        std::string last;
    } cases[] = {
        {"220 ready\r\n", true, "220 ready"},
        {"220-welcome\r\n220-more\r\n 220 not the end\r\n220 ready\r\n", true, "220 ready"},
        {"120 soon\r\n220 now\n", true, "220 now"},
        {"hello\r\n", false, ""},
        {"22 short\r\n", false, ""},
        {"220-never ends\r\n", false, ""},
        {std::string(TFtpClient::kMaxLine + 10, '2'), false, ""},
        {"421 busy\r\n", false, "421 busy"},
        {"<close>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        ScriptedServer server(c.script);
        TFtpClient ftp;
        TFtpLimits limits;
        // Only the greeting that never completes waits for the limit; the others are decided by
        // what arrives, so a slow scheduler cannot turn them into time-outs.
        limits.connectSeconds = c.script.rfind("220-never", 0) == 0 ? 1 : 60;
        ftp.SetLimits(limits);
        EXPECT_EQ(ftp.Connect("127.0.0.1", server.port()), c.ok) << ftp.ErrorText();
        if (!c.last.empty()) {
            EXPECT_EQ(ftp.LastReply(), c.last);
        }
        if (!c.ok) {
            // Every failed connect must leave an error text.
            EXPECT_FALSE(ftp.ErrorText().empty());
        }
        ftp.Close();
    }
}

TEST(FtpClientReplies, ListenerThatNeverGreetsFailsTheConnect) {
    // No thread accepts, so the greeting never arrives and the one-second connect limit ends the
    // attempt.
    ScriptedServer server("", false);
    TFtpClient ftp;
    TFtpLimits limits;
    limits.connectSeconds = 1;
    ftp.SetLimits(limits);
    EXPECT_FALSE(ftp.Connect("127.0.0.1", server.port()));
    EXPECT_FALSE(ftp.IsOpen());
}

TEST(FtpClientReplies, StopCutsAWaitForTheGreeting) {
    ScriptedServer server("", false);
    TFtpClient ftp;
    // The stop answers true from the start, so Connect returns with a "stopped" error instead of
    // waiting out the default connect limit.
    ftp.SetStop([] { return true; });
    EXPECT_FALSE(ftp.Connect("127.0.0.1", server.port()));
    EXPECT_NE(ftp.ErrorText().find("stopped"), std::string::npos) << ftp.ErrorText();
}

// A loopback listener that sends `first`, then `line` every paceMs until the client leaves or
// maxLines were sent; Sent() counts the lines sent so far.
class TricklingServer {
public:
    TricklingServer(std::string first, std::string line, int paceMs, int maxLines) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Captures by copy, which also copies this, so fd_ and sent_ are used through the object;
        // the destructor's join keeps the object alive while the thread runs.
        thread_ = std::thread([=] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            if (!first.empty()) ::send(c, first.data(), first.size(), MSG_NOSIGNAL);
            for (int i = 0; i < maxLines; ++i) {
                // A failed send means the client has gone; MSG_NOSIGNAL keeps that from raising
                // SIGPIPE.
                if (::send(c, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
                ++sent_;
                // poll waits up to paceMs for the client to say something; with paceMs 0 it
                // returns at once, so lines go out as fast as send allows.
                pollfd p{c, POLLIN, 0};
                // The client's close (or a stray byte) ends the stream early.
                if (::poll(&p, 1, paceMs) > 0) {
                    char b[64];
                    // recv returns 0 on the client's close and below 0 on an error, and either
                    // ends the stream; a stray byte is read and the stream goes on.
                    if (::recv(c, b, sizeof b, MSG_DONTWAIT) <= 0) break;
                }
            }
            ::close(c);
        });
    }
    ~TricklingServer() {
        // The thread is always created, so join blocks until the client leaves or maxLines lines
        // were sent.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int Sent() const { return sent_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the test thread reads it through Sent() while the server thread counts.
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// A server that announces "120" for ever (here: far longer than any limit below) is left once the
// connect limit has passed, whatever the pace of its lines; a reply whose lines trickle in for ever
// is left once the idle limit has passed.
TEST(FtpClientReplies, EndlessInterimOrTrickledRepliesEndWithinTheirLimit) {
    // Every case must fail with the same time-out text, whether the lines are interim 120 replies,
    // 120 multi-line replies or continuation lines of one greeting.
    struct Case {
        const char* what;
        std::string first, line;
        int paceMs;
    } cases[] = {
        {"paced 120 lines", "", "120 Service ready in 1 minutes.\r\n", 20},
        {"a flood of 120 lines", "", "120 Service ready in 1 minutes.\r\n", 0},
        {"120 as multi-line replies", "", "120-wait\r\n120 still waiting\r\n", 20},
        {"a greeting whose lines never end", "220-welcome\r\n", "220-more\r\n", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 200 000 lines: minutes even for the flood, so only the client's limit can end this early.
        TricklingServer server(c.first, c.line, c.paceMs, c.paceMs ? 20000 : 200000000);
        TFtpClient ftp;
        TFtpLimits limits;
        limits.connectSeconds = 1;
        ftp.SetLimits(limits);
        EXPECT_FALSE(ftp.Connect("127.0.0.1", server.port()));
        EXPECT_EQ(ftp.ErrorText(), "time-out: the server's reply did not complete");
        EXPECT_FALSE(ftp.IsOpen());
    }
}

TEST(FtpClientReplies, AStopCutsAnEndlessRunOfInterimReplies) {
    TricklingServer server("", "120 Service ready in 1 minutes.\r\n", 20, 100000);
    TFtpClient ftp;
    TFtpLimits limits;
    limits.connectSeconds = 3600;
    ftp.SetLimits(limits);
    // Asked between waits: true once the server has sent three lines.
    ftp.SetStop([&server] { return server.Sent() >= 3; });
    // Connect cannot complete, because the server sends only 120 lines and the 3600 s connect
    // limit does not end it; only the stop can.
    EXPECT_FALSE(ftp.Connect("127.0.0.1", server.port()));
    EXPECT_NE(ftp.ErrorText().find("stopped"), std::string::npos) << ftp.ErrorText();
    // At least three lines went out, so the stop was asked while lines were still arriving.
    EXPECT_GE(server.Sent(), 3);
}

} // namespace
