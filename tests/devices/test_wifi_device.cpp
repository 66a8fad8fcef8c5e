// The WiFi device element against the world's phone server: identification, folders from the
// device's settings, lost connections, reconnection, discovery notices and the password's secrecy.
#include "DeviceFixtures.h"

#include "devices/DeviceFiles.h"
#include "devices/FicheroITV_FTP.h"
#include "devices/ListStorageElements.h"
#include "devices/StorageElementOrvane_byIP.h"
#include "foundation/Monitor.h"
#include "platform/PlatformFiles.h"
#include "support/World.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using devtest::Has;

namespace {

const char kPassword[] = "Wifi-s3cret-7781"; // distinctive: must never reach the log
const char kDocs[] = "/var/mobile/Containers/Data/Application/AB12/Documents";
const char kRoute4[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                       "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";

// Asks the kernel for a free loopback port by binding to port 0, reads the chosen number back with
// getsockname and closes the socket. Nothing listens there afterwards, so a connection to the
// returned port is refused, which drives the "closed port" case.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd); // bound, never listening: the port is closed
    return ntohs(a.sin_port);
}

// All tests share one static World that is started once per suite. Each test resets the server
// switches, points the route files at fixtures, and saves the served RegInfo.ini and gps.ini.
// TearDown restores both files, because several cases overwrite, truncate or delete them.
class WifiDevice : public devtest::DevicesTest {
protected:
    static void SetUpTestSuite() {
        // The FTP file system is registered before the world starts, so "FTP1:" names can resolve
        // once a session exists.
        Registra_Sistema_FTP();
        world_ = new dltest::World();
    }
    static void TearDownTestSuite() {
        // Any session still registered is closed before the world that serves it is deleted.
        TFicheroITV_FTP::Cancel_ITVSesionFTP();
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        DevicesTest::SetUp();
        // Stops the test at once if the world failed to start, reporting the world's own error
        // text.
        ASSERT_TRUE(world_->ok()) << world_->error();
        // Every switch is set back to its default because a previous test may have left one set,
        // such as drop_after. The server's password is set to kPassword, so Connect's login
        // matches.
        Switches(std::string(R"({"drop_after":null,"stall_after":null,"mute":false,"allo":"ok",
                 "refuse_login":false,"no_priv":false,"no_site":false,"endless_retr":null,"endless_1xx":null,
                 "huge_list":null,"password":")") +
                 kPassword + "\"}");
        // root_ is the folder the FTP server serves; ReadRoot and WriteRoot work relative to it.
        root_ = world_->Get("ftp.root");
        // A missing file reads back as an empty string, and an empty string is what TearDown
        // writes back.
        saved_reginfo_ = ReadRoot("priv/RegInfo.ini");
        saved_gps_ = ReadRoot("priv/gps.ini");
        // The availability check needs a default route; a fixture gives one.
        ASSERT_TRUE(dir_.Write("route", kRoute4));
        // The IPv6 route file is empty, so only the IPv4 fixture can supply the default route.
        ASSERT_TRUE(dir_.Write("ipv6_route", ""));
        PlatformFiles().route_ipv4 = dir_.Path("route").c_str();
        PlatformFiles().route_ipv6 = dir_.Path("ipv6_route").c_str();
        // The element list connects to the world's FTP port instead of its default one; the
        // closed-port case overrides this and then restores it.
        list_.ftp_port = std::stoi(world_->Get("ftp.port"));
        // Emptying Config keeps an address or password stored by another test from being used.
        Config.SetText("");
    }
    void TearDown() override {
        // Emptied elements may only be queued for deletion; EmptyGarbage then deletes them. Only
        // after that is it safe to cancel the session and restore the files.
        list_.devices.Vacia(true);
        list_.EmptyGarbage();
        TFicheroITV_FTP::Cancel_ITVSesionFTP();
        WriteRoot("priv/RegInfo.ini", saved_reginfo_);
        WriteRoot("priv/gps.ini", saved_gps_);
        // Resets the platform paths to a default-constructed TPlatformFiles, undoing the route
        // redirection made in SetUp.
        PlatformFiles() = TPlatformFiles();
        Config.SetText("");
        // Nothing this suite wrote to the log carries the password.
        EXPECT_FALSE(Has(Log().c_str(), kPassword));
        DevicesTest::TearDown();
    }
    // Sends the JSON to the world's control tool for the "/ftp" service, which changes how the
    // server behaves.
    static void Switches(const std::string& json) { world_->Tool({"control", "/ftp", json}); }
    std::string ReadRoot(const std::string& rel) {
        std::ifstream in(root_ + "/" + rel, std::ios::binary);
        // Reads the whole file as raw bytes; if the file cannot be opened the range is empty and
        // the result is "".
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteRoot(const std::string& rel, const std::string& content) {
        // Creates or overwrites the file in binary mode so that CRLF line endings are kept
        // exactly.
        std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
    }
    bool Connect(TStringErr& err, TMonitorProc* monitor = nullptr) {
        // Connection command in mode 1 to the loopback server with the suite's password; the
        // monitor is optional.
        return list_.Click_Command_Comm_Connect_Orvane_byIP(1, err, "127.0.0.1", kPassword, monitor);
    }
    TStorageElementOrvane_byIP* Wifi() {
        // Returns null when there is no phone element or when it is of another element type.
        return dynamic_cast<TStorageElementOrvane_byIP*>(list_.Get_iPhone());
    }
    static std::shared_ptr<TITVSesionFTP> Registered() {
        TStringNomFitx remote;
        // Asks the FTP file layer which session a "FTP1:" path resolves to; the result is null
        // when no session is registered for that unit. The remote path it fills in is discarded.
        return TFicheroITV_FTP::SmellFTPPath_ITV(TStringNomFitx("FTP1:/x"), remote);
    }

    static dltest::World* world_;
    std::string root_, saved_reginfo_, saved_gps_;
    TListStorageElements list_{false};
};
dltest::World* WifiDevice::world_ = nullptr;

TEST_F(WifiDevice, IdentifiesTheMakersAppAndReadsItsFolders) {
    TStringErr err;
    TMonitorProc monitor;
    ASSERT_TRUE(Connect(err, &monitor)) << err.c_str();
    EXPECT_TRUE(err.IsEmpty());
    // A successful connection marks the list as changed.
    EXPECT_TRUE(list_.changed);
    ASSERT_EQ(list_.devices.Numero(), 1);
    TStorageElementOrvane_byIP* e = Wifi();
    ASSERT_NE(e, nullptr);
    // The identity values come from the served priv/RegInfo.ini.
    EXPECT_STREQ(e->devid.c_str(), "IPH-0001-DEMO");
    EXPECT_STREQ(e->version.c_str(), "3.2");
    EXPECT_STREQ(e->os.c_str(), "iOS");
    EXPECT_EQ(e->product, eProductiPhone);
    EXPECT_STREQ(e->Nombre().c_str(), GetProductFriendlyName(eProductiPhone).c_str());
    // The maps field lists folders, each one followed by ';', even when there is only one.
    EXPECT_STREQ(e->maps.c_str(), "FTP1:/Maps;");
    EXPECT_STREQ(e->datas.c_str(), "FTP1:/Data");
    EXPECT_STREQ(e->radars.c_str(), "FTP1:/Radars");
    EXPECT_STREQ(e->program_folder.c_str(), "FTP1:/priv");
    EXPECT_STREQ(e->path_ini.c_str(), "FTP1:/priv/gps.ini");
    // Tracks, waypoints, routes and both map paths all take the data folder.
    for (const DString* p :
         {&e->path_tracks, &e->path_waypoints, &e->path_routes, &e->path_maps, &e->path_maps2})
        EXPECT_STREQ(p->c_str(), "FTP1:/Data");
    EXPECT_STREQ(e->unit.c_str(), "FTP1");
    EXPECT_FALSE(e->not_ios);
    EXPECT_FALSE(e->identity_unreadable);
    EXPECT_FALSE(e->EsHardDrive());
    EXPECT_FALSE(e->IsFile());
    EXPECT_TRUE(e->IsFTPDevice());
    EXPECT_TRUE(e->Verifica_Conexion());
    // Checks the last text the connection reported through the monitor.
    EXPECT_STREQ(monitor.texto.Get().c_str(), "FTP End Connect");
    EXPECT_EQ(Registered(), e->Session()); // "FTP1:" names reach this device
    DString text;
    // Reads through the registered session, which proves that "FTP1:" paths reach the server.
    EXPECT_TRUE(Lee_Fichero_Dispositivo(TStringNomFitx("FTP1:/priv/gps.ini"), text));
    EXPECT_TRUE(Has(text, "[Directorios]"));
    // A scan does not remove it.
    EXPECT_TRUE(list_.Scan_Th(nullptr));
    EXPECT_EQ(Wifi(), e);
    EXPECT_TRUE(Has(Log().c_str(), "TStorageElementOrvane_byIP::InitDlg . IP=127.0.0.1"));
}

// The install targets' folders of the phone are its "FTP1:" folders: the connection is their unit.
TEST_F(WifiDevice, InstallFoldersAreTheDevicesFtpFolders) {
    TStringErr err;
    ASSERT_TRUE(Connect(err)) << err.c_str();
    TStorageElementOrvane_byIP* e = Wifi();
    ASSERT_NE(e, nullptr);
    // Both install choices give the same folders, and without the ';' that the maps field carries.
    for (int choice : {1, 2}) {
        TStringNomFitx maps, data, radars;
        EXPECT_TRUE(e->GetPathMaps(maps, choice));
        EXPECT_TRUE(e->GetPathData(data, choice));
        EXPECT_TRUE(e->GetPathRadars(radars, choice));
        EXPECT_STREQ(maps.c_str(), "FTP1:/Maps");
        EXPECT_STREQ(data.c_str(), "FTP1:/Data");
        EXPECT_STREQ(radars.c_str(), "FTP1:/Radars");
    }
}

// A table of faults in the server or the network. Each case names its setup, an optional port, the
// exact error text, and an optional extra log line.
TEST_F(WifiDevice, ServersThatAreNotTheDeviceAreRefusedWithTheirTexts) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::function<int()> port; // null: the world's
        const char* error;
        const char* log; // a further log line, or null
    } cases[] = {
        {"refused login", [this] { Switches(R"({"refuse_login":true})"); }, nullptr,
         "Login failure 530 Login incorrect.", nullptr},
        {"no SITE command", [this] { Switches(R"({"no_site":true})"); }, nullptr,
         "FTP server seems not a Orvane ", "FTP server seems not a Orvane "},
        {"no private folder", [this] { Switches(R"({"no_priv":true})"); }, nullptr,
         "FTP server seems not a Orvane ", "(error ChDir to: /priv)"},
        {"no identity file", [this] { ::unlink((root_ + "/priv/RegInfo.ini").c_str()); }, nullptr,
         "RegInfo file not found in the Orvane FTP server", nullptr},
        {"identity without a unit type",
         [this] { WriteRoot("priv/RegInfo.ini", "devid=X\r\nproduct=iPhone\r\n"); }, nullptr,
         "RegInfo file not found in the Orvane FTP server", nullptr},
        {"closed port", [this] {}, &ClosedPort, "Unable to conect to the FTP server", nullptr},
        {"no default route",
         [this] {
             ASSERT_TRUE(
                 dir_.Write("route", std::string(kRoute4).substr(0, std::string(kRoute4).find('\n') + 1)));
         },
         nullptr, "No Internet Available", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A working connection first: a failed attempt must also remove it.
        TStringErr ok;
        ASSERT_TRUE(Connect(ok)) << ok.c_str();
        // The earlier session is kept so the test can check that the failed attempt closed it.
        std::shared_ptr<TITVSesionFTP> earlier = Wifi()->Session();
        c.setup();
        // Only the closed-port case supplies a port.
        if (c.port) list_.ftp_port = c.port();
        TStringErr err;
        // Cleared so that the check below proves the failed attempt itself set it.
        list_.changed = false;
        EXPECT_FALSE(Connect(err));
        EXPECT_STREQ(err.c_str(), c.error);
        EXPECT_TRUE(list_.changed);
        EXPECT_EQ(list_.devices.Numero(), 0);
        EXPECT_EQ(Registered(), nullptr); // "FTP1:" names reach nothing
        EXPECT_FALSE(earlier->ExistsConnection());
        // Both cases that name a log line also expect the ChDir failure on /priv to be logged.
        if (c.log) {
            EXPECT_TRUE(Has(Log().c_str(), c.log)) << Log();
            EXPECT_TRUE(Has(Log().c_str(), " (error ChDir to: /priv)")) << Log();
        }
        err.Reported();
        // Back to normal for the next case.
        list_.ftp_port = std::stoi(world_->Get("ftp.port"));
        Switches(R"({"refuse_login":false,"no_site":false,"no_priv":false})");
        WriteRoot("priv/RegInfo.ini", saved_reginfo_);
        ASSERT_TRUE(dir_.Write("route", kRoute4));
    }
}

// The identity file is read up to its 64 KiB limit and one byte more, never further: a device
// that sends it for ever, or announces a huge one, is refused with the usual text, and the transfer
// is cut with ABOR.
TEST_F(WifiDevice, IdentityFilesAreReadNoFurtherThanTheirLimit) {
    const std::string padded = [this] {
        std::string t = saved_reginfo_;
        t += ";";
        // Pads with 'p' so that, with the two-byte "\r\n" added, the total is exactly 65536. For
        // example, a 100-byte t gets 65434 p's. This needs t to be shorter than 65534 bytes.
        t.append(65536 - t.size() - 2, 'p');
        return t + "\r\n";
    }();
    ASSERT_EQ(padded.size(), 65536u);
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool accepted;
        bool retr;  // the file was asked for
        bool abort; // and its transfer cut
    } cases[] = {
        {"exactly the limit", [&] { WriteRoot("priv/RegInfo.ini", padded); }, true, true, false},
        {"one byte more", [&] { WriteRoot("priv/RegInfo.ini", padded + "x"); }, false, false, false},
        {"sent up to the limit", [] { Switches(R"({"endless_retr":65536})"); }, true, true, false},
        {"sent one byte past the limit", [] { Switches(R"({"endless_retr":65537})"); }, false, true, true},
        {"sent for ever", [] { Switches(R"({"endless_retr":true})"); }, false, true, true},
        {"announced as 2 GB",
         [this] { ASSERT_EQ(::truncate((root_ + "/priv/RegInfo.ini").c_str(), 2000000000LL), 0); }, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Records that already existed are skipped, so only this case's commands are checked.
        const size_t since = world_->Records("ftp").size();
        c.setup();
        TStringErr err;
        EXPECT_EQ(Connect(err), c.accepted) << err.c_str();
        if (!c.accepted) {
            EXPECT_STREQ(err.c_str(), "RegInfo file not found in the Orvane FTP server");
            EXPECT_TRUE(Has(Log().c_str(), "file larger than 65536 bytes . File=FTP1:/priv/RegInfo.ini")) << Log();
        }
        err.Reported();
        std::vector<std::string> commands;
        auto records = world_->Records("ftp");
        for (size_t i = since; i < records.size(); ++i)
            if (records[i].count("command")) commands.push_back(records[i].at("command"));
        auto has = [&](const std::string& command) {
            return std::find(commands.begin(), commands.end(), command) != commands.end();
        };
        EXPECT_EQ(has("RETR RegInfo.ini"), c.retr);
        EXPECT_EQ(has("ABOR"), c.abort);
        if (c.abort) {
            // The device may have queued some more in the sockets, never the 4 GiB it offered.
            // The server records the end once it has seen the data connection close.
            bool ended = false;
            // Waits up to 200 times, each time for at least one more record, until the server
            // reports the end of the endless transfer. It then checks that less than 64 MiB was
            // sent.
            for (int tries = 0; tries < 200 && !ended; ++tries) {
                records = world_->WaitRecords("ftp", records.size() + 1, 50);
                for (size_t i = since; i < records.size(); ++i)
                    if (records[i].count("event") && records[i].at("event") == "endless_retr_end") {
                        ended = true;
                        EXPECT_LT(std::stoll(records[i].at("sent")), 64LL * 1024 * 1024);
                    }
            }
            EXPECT_TRUE(ended);
        }
        // Accepted cases leave an element behind, so the list, the switch and the file are reset
        // before the next case.
        list_.devices.Vacia(true);
        list_.EmptyGarbage();
        Switches(R"({"endless_retr":null})");
        WriteRoot("priv/RegInfo.ini", saved_reginfo_);
    }
}

TEST_F(WifiDevice, FoldersFromTheDevicesSettings) {
    struct Case {
        std::string gps;
        const char* maps;
        const char* datas;
        const char* radars;
    } cases[] = {
        {std::string("[Directorios]\r\nMaps2=") + kDocs + "/Maps," + kDocs + "/../../../etc;/nowhere/Maps;" +
             kDocs + "/Maps/Extra\r\nData=" + kDocs + "/Stuff," + kDocs + "/More\r\nSpeedCams=" + kDocs +
             "/Cams/..\r\n",
         "FTP1:/Maps;FTP1:/Maps/Extra;", "FTP1:/Stuff", "FTP1:/Radars"},
        {std::string("[Directorios]\r\nMaps2=/private/var/Library/Caches\\Maps\r\nData=C:/Data\r\n"),
         "FTP1:/Caches/Maps;", "FTP1:/Data", "FTP1:/Radars"},
        // No usable maps entry: no maps folder at all.
        {"[Directorios]\r\nMaps2=/Documents/Maps\r\n", "", "FTP1:/Data", "FTP1:/Radars"},
        {"", "", "FTP1:/Data", "FTP1:/Radars"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gps);
        WriteRoot("priv/gps.ini", c.gps);
        TStringErr err;
        ASSERT_TRUE(Connect(err)) << err.c_str();
        TStorageElementOrvane_byIP* e = Wifi();
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->maps.c_str(), c.maps);
        EXPECT_STREQ(e->datas.c_str(), c.datas);
        EXPECT_STREQ(e->radars.c_str(), c.radars);
        // The tracks path follows whatever the data folder became.
        EXPECT_STREQ(e->path_tracks.c_str(), c.datas);
    }
    EXPECT_TRUE(Has(Log().c_str(), "Folder refused (..)"));
}

