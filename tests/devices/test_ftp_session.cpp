// The WiFi device's FTP connection against the world's phone server.
#include "devices/ITVSesionFTP.h"

#include "foundation/Monitor.h"
#include "support/TempDir.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Bytes that vary with their position, so a block that is shifted, doubled or dropped changes the
// content.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131) ^ (i >> 9));
    return s;
}

// Sorted, so that listings can be compared whatever order the server sends.
std::vector<std::string> Names(const VectorS<DString>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.Numero(); ++i)
        out.push_back(v[i].c_str());
    std::sort(out.begin(), out.end());
    return out;
}

// Fixture with one World for the suite and a session s_ connected anew for every test.
class FtpSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new dltest::World(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world_->ok()) << world_->error();
        // Every switch is reset at the start of each test, because the server is shared by the
        // suite and an earlier test may have left one set.
        Switches(R"({"drop_after":null,"stall_after":null,"mute":false,"allo":"ok","allo_limit_kb":null,
                     "list_style":"time","refuse_login":false,"no_priv":false,"no_site":false,
                     "endless_retr":null,"endless_1xx":null,"huge_list":null})");
        port_ = std::stoi(world_->Get("ftp.port"));
        root_ = world_->Get("ftp.root");
        Connect(s_);
    }
    void Connect(TITVSesionFTP& s) {
        TStringErr err;
        ASSERT_TRUE(
            s.Init(nullptr, "127.0.0.1", "Orvane", world_->Get("ftp.password").c_str(), err, false, port_))
            << err.c_str();
        // The error is marked as reported even on success, so that it is not left unreported.
        err.Reported();
    }
    // Sends the JSON switches to the server's control endpoint.
    static void Switches(const std::string& json) { world_->Tool({"control", "/ftp", json}); }
    std::string ReadRoot(const std::string& rel) {
        std::ifstream in(root_ + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteRoot(const std::string& rel, const std::string& content) {
        std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
    }
    bool ExistsRoot(const std::string& rel) {
        struct stat st;
        return ::stat((root_ + "/" + rel).c_str(), &st) == 0;
    }
    // Every recorded command of the suite so far, in order; tests compare against a count taken
    // beforehand.
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (auto& r : world_->Records("ftp"))
            if (r.count("command")) out.push_back(r.at("command"));
        return out;
    }

    static dltest::World* world_;
    int port_ = 0;
    std::string root_;
    TITVSesionFTP s_;
    dltest::TempDir local_;
};
dltest::World* FtpSession::world_ = nullptr;

// The server answer is chosen by the switch, and the expectation is that only a plain 200 OK
// allows the space.
TEST_F(FtpSession, AlloAnswersAreAllowedOnlyWhenExactly200Ok) {
    struct Case {
        const char* switches;
        int64_t kb;
        bool allowed;
    } cases[] = {
        {R"({"allo":"ok"})", 5, true},
        {R"({"allo":"ok_blank"})", 5, false},
        {R"({"allo":"202"})", 5, false},
        {R"({"allo":"refuse"})", 5, false},
        {R"({"allo":"ok","allo_limit_kb":100})", 100, true},
        {R"({"allo":"ok","allo_limit_kb":100})", 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.switches) + " " + std::to_string(c.kb));
        Switches(c.switches);
        EXPECT_EQ(s_.Allow_Disk_Space(c.kb), c.allowed);
        // The size is sent as the kilobytes followed by "000": 5 becomes "ALLO 5000" and 101
        // becomes "ALLO 101000". With a limit of 100, that last one is refused.
        EXPECT_EQ(Commands().back(), "ALLO " + std::to_string(c.kb) + "000");
    }
    s_.Close();
    // After Close nothing is asked, and the answer is false.
    EXPECT_FALSE(s_.Allow_Disk_Space(5)); // not connected: nothing asked
}

