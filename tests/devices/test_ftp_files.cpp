// "FTP1:" names through the file layer and the file utilities, against the world's phone server.
#include "devices/FicheroITV_FTP.h"

#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "platform/StandardFolders.h"
#include "support/TempDir.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture sharing one World, and its FTP server, for the whole suite; each test runs in its own
// temporary working folder.
class FtpFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The FTP file system is registered before any test, so "FTP1:" names are routed to the
        // FTP layer.
        Registra_Sistema_FTP();
        world_ = new dltest::World();
    }
    static void TearDownTestSuite() {
        // Registered connections are cancelled before the World that serves them is deleted.
        TFicheroITV_FTP::Cancel_ITVSesionFTP();
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world_->ok()) << world_->error();
        // root_ is where the server keeps its files on local disk; the tests read it directly to
        // check uploads.
        root_ = world_->Get("ftp.root");
        // Relative names resolve here: an "FTP1:..." name must never become a local file.
        ASSERT_EQ(::getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(::chdir(work_.path().c_str()), 0);
    }
    void TearDown() override {
        // Cancelling after each test leaves the next one with no registered connection, which the
        // first test below relies on.
        TFicheroITV_FTP::Cancel_ITVSesionFTP();
        // If an "FTP1:" name were treated as a relative local path, it would show up in the
        // working folder.
        EXPECT_FALSE(work_.Exists("FTP1:")) << "an FTP1: name reached the local disk";
        ASSERT_EQ(::chdir(cwd_), 0);
    }
    // Opens a session and registers it so that "FTP1:" names use it. The returned pointer gives
    // the test its own reference.
    std::shared_ptr<TITVSesionFTP> Connect() {
        auto s = std::make_shared<TITVSesionFTP>();
        TStringErr err;
        EXPECT_TRUE(s->Init(nullptr, "127.0.0.1", "Orvane", world_->Get("ftp.password").c_str(), err, false,
                            std::stoi(world_->Get("ftp.port"))))
            << err.c_str();
        TFicheroITV_FTP::Push_ITVSesionFTP(s);
        return s;
    }
    // Reads a server-side file from disk, bypassing FTP; a missing file gives an empty string.
    std::string ReadRoot(const std::string& rel) {
        std::ifstream in(root_ + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool ExistsRoot(const std::string& rel) {
        struct stat st;
        return ::stat((root_ + "/" + rel).c_str(), &st) == 0;
    }
    // Opens, writes and closes, passing commit to CierraEx. The close runs even when the write
    // failed, and the result is false if any step failed.
    bool Write(const char* name, const std::string& data, int mode, bool commit = true,
               TStringErr* err = nullptr) {
        TFicheroITV f;
        if (!f.Abre(name, mode | FITX_BINARIO, err)) return false;
        bool ok = f.PonTokenBin(data.data(), int64_t(data.size()));
        return f.CierraEx(commit, err) && ok;
    }
    std::string Read(const char* name) {
        TFicheroITV f;
        DStringB data;
        // "<unreadable>" tells a failed open apart from a file that is really empty.
        if (!f.Abre(name, FITX_LEE | FITX_BINARIO)) return "<unreadable>";
        // The buffer is sized from FileSize64; a zero size skips the read.
        std::string out(size_t(f.FileSize64()), '\0');
        if (!out.empty()) f.LeeTokenBin(&out[0], int64_t(out.size()));
        f.Cierra();
        return out;
    }

    static dltest::World* world_;
    std::string root_;
    dltest::TempDir work_;
    char cwd_[4096];
};
dltest::World* FtpFiles::world_ = nullptr;

TEST_F(FtpFiles, WithoutAConnectionNothingIsMadeLocally) {
    TStringErr err;
    TFicheroITV f;
    // With no connection registered, opening for writing fails with the err1 text and makes no
    // local file.
    EXPECT_FALSE(f.Abre("FTP1:/Data/x.bin", FITX_ESCRIBE | FITX_BINARIO, &err));
    EXPECT_STREQ(err.c_str(), "Error, TFicheroITV_FTP::Abre, err1");
    EXPECT_FALSE(f.Abre("FTP1:/Data/x.bin", FITX_LEE | FITX_BINARIO, &err));
    EXPECT_FALSE(TFitxUtils::Verifica_Existencia_Archivo("FTP1:/priv/gps.ini"));
    EXPECT_FALSE(TFitxUtils::Verifica_Existencia_Carpeta("FTP1:/priv"));
    TStringErr derr;
    // The delete fails without a connection, and the server's file is still there.
    EXPECT_FALSE(TFitxUtils::Delete_File("FTP1:/priv/gps.ini", &derr));
    EXPECT_TRUE(ExistsRoot("priv/gps.ini"));
    err.Reported();
    derr.Reported();
}

TEST_F(FtpFiles, WritesUploadOnlyOnACommittingClose) {
    auto s = Connect();
    std::string data(20000, 'w');
    TStringErr err;
    // A temporary-mode write that is committed leaves the full content on the server and no ".$$$"
    // file beside it.
    ASSERT_TRUE(Write("FTP1:/Data/w.bin", data, FITX_ESCRIBE | FITX_TEMPORAL, true, &err)) << err.c_str();
    EXPECT_EQ(ReadRoot("Data/w.bin"), data);
    EXPECT_FALSE(ExistsRoot("Data/w.bin.$$$"));

    // A close without commit uploads nothing, so the earlier content stays.
    Write("FTP1:/Data/w.bin", "discarded", FITX_ESCRIBE, false);
    EXPECT_EQ(ReadRoot("Data/w.bin"), data); // CierraEx(false) uploads nothing

    // Appending first keeps what the device already had: 20000 'w' followed by "+tail".
    ASSERT_TRUE(Write("FTP1:/Data/w.bin", "+tail", FITX_ANYADE, true, &err)) << err.c_str();
    EXPECT_EQ(ReadRoot("Data/w.bin"), data + "+tail"); // appending keeps the device's content
    EXPECT_EQ(Read("FTP1:/Data/w.bin"), data + "+tail");
    // Appending to a file that does not exist creates it with just the new data.
    ASSERT_TRUE(Write("FTP1:/Data/new.bin", "fresh", FITX_ANYADE, true, &err));
    EXPECT_EQ(ReadRoot("Data/new.bin"), "fresh");

    EXPECT_TRUE(TFitxUtils::Verifica_Existencia_Archivo("FTP1:/Data/w.bin"));
    // 20000 plus the 5 bytes of "+tail" gives 20005; a missing file reports -1.
    EXPECT_EQ(TFitxUtils::FileSize("FTP1:/Data/w.bin"), int64_t(data.size() + 5));
    EXPECT_EQ(TFitxUtils::FileSize("FTP1:/Data/none.bin"), -1);
    EXPECT_TRUE(TFitxUtils::Verifica_Existencia_Carpeta("FTP1:/Data"));
    EXPECT_TRUE(TFitxUtils::Delete_File("FTP1:/Data/new.bin"));
    EXPECT_FALSE(ExistsRoot("Data/new.bin"));

    TFicheroITV missing;
    EXPECT_FALSE(missing.Abre("FTP1:/Data/none.bin", FITX_LEE | FITX_BINARIO, &err));
    // A name with no slash after "FTP1:" fails with the err2 text.
    EXPECT_FALSE(missing.Abre("FTP1:nofolder", FITX_LEE | FITX_BINARIO, &err));
    EXPECT_STREQ(err.c_str(), "Error, TFicheroITV_FTP::Abre, err2");
    err.Reported();
}

TEST_F(FtpFiles, LineBreaksInNamesSendNothing) {
    auto s = Connect();
    size_t before = 0;
    // Commands are counted before this test, because the World's records span the whole suite.
    for (auto& r : world_->Records("ftp"))
        if (r.count("command")) ++before;
    TStringErr err;
    // Line breaks in the folder part, in the file part, and in a name to delete.
    EXPECT_FALSE(Write("FTP1:/Data\r\nDELE /priv/gps.ini/x.bin", "x", FITX_ESCRIBE, true, &err));
    EXPECT_FALSE(Write("FTP1:/Data/x\r\nDELE /priv/gps.ini", "x", FITX_ESCRIBE, true, &err));
    EXPECT_FALSE(TFitxUtils::Delete_File("FTP1:/Data/a\nb", &err));
    err.Reported();
    EXPECT_TRUE(ExistsRoot("priv/gps.ini"));
    // Only harmless connection checks and folder changes went out, never a broken line.
    std::vector<std::string> sent;
    for (auto& r : world_->Records("ftp"))
        if (r.count("command")) sent.push_back(r.at("command"));
    for (size_t i = before; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].find_first_of("\r\n"), std::string::npos);
        // Only "CWD /Data" or "PWD" may appear after the count taken above.
        EXPECT_TRUE(sent[i] == "CWD /Data" || sent[i] == "PWD") << sent[i];
    }
}