TEST(WifiPaths, PhoneFoldersBecomeFtpPaths) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/var/mobile/Containers/Data/Application/X/Documents/Maps", "FTP1:/Maps"},
        {"/var/mobile/Containers/Data/Application/X/Documents/Maps/Sub", "FTP1:/Maps/Sub"},
        {"/var/mobile/Library/Caches", "FTP1:/Caches"},
        {"/a/Documents", "FTP1:/"},
        {"/Documents/Maps", ""},               // a marker at the very start does not count
        {"/Documents/x/Library/y", "FTP1:/y"}, // ... then "/Library" is looked for
        {"/Library/Maps", ""},
        {"C:/Maps", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        DString p = c.in;
        // Rewrites p in place. The text after a "/Documents" that is not at the very start becomes
        // the path under the prefix; otherwise the text after "/Library" is used. When neither
        // marker is found, p becomes empty.
        TStorageElementOrvane_byIP::TransformPath_iPhone(p, "FTP1:");
        EXPECT_STREQ(p.c_str(), c.out) << c.in;
    }
}

TEST_F(WifiDevice, ADroppedConnectionIsRemovedAndReconnects) {
    // The file is larger than the 50000 at which the server is told to drop, so the download is
    // cut partway.
    WriteRoot("Data/mid.bin", std::string(200000, 'm'));
    TStringErr err;
    ASSERT_TRUE(Connect(err)) << err.c_str();
    // Mode 3 keeps a connection that still answers, and never touches other kinds of element.
    list_.devices.Anyade(new TStorageElementVolume(&list_, "USB"));
    // Mode 3 only checks the existing connection; it returns false and, while the connection
    // answers, keeps both elements.
    EXPECT_FALSE(list_.Click_Command_Comm_Connect_Orvane_byIP(3, err, "", "", nullptr));
    ASSERT_EQ(list_.devices.Numero(), 2);

    Switches(R"({"drop_after":50000})");
    TStorageElementOrvane_byIP* e = Wifi();
    ASSERT_TRUE(dir_.Mkdir("local"));
    // A dropped link is reported with the session's kDisconnected text, and afterwards the
    // element's own check fails as well.
    EXPECT_FALSE(e->Session()->Descarga_Archivo("/Data/mid.bin", dir_.Path("local/mid.bin").c_str(), err));
    EXPECT_STREQ(err.c_str(), TITVSesionFTP::kDisconnected);
    err.Reported();
    EXPECT_FALSE(e->Verifica_Conexion());
    DString text;
    EXPECT_FALSE(Lee_Fichero_Dispositivo(TStringNomFitx("FTP1:/priv/gps.ini"), text));

    TStringErr none;
    list_.changed = false;
    // Now that the connection is dead, mode 3 removes the phone element, unregisters "FTP1:" and
    // marks the list changed.
    EXPECT_FALSE(list_.Click_Command_Comm_Connect_Orvane_byIP(3, none, "", "", nullptr));
    EXPECT_TRUE(list_.changed);
    EXPECT_EQ(Wifi(), nullptr);
    ASSERT_EQ(list_.devices.Numero(), 1); // the volume stays
    EXPECT_EQ(Registered(), nullptr);

    Switches(R"({"drop_after":null})");
    TStringErr again;
    ASSERT_TRUE(Connect(again)) << again.c_str();
    ASSERT_NE(Wifi(), nullptr);
    EXPECT_TRUE(Wifi()->Verifica_Conexion());
    EXPECT_TRUE(Lee_Fichero_Dispositivo(TStringNomFitx("FTP1:/priv/gps.ini"), text));
    // The full size through the new session shows that it works past the point where the old one
    // was dropped.
    EXPECT_EQ(Wifi()->Session()->GetFileSize("/Data/mid.bin"), 200000);
    ::unlink((root_ + "/Data/mid.bin").c_str());
}