// Parses raw LIST text without a server.
TEST(FtpListing, NamesFromRawLines) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"-rw-r--r--   1 owner    group              83 Dec 11 02:02 RegInfo.ini\r\n"
         "drwxr-xr-x   1 owner    group               0 Dec 11 02:02 Maps\r\n",
         {"/Maps", "RegInfo.ini"}},
        {std::string(61, 'x').replace(0, 10, "-rw-r--r--") + " a name.map\n" +
             std::string(61, 'x').replace(0, 10, "drwxr-xr-x") + " Folder\n",
         {"/Folder", "a name.map"}},
        {"-rw-r--r-- 1 o g 5 Dec 11 2020\r\n", {}}, // no name at column 62
        {"-rw 1 o g 5 Dec 11 02:02 \r\n", {}},      // nothing after the time
        {"drwxr-xr-x 1 o g 0 Dec 11 02:02 .\r\ndrwxr-xr-x 1 o g 0 Dec 11 02:02 ..\r\n", {}},
        {"-rw 1 o g 5 Dec 11 02:02 ../../etc/passwd\r\n-rw 1 o g 5 Dec 11 02:02 a\\b\r\n", {}},
        {"-rw 1 o g 5 Dec 11 02:02 ok.txt\r\n\r\n\n\r-rw 1 o g 5 Dec 11 02:02 b:c.txt",
         {"b:c.txt", "ok.txt"}},
        {":\n::::\nd:x\n", {}},
        {"", {}},
    };
    // Lines with no name, ".", "..", names containing "../" or a backslash, blank lines and bare
    // colon lines yield nothing. "b:c.txt" is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VectorS<DString> names;
        TITVSesionFTP::ParseListado(c.text.data(), int(c.text.size()), names);
        EXPECT_EQ(Names(names), c.names);
    }
}

TEST_F(FtpSession, LiveListingInBothStyles) {
    for (const char* style : {"time", "fixed62"}) {
        SCOPED_TRACE(style);
        // "time" and "fixed62" are the two line styles exercised above.
        Switches(std::string(R"({"list_style":")") + style + "\"}");
        TStringErr err;
        VectorS<DString> names;
        // An empty name goes to the top folder, whose listing must include the four expected
        // folders.
        ASSERT_TRUE(s_.ChangeDir("", err));
        ASSERT_TRUE(s_.ListaArchivos(names, err)) << err.c_str();
        std::vector<std::string> top = Names(names);
        for (const char* want : {"/Data", "/Maps", "/Radars", "/priv"})
            EXPECT_NE(std::find(top.begin(), top.end(), want), top.end()) << want;
        // A backslash path is accepted for changing folder.
        ASSERT_TRUE(s_.ChangeDir("\\priv", err));
        VectorS<DString> priv;
        ASSERT_TRUE(s_.ListaArchivos(priv, err));
        EXPECT_EQ(Names(priv), (std::vector<std::string>{"RegInfo.ini", "gps.ini"}));
    }
}

TEST_F(FtpSession, DirectoryOperationsAndTheirTexts) {
    TStringErr err;
    DString cur;
    ASSERT_TRUE(s_.GetCurrentDir(cur, err));
    EXPECT_STREQ(cur.c_str(), "/");
    EXPECT_FALSE(s_.ChangeDir("/nowhere", err));
    // The error starts with the fixed text and the server's 550 code, followed by the server's own
    // words.
    EXPECT_EQ(std::string(err.c_str()).rfind("Error in FTP ChangeDir .Error=550 ", 0), 0u) << err.c_str();
    err.Vacia();
    ASSERT_TRUE(s_.CreateDir("/Data/new", err));
    // Creating a folder that already exists fails with a short fixed text.
    EXPECT_FALSE(s_.CreateDir("/Data/new", err));
    EXPECT_STREQ(err.c_str(), "Error in FTP CreateDir");
    err.Vacia();
    ASSERT_TRUE(s_.ChangeDir("/Data/new", err));
    ASSERT_TRUE(s_.GetCurrentDir(cur, err));
    EXPECT_STREQ(cur.c_str(), "/Data/new");
    EXPECT_TRUE(s_.DeleteDir("/Data/new"));
    DString reply;
    // With true the command is sent and the raw reply returned. With false nothing is sent, as the
    // unchanged count shows.
    EXPECT_TRUE(s_.DoFtpCommand(true, "CALL PRIV", reply));
    EXPECT_STREQ(reply.c_str(), "200 OK");
    size_t before = Commands().size();
    EXPECT_FALSE(s_.DoFtpCommand(false, "CALL PRIV", reply));
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(s_.GetFileSize("/Data/none.bin"), -1);
    WriteRoot("Data/huge.bin", "");
    // 5 << 30 is 5368709120 bytes, past what 32 bits hold; the sparse file costs no disk space.
    ASSERT_EQ(::truncate((root_ + "/Data/huge.bin").c_str(), 5LL << 30), 0); // sparse
    EXPECT_EQ(s_.GetFileSize("/Data/huge.bin"), 5LL << 30);
    ::unlink((root_ + "/Data/huge.bin").c_str());
    WriteRoot("Data/d.bin", "abc");
    DString date;
    EXPECT_TRUE(s_.GetFileDate("/Data/d.bin", date));
    // The date string is 14 characters long.
    EXPECT_EQ(date.Length(), 14);
    EXPECT_TRUE(s_.Delete("/Data/d.bin"));
    // Deleting the same file a second time fails.
    EXPECT_FALSE(s_.Delete("/Data/d.bin"));
    EXPECT_TRUE(s_.IsConnected());
    s_.Close();
    EXPECT_FALSE(s_.ExistsConnection());
    EXPECT_FALSE(s_.IsConnected());
    EXPECT_FALSE(s_.ChangeDir("/", err));
    // Once closed, operations fail with the kDisconnected text.
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    err.Reported();
}