TEST_F(FtpFiles, IteratorListsTheDeviceFolder) {
    auto s = Connect();
    std::set<std::pair<std::string, bool>> got;
    // Iterated names keep the "FTP1:" prefix, and carpeta marks folders.
    TIteradorFitx it("FTP1:/priv/*.*");
    while (it.Siguiente())
        got.insert({it.c_str(), it.carpeta});
    EXPECT_EQ(got, (std::set<std::pair<std::string, bool>>{{"FTP1:/priv/RegInfo.ini", false},
                                                           {"FTP1:/priv/gps.ini", false}}));
    got.clear();
    TIteradorFitx top("FTP1:/*.*");
    while (top.Siguiente())
        got.insert({top.c_str(), top.carpeta});
    // The root listing includes Maps as a folder.
    EXPECT_TRUE(got.count({"FTP1:/Maps", true}));
}

TEST_F(FtpFiles, OpenFilesKeepTheirConnectionAfterItIsUnregistered) {
    auto s = Connect();
    TFicheroITV f;
    ASSERT_TRUE(f.Abre("FTP1:/Data/late.bin", FITX_ESCRIBE | FITX_BINARIO));
    ASSERT_TRUE(f.PonTokenBin("late", 4));
    // The connection is unregistered and the test drops its reference, so only the open file still
    // holds it.
    TFicheroITV_FTP::Cancel_ITVSesionFTP(s.get());
    s.reset(); // the open file is now the connection's last owner
    // The close still uploads through that connection.
    EXPECT_TRUE(f.Cierra());
    EXPECT_EQ(ReadRoot("Data/late.bin"), "late");
}