TEST_F(WifiDevice, ASecondConnectionReplacesTheFirst) {
    TStringErr err;
    ASSERT_TRUE(Connect(err)) << err.c_str();
    std::shared_ptr<TITVSesionFTP> first = Wifi()->Session();
    ASSERT_TRUE(Connect(err)) << err.c_str();
    ASSERT_EQ(list_.devices.Numero(), 1);
    EXPECT_FALSE(first->ExistsConnection()); // closed before the new one connected
    std::shared_ptr<TITVSesionFTP> second = Wifi()->Session();
    EXPECT_NE(first, second);
    // The first element's deferred deletion leaves the new registration alone.
    list_.EmptyGarbage();
    EXPECT_EQ(Registered(), second);
    EXPECT_TRUE(second->IsConnected());
}

TEST_F(WifiDevice, AddressAndPasswordFromTheElementSettings) {
    ASSERT_TRUE(dir_.Mkdir("settings"));
    // The same key in another section must not count as the address.
    ASSERT_TRUE(dir_.Write("settings/StorageElements.ini", "[Other]\r\nConn_iPhone_IP=10.0.0.1\r\n"));
    Config.Init(dir_.Path("settings").c_str());
    ASSERT_TRUE(Config.SetString("StorageElements", "Conn_iPhone_Password", kPassword));
    // A value containing CR LF would start a new section, so it is refused.
    EXPECT_FALSE(Config.SetString("StorageElements", "Conn_iPhone_IP", "127.0.0.1\r\n[x]"));
    ASSERT_TRUE(Config.SetString("StorageElements", "Conn_iPhone_IP", "127.0.0.2"));
    ASSERT_TRUE(Config.SetString("StorageElements", "Conn_iPhone_IP", "127.0.0.1")); // replaced
    // The other section is untouched; the new section is appended with the password, and the
    // address is replaced in place.
    EXPECT_EQ(
        dltest::ReadWholeFile(dir_.Path("settings/StorageElements.ini")),
        std::string("[Other]\r\nConn_iPhone_IP=10.0.0.1\r\n[StorageElements]\r\nConn_iPhone_Password=") +
            kPassword + "\r\nConn_iPhone_IP=127.0.0.1\r\n");
    TStringErr err;
    // Only one of the two given: both come from the settings.
    ASSERT_TRUE(list_.Click_Command_Comm_Connect_Orvane_byIP(1, err, "", "wrong", nullptr)) << err.c_str();
    EXPECT_STREQ(Wifi()->Ip().c_str(), "127.0.0.1");
    // Pointing Config at a folder that does not exist keeps these settings out of later tests.
    Config.Init(dir_.Path("none").c_str());
}