TEST_F(FtpSession, InitTexts) {
    TStringErr err;
    EXPECT_FALSE(s_.Init(nullptr, "127.0.0.1", "Orvane", "x", err, false, port_));
    // Init on a session that is already connected fails without reconnecting.
    EXPECT_STREQ(err.c_str(), "TITVSesionFTP::Init FTPLIB already connected");

    TITVSesionFTP other;
    err.Vacia();
    EXPECT_FALSE(other.Init(nullptr, "127.0.0.1", "Orvane", "wrong", err, false, port_));
    EXPECT_STREQ(err.c_str(), "Login failure 530 Login incorrect.");
    EXPECT_FALSE(other.ExistsConnection());
    // The "%s" in the custom text is replaced by the server reply, while the trailing "100%" stays
    // literal.
    other.sLoginFailure = "Wrong password (%s) 100%";
    err.Vacia();
    EXPECT_FALSE(other.Init(nullptr, "127.0.0.1", "Orvane", "wrong", err, false, port_));
    EXPECT_STREQ(err.c_str(), "Wrong password (530 Login incorrect.) 100%");

    int closed_port;
    {
        // Binding to port 0 gets a free port; closing the socket without listening leaves a port
        // with no one behind it.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        closed_port = ntohs(a.sin_port);
        ::close(fd); // bound, never listening: the port is closed
    }
    err.Vacia();
    EXPECT_FALSE(other.Init(nullptr, "127.0.0.1", "Orvane", "x", err, false, closed_port));
    EXPECT_STREQ(err.c_str(), "Unable to conect to the FTP server");
    // A custom connect-failure text replaces the default one.
    other.sConnectFailure = "No device there";
    err.Vacia();
    EXPECT_FALSE(other.Init(nullptr, "127.0.0.1", "Orvane", "x", err, false, closed_port));
    EXPECT_STREQ(err.c_str(), "No device there");
    err.Reported();
}