// A file read from the device is copied no further than the size the device announced: one that
// sends more is cut with ABOR, the open fails and no local copy stays behind.
TEST_F(FtpFiles, ReadsStopAtTheAnnouncedSize) {
    auto s = Connect();
    // The server switch is cleared so that the upload and the first read are normal.
    world_->Tool({"control", "/ftp", R"({"endless_retr":null})"});
    ASSERT_TRUE(Write("FTP1:/Data/size.bin", std::string(5000, 's'), FITX_ESCRIBE));
    EXPECT_EQ(Read("FTP1:/Data/size.bin"), std::string(5000, 's'));
    const std::string temp = AppleGetTempFolder().c_str();
    // Collects names beginning with "ftp" in the temporary folder, to show that a failed read
    // leaves no local copy there.
    auto copies = [&temp] {
        std::set<std::string> out;
        if (DIR* d = ::opendir(temp.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind("ftp", 0) == 0) out.insert(e->d_name);
            ::closedir(d);
        }
        return out;
    };
    const auto before = copies();
    struct Case {
        const char* switches;
        bool whole;
    } cases[] = {{R"({"endless_retr":5000})", true}, {R"({"endless_retr":5001})", false},
                 {R"({"endless_retr":true})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        world_->Tool({"control", "/ftp", c.switches});
        // Only records after this point are searched for the ABOR.
        const size_t since = world_->Records("ftp").size();
        TFicheroITV f;
        TStringErr err;
        EXPECT_EQ(f.Abre("FTP1:/Data/size.bin", FITX_LEE | FITX_BINARIO, &err), c.whole) << err.c_str();
        if (!c.whole) {
            EXPECT_STREQ(err.c_str(), "Error reading FTP, more than the file's size, file=size.bin");
            bool abor = false;
            auto records = world_->Records("ftp");
            for (size_t i = since; i < records.size(); ++i)
                abor = abor || (records[i].count("command") && records[i].at("command") == "ABOR");
            EXPECT_TRUE(abor);
        } else {
            EXPECT_EQ(f.FileSize64(), 5000);
        }
        f.Cierra();
        err.Reported();
        // Each case leaves the temporary folder as it was before the loop.
        EXPECT_EQ(copies(), before);
    }
    world_->Tool({"control", "/ftp", R"({"endless_retr":null})"});
    // The switch is cleared and the connection is still usable after the cut transfers.
    EXPECT_TRUE(s->IsConnected());
}

} // namespace