TEST_F(WifiDevice, DiscoveryNotices) {
    ASSERT_TRUE(dir_.Mkdir("settings"));
    Config.Init(dir_.Path("settings").c_str());
    ASSERT_TRUE(Config.SetString("StorageElements", "Conn_iPhone_Password", kPassword));
    // Code 2 only logs the error text.
    list_.DoCallBackFromPlugIn_Bonjour(2, "resolver failed");
    EXPECT_TRUE(Has(Log().c_str(), "Error Bonjour: resolver failed"));

    // Code 1 stores the first address and sets bonjour_state to 3 without connecting. A different
    // address is then ignored, and the same address again connects.
    list_.DoCallBackFromPlugIn_Bonjour(1, "127.0.0.1"); // stored, nothing connected yet
    EXPECT_EQ(list_.bonjour_state, 3);
    EXPECT_STREQ(Config.GetString("StorageElements", "Conn_iPhone_IP").c_str(), "127.0.0.1");
    EXPECT_EQ(Wifi(), nullptr);
    list_.DoCallBackFromPlugIn_Bonjour(1, "127.0.0.9"); // another address: ignored
    EXPECT_EQ(Wifi(), nullptr);
    list_.DoCallBackFromPlugIn_Bonjour(1, "127.0.0.1");
    ASSERT_NE(Wifi(), nullptr);
    std::shared_ptr<TITVSesionFTP> s = Wifi()->Session();

    list_.devices.Anyade(new TStorageElementVolume(&list_, "USB"));
    // Code 3 removes only the phone element, closing its session and unregistering "FTP1:"; the
    // USB volume stays.
    list_.DoCallBackFromPlugIn_Bonjour(3, "");
    EXPECT_EQ(Wifi(), nullptr);
    EXPECT_EQ(list_.devices.Numero(), 1);
    EXPECT_FALSE(s->ExistsConnection());
    EXPECT_EQ(Registered(), nullptr);
    Config.Init(dir_.Path("none").c_str());
}

} // namespace