TEST_F(FtpSession, TransfersRoundTripAtBlockEdges) {
    for (bool partialFlag : {false, true}) {
        s_.bPartialDownload = partialFlag;
        // Sizes around the 8192-byte edge, plus 1 MiB + 3, each run with and without the
        // partial-download flag.
        for (size_t n : {size_t(0), size_t(1), size_t(8192), size_t(8193), size_t((1 << 20) + 3)}) {
            SCOPED_TRACE(std::to_string(n) + (partialFlag ? " .part" : ""));
            std::string data = Pattern(n);
            ASSERT_TRUE(local_.Write("up.bin", data));
            TStringErr err;
            TMonitorProc monitor;
            ASSERT_TRUE(s_.ChangeDir("/Data", err));
            ASSERT_TRUE(s_.Envia_Archivo(local_.Path("up.bin").c_str(), "sent.bin", err, &monitor))
                << err.c_str();
            // At least n steps were reported for an n-byte upload.
            EXPECT_GE(monitor.npasos.load(), int64_t(n)); // started and advanced
            EXPECT_EQ(ReadRoot("Data/sent.bin"), data);
            EXPECT_EQ(s_.GetFileSize("sent.bin"), int64_t(n));
            // An existing local file is replaced by the download, and no ".part" or ".$$$" file is
            // left behind.
            ASSERT_TRUE(local_.Write("down.bin", "an older copy"));
            ASSERT_TRUE(s_.Descarga_Archivo("sent.bin", local_.Path("down.bin").c_str(), err)) << err.c_str();
            EXPECT_EQ(local_.Read("down.bin"), data);
            EXPECT_FALSE(local_.Exists("down.bin.part"));
            EXPECT_FALSE(local_.Exists("down.bin.$$$"));
        }
    }
}

TEST_F(FtpSession, MemoryDownloadAtAnOffset) {
    std::string data = Pattern(100000);
    WriteRoot("Data/mem.bin", data);
    TStringErr err;
    std::string buf(5000, '\0');
    int64_t got = 0;
    // Starting at offset 777, the 5000-byte buffer fills completely.
    ASSERT_TRUE(s_.Descarga_Archivo_Mem("/Data/mem.bin", &buf[0], 5000, 777, err, nullptr, &got))
        << err.c_str();
    EXPECT_EQ(got, 5000);
    EXPECT_EQ(buf, data.substr(777, 5000)); // the block filled: the rest was not fetched
    std::string tail(5000, '\0');
    // From offset 98000 of a 100000-byte file only 2000 bytes remain, so got is 2000.
    ASSERT_TRUE(s_.Descarga_Archivo_Mem("/Data/mem.bin", &tail[0], 5000, 98000, err, nullptr, &got));
    EXPECT_EQ(got, 2000);
    EXPECT_EQ(tail.substr(0, 2000), data.substr(98000));
    // A missing remote file fails with its name in the text, and the connection stays usable.
    EXPECT_FALSE(s_.Descarga_Archivo_Mem("/Data/none.bin", &tail[0], 5000, 0, err));
    EXPECT_STREQ(err.c_str(), "Error in TITVSesionFTP::Descarga_Archivo_Mem /Data/none.bin");
    err.Reported();
    EXPECT_EQ(s_.GetFileSize("/Data/mem.bin"), 100000); // the connection goes on
}

TEST_F(FtpSession, FailedDownloadKeepsTheLocalFile) {
    for (bool partialFlag : {false, true}) {
        s_.bPartialDownload = partialFlag;
        // For both flag settings, a failed download leaves the existing local file as it was.
        ASSERT_TRUE(local_.Write("keep.bin", "precious"));
        TStringErr err;
        EXPECT_FALSE(s_.Descarga_Archivo("/Data/none.bin", local_.Path("keep.bin").c_str(), err));
        EXPECT_STREQ(err.c_str(), "Error reading FTP, FtpGet_ITV, file=/Data/none.bin");
        EXPECT_EQ(local_.Read("keep.bin"), "precious");
        EXPECT_FALSE(local_.Exists("keep.bin.part"));
        EXPECT_FALSE(local_.Exists("keep.bin.$$$"));
        err.Reported();
    }
    TStringErr err;
    // A local folder that does not exist fails before anything is written.
    EXPECT_FALSE(s_.Descarga_Archivo("/priv/gps.ini", local_.Path("no/such/folder/x").c_str(), err));
    EXPECT_EQ(std::string(err.c_str()),
              "Error opening local file in download FTP function " + local_.Path("no/such/folder/x"));
    err.Vacia();
    // A missing local source is caught before any upload starts.
    EXPECT_FALSE(s_.Envia_Archivo(local_.Path("missing").c_str(), "x", err));
    EXPECT_EQ(std::string(err.c_str()),
              "TITVSesionFTP::Envia_Archivo Error verifying source file " + local_.Path("missing"));
    s_.Close();
    err.Vacia();
    // A closed session fails with its own text and makes no local file.
    EXPECT_FALSE(s_.Descarga_Archivo("/priv/gps.ini", local_.Path("nothing.bin").c_str(), err));
    EXPECT_STREQ(err.c_str(), "Error downloading ftp file: ftp not login");
    EXPECT_FALSE(local_.Exists("nothing.bin"));
    err.Vacia();
    ASSERT_TRUE(local_.Write("up.bin", "x"));
    EXPECT_FALSE(s_.Envia_Archivo(local_.Path("up.bin").c_str(), "x", err));
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    err.Reported();
}

// A sink that takes one block and then stops the transfer.
bool OneBlockThenStop(void* object, char* buffer, int* count) {
    // The data pointer points to the test's block counter.
    auto* blocks = static_cast<int*>(object);
    // A call with no buffer is answered true. With a buffer, the first block continues and the
    // second stops, so the counter ends at 2.
    return buffer == nullptr || ++*blocks < 2;
}
// A source that gives three full blocks and then fails.
bool ThreeBlocksThenFail(void* object, char* buffer, int* count) {
    auto* blocks = static_cast<int*>(object);
    // A call with no buffer is answered true.
    if (!buffer) return true;
    // The fourth block fails after three full blocks filled with 'z'.
    if (++*blocks > 3) return false;
    std::memset(buffer, 'z', size_t(*count));
    return true;
}

TEST_F(FtpSession, TransfersStoppedEarlySendAbor) {
    {
        // 32 MiB, so the transfer is still running when the sink stops it.
        std::ofstream big(root_ + "/Data/big.bin", std::ios::binary);
        std::string block(1 << 20, 'U');
        for (int i = 0; i < 32; ++i)
            big << block;
    }
    // A raw client, used without the session's own checks.
    TFtpClient ftp;
    ASSERT_TRUE(ftp.Connect("127.0.0.1", port_));
    ASSERT_TRUE(ftp.Login("Orvane", world_->Get("ftp.password")));
    int blocks = 0;
    TDataIOFtp sink{&OneBlockThenStop, &blocks};
    size_t before = Commands().size();
    // The download is stopped by the sink, so it fails.
    EXPECT_FALSE(FtpGet_ITV(sink, "/Data/big.bin", 'I', &ftp, 0));
    EXPECT_EQ(blocks, 2);
    auto cmds = Commands();
    // One record per reply: the ABOR has two (426 and 226) when it cut the transfer.
    std::vector<std::string> sent(cmds.begin() + before, cmds.end());
    // Adjacent duplicates are collapsed, because a cut transfer records two replies for the one
    // ABOR.
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"TYPE I", "PASV", "RETR /Data/big.bin", "ABOR"}));
    // The control connection still answers after the abort: PWD gets 257.
    EXPECT_EQ(ftp.Command("PWD"), 257);

    blocks = 0;
    TDataIOFtp source{&ThreeBlocksThenFail, &blocks};
    EXPECT_FALSE(FtpPut_ITV(source, "/Data/cut.bin", 'I', &ftp));
    cmds = Commands();
    // A failing source also ends in ABOR, and NOOP then gets 200.
    EXPECT_EQ(cmds.back(), "ABOR");
    EXPECT_EQ(ftp.Command("NOOP"), 200);

    // Through the connection: a cancelled monitor sends nothing, touches nothing on either side.
    TMonitorProc parent;
    parent.Cancelar();
    // The child monitor is created under an already cancelled parent.
    TMonitorProcHijo monitor(&parent, 1);
    TStringErr err;
    ASSERT_TRUE(local_.Write("down.bin", "old"));
    before = Commands().size();
    EXPECT_FALSE(s_.Descarga_Archivo("/Data/big.bin", local_.Path("down.bin").c_str(), err, &monitor));
    EXPECT_EQ(local_.Read("down.bin"), "old");
    EXPECT_FALSE(local_.Exists("down.bin.$$$"));
    ASSERT_TRUE(local_.Write("up.bin", std::string(100000, 'q')));
    WriteRoot("Data/kept.bin", "the device's own");
    err.Vacia();
    EXPECT_FALSE(s_.Envia_Archivo(local_.Path("up.bin").c_str(), "/Data/kept.bin", err, &monitor));
    EXPECT_STREQ(err.c_str(), "Error sending to the FTP server");
    EXPECT_EQ(ReadRoot("Data/kept.bin"), "the device's own");
    // No command at all was sent for either transfer, and the session is still connected.
    EXPECT_EQ(Commands().size(), before);
    EXPECT_TRUE(s_.IsConnected());
    err.Reported();
    ::unlink((root_ + "/Data/big.bin").c_str());
}

TEST_F(FtpSession, NamesWithLineBreaksSendNothing) {
    size_t before = Commands().size();
    TStringErr err;
    // Line breaks in a folder, a delete, a size query, a download and an upload name.
    EXPECT_FALSE(s_.ChangeDir("/Data\r\nDELE /priv/gps.ini", err));
    EXPECT_FALSE(s_.Delete("x\nDELE y"));
    EXPECT_EQ(s_.GetFileSize("a\rb"), -1);
    EXPECT_FALSE(s_.Descarga_Archivo("a\r\nb", local_.Path("f").c_str(), err));
    ASSERT_TRUE(local_.Write("up.bin", "x"));
    EXPECT_FALSE(s_.Envia_Archivo(local_.Path("up.bin").c_str(), "a\r\nDELE b", err));
    err.Reported();
    auto cmds = Commands();
    for (size_t i = before; i < cmds.size(); ++i)
        EXPECT_EQ(cmds[i].find_first_of("\r\n"), std::string::npos) << cmds[i];
    // Not one command was recorded, so the server's files are untouched.
    EXPECT_EQ(cmds.size(), before); // nothing at all was sent
    EXPECT_TRUE(ExistsRoot("priv/gps.ini"));
    EXPECT_TRUE(s_.IsConnected());
}

TEST_F(FtpSession, DroppedConnectionReportsTheDevice) {
    WriteRoot("Data/mid.bin", std::string(200000, 'm'));
    // The server drops the connection after 50000 of the 200000 bytes.
    Switches(R"({"drop_after":50000})");
    TStringErr err;
    ASSERT_TRUE(local_.Write("mid.bin", "old"));
    EXPECT_FALSE(s_.Descarga_Archivo("/Data/mid.bin", local_.Path("mid.bin").c_str(), err));
    // A drop mid-download reports kDisconnected, keeps the old local file and clears the
    // connection.
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    EXPECT_EQ(local_.Read("mid.bin"), "old");
    EXPECT_FALSE(s_.ExistsConnection());
    EXPECT_FALSE(s_.IsConnected());
    Switches(R"({"drop_after":null})");
    err.Vacia();
    // The same session object connects again once the switch is cleared.
    ASSERT_TRUE(
        s_.Init(nullptr, "127.0.0.1", "Orvane", world_->Get("ftp.password").c_str(), err, false, port_));
    EXPECT_EQ(s_.GetFileSize("/Data/mid.bin"), 200000);
    err.Reported();
}

TEST_F(FtpSession, StalledDeviceFailsWithinTheIdleLimitAndReleasesTheLock) {
    WriteRoot("Data/stall.bin", std::string(300000, 's'));
    TFtpLimits limits;
    // With a 2-second idle limit the stalled download cannot last long.
    limits.idleSeconds = 2;
    s_.SetLimits(limits);
    // The server stops sending after 10000 bytes.
    Switches(R"({"stall_after":10000})");
    TStringErr err;
    bool first = true;
    std::thread a(
        [&] { first = s_.Descarga_Archivo("/Data/stall.bin", local_.Path("stall.bin").c_str(), err); });
    // The second thread starts while the first holds the lock (it cannot leave before the idle
    // limit); the spin is bounded only so that a broken build cannot hang here.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the download holds the connection before the second thread starts.
    while (s_.BusyCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(s_.BusyCount(), 1);
    int64_t size = 0;
    // This call waits for the lock held by the stalled download.
    std::thread b([&] { size = s_.GetFileSize("/Data/stall.bin"); });
    a.join();
    b.join();
    EXPECT_FALSE(first);
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    EXPECT_EQ(size, -1); // it got the lock and found the connection gone
    EXPECT_FALSE(s_.ExistsConnection());
    EXPECT_EQ(s_.BusyCount(), 0);
    // The failed download leaves no local file behind.
    EXPECT_FALSE(local_.Exists("stall.bin"));
    err.Reported();
}

// Stalls recorded so far (the world lives for the whole suite: compare with a count taken before).
size_t Stalls(dltest::World& world) {
    // Counts "stalled" events among all the records of the suite so far.
    size_t n = 0;
    for (auto& r : world.Records("ftp"))
        if (r.count("event") && r.at("event") == "stalled") ++n;
    return n;
}

TEST_F(FtpSession, UploadStoppedMidwayLeavesNoPartialFile) {
    // The device stops reading after 100000 bytes, so the upload is surely in progress when the
    // monitor is cancelled; the control connection then answers again for the ABOR and the DELE.
    ASSERT_TRUE(local_.Write("big.bin", std::string(32 << 20, 'b')));
    // The server stops reading after 100000 of the 32 MiB.
    Switches(R"({"stall_after":100000})");
    TMonitorProc monitor;
    TStringErr err;
    bool ok = true;
    const size_t stalls = Stalls(*world_);
    std::thread a(
        [&] { ok = s_.Envia_Archivo(local_.Path("big.bin").c_str(), "/Data/partial.bin", err, &monitor); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); // only against a hang
    // Waits for a new stall after the count taken before, so the upload is known to be in
    // progress.
    while (Stalls(*world_) == stalls && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_GT(Stalls(*world_), stalls);
    // The switch is cleared before the monitor is cancelled.
    Switches(R"({"stall_after":null})");
    monitor.Cancelar();
    a.join();
    EXPECT_FALSE(ok);
    EXPECT_STREQ(err.c_str(), "Error sending to the FTP server");
    // The partial file is gone from the server, and the last command is its DELE.
    EXPECT_FALSE(ExistsRoot("Data/partial.bin"));
    auto cmds = Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "ABOR"), cmds.end());
    EXPECT_EQ(cmds.back(), "DELE /Data/partial.bin");
    EXPECT_TRUE(s_.IsConnected()); // the next command works
    err.Reported();
}

TEST_F(FtpSession, CloseAndAnotherOperationDuringAnUpload) {
    // The upload is surely in progress (the device stopped reading) when the two other threads
    // start; whichever gets the connection first, nothing is left half done.
    ASSERT_TRUE(local_.Write("big.bin", std::string(16 << 20, 'u')));
    Switches(R"({"stall_after":100000})");
    TMonitorProc monitor;
    TStringErr err;
    bool ok = true;
    const size_t stalls = Stalls(*world_);
    std::thread a(
        [&] { ok = s_.Envia_Archivo(local_.Path("big.bin").c_str(), "/Data/closing.bin", err, &monitor); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); // only against a hang
    while (Stalls(*world_) == stalls && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_GT(Stalls(*world_), stalls);
    // The upload holds the connection when the Close and size threads start.
    EXPECT_EQ(s_.BusyCount(), 1);
    int64_t size = 0;
    std::thread b([&] { s_.Close(); });
    std::thread c([&] { size = s_.GetFileSize("/Data/closing.bin"); });
    Switches(R"({"stall_after":null})");
    monitor.Cancelar();
    a.join();
    b.join();
    c.join();
    EXPECT_FALSE(ok);
    EXPECT_STREQ(err.c_str(), "Error sending to the FTP server");
    // Whichever thread ran second, the size query finds no connection, nothing is left on the
    // server and no operation is still marked busy.
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(ExistsRoot("Data/closing.bin"));
    EXPECT_FALSE(s_.ExistsConnection());
    EXPECT_EQ(s_.BusyCount(), 0);
    err.Reported();
}

TEST_F(FtpSession, CloseWaitsForTheOperationInProgress) {
    WriteRoot("Data/slow.bin", std::string(300000, 'c'));
    TFtpLimits limits;
    limits.idleSeconds = 2;
    s_.SetLimits(limits);
    // The stall keeps the download running so that Close is called during it.
    Switches(R"({"stall_after":10000})");
    TStringErr err;
    bool first = true;
    std::thread a(
        [&] { first = s_.Descarga_Archivo("/Data/slow.bin", local_.Path("slow.bin").c_str(), err); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s_.BusyCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(s_.BusyCount(), 1);
    std::thread b([&] { s_.Close(); }); // must not pull the connection from under the download
    a.join();
    b.join();
    // The download fails with kDisconnected, and afterwards there is no connection and nothing
    // busy.
    EXPECT_FALSE(first);
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    EXPECT_FALSE(s_.ExistsConnection());
    EXPECT_EQ(s_.BusyCount(), 0);
    err.Reported();
    Switches(R"({"stall_after":null})");
    TStringErr again;
    // The same object can connect again once the switch is cleared.
    EXPECT_TRUE(
        s_.Init(nullptr, "127.0.0.1", "Orvane", world_->Get("ftp.password").c_str(), again, false, port_))
        << again.c_str(); // the same connection object connects again
}

// A device that lists without end: the listing is cut at 100 000 entries or 16 MiB, whichever
// comes first, the names read so far are kept, and the connection goes on.
TEST_F(FtpSession, HugeListingsAreCutAtTheirBounds) {
    // whole is the expected result of the listing; the name bounds include the server's four real
    // entries.
    struct Case {
        const char* switches;
        bool whole;
        int min_names, max_names; // the four real entries included
    } cases[] = {
        {R"({"huge_list":{"entries":1000,"name_len":40}})", true, 1004, 1004},
        {R"({"huge_list":{"entries":100050}})", false, 100000, 100000},
        // About 266 bytes a line: 16 MiB hold some 63 000 of the 90 000 lines.
        {R"({"huge_list":{"entries":90000,"name_len":200}})", false, 60000, 66000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        Switches(c.switches);
        VectorS<DString> names;
        TStringErr err;
        EXPECT_EQ(s_.ListaArchivos(names, err), c.whole);
        EXPECT_GE(names.Numero(), c.min_names);
        EXPECT_LE(names.Numero(), c.max_names);
        if (!c.whole) {
            EXPECT_STREQ(err.c_str(), "Error in TITVSesionFTP::ListaArchivos, listing too long");
        }
        err.Reported();
        // Every name kept is whole: the cut falls between lines.
        for (int i = 0; i < names.Numero(); ++i)
            if (names[i][0] == 'h') {
                ASSERT_EQ(std::string(names[i].c_str()).substr(names[i].Length() - 4), ".bin") << names[i].c_str();
            }
        // The connection is still usable after a cut listing.
        EXPECT_TRUE(s_.IsConnected());
    }
    Switches(R"({"huge_list":null})");
}

// A greeting that never comes ends the connect at the connect limit, or at once on a stop.
TEST_F(FtpSession, EndlessInterimRepliesEndTheConnect) {
    // With this switch on, the server sends interim replies in place of its greeting.
    Switches(R"({"endless_1xx":0.05})");
    const std::string password = world_->Get("ftp.password");
    {
        TITVSesionFTP s;
        TFtpLimits limits;
        // A 1-second connect limit ends the wait with the connect-failure text.
        limits.connectSeconds = 1;
        s.SetLimits(limits);
        TStringErr err;
        EXPECT_FALSE(s.Init(nullptr, "127.0.0.1", "Orvane", password.c_str(), err, false, port_));
        EXPECT_STREQ(err.c_str(), "Unable to conect to the FTP server");
        err.Reported();
        EXPECT_FALSE(s.ExistsConnection());
    }
    {
        TITVSesionFTP s;
        TFtpLimits limits;
        // A limit of an hour means only the already cancelled monitor can end this connect.
        limits.connectSeconds = 3600;
        s.SetLimits(limits);
        TMonitorProc stop;
        stop.Cancelar(); // the window was closed
        TStringErr err;
        EXPECT_FALSE(s.Init(nullptr, "127.0.0.1", "Orvane", password.c_str(), err, false, port_, &stop));
        EXPECT_STREQ(err.c_str(), "Unable to conect to the FTP server");
        err.Reported();
    }
    Switches(R"({"endless_1xx":null})");
    // After the switch is cleared, a fresh session is greeted and connects.
    TITVSesionFTP again; // a later connect is greeted
    Connect(again);
}

} // namespace
