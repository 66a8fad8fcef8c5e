// The program in terminal mode, without a display, against the simulated world: an installation
// onto two real small volumes (tmpfs) ending with the files byte for byte, the missing choices
// (exit 2), --list, an error (exit 1), Ctrl-C during a stalled download (exit 130, the ".part"
// kept) and a run while another one holds the single-instance lock (exit 1).
#include "../app/AppTestHome.h"
#include "app/SingleInstance.h"
#include "support/DemoUser.h"
#include "support/TmpfsVolume.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dltest::AppTestHome;
using namespace dltest::demo;

std::string BuildDir() {
    const char* b = getenv("DL_BUILD_DIR");
    return b && *b ? b : DL_BUILD_DIR;
}

std::string Program() {
    return BuildDir() + "/src/app/downloader2";
}

std::string ReadFile(const std::string& path) {
    return AppTestHome::ReadFile(path);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Polls cond every 20 ms until it holds (about 120 s at most: the limit only keeps a broken build
// from hanging the suite; the verdict never depends on it).
template <class F> bool WaitFor(F cond) {
    for (int i = 0; i < 6000; ++i) {
        if (cond()) return true;
        usleep(20 * 1000);
    }
    return cond();
}

// One run of the program: its output files and, once waited for, its exit status.
struct TRun {
    pid_t pid = -1;
    std::string out_file, err_file;
    int status = -1;
    std::string out, err;

    int Wait() {
        int st = 0;
        bool ended = WaitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        status = !ended ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        out = ReadFile(out_file);
        err = ReadFile(err_file);
        return status;
    }
};

class Terminal : public ::testing::Test {
protected:
    // Volumes first (before any thread), then the world and the configuration that points at both.
    void SetUp() override {
        // The terminal mode needs no display, and without the desktop libraries the program's
        // runs are leak-checked under AddressSanitizer as they are (ASAN_OPTIONS is inherited).
        unsetenv("DISPLAY");
        ASSERT_EQ(access(Program().c_str(), X_OK), 0) << Program();
        volumes = home.dir().Path("volumes");
        ASSERT_TRUE(world.ok()) << world.error();
        link = Tool(
            {"link", "--user", kUser, "--password", kPassword, "--token", kToken, "--session", kSession});
        ASSERT_FALSE(link.empty());
    }

    // The configuration of the world with the test's own volumes root (before the first run).
    void WriteConfiguration() {
        std::string cfg = ReadFile(world.Path("downloader.cfg"));
        std::string out;
        for (const std::string& l : Lines(cfg))
            if (l.rfind("VolumesRoot=", 0) != 0) out += l + "\n";
        out += "VolumesRoot=" + volumes + "\n";
        dltest::MakeDirs(home.Shared(), 0700);
        std::ofstream(home.Shared() + "/downloader.cfg") << out;
    }

    // Device folders on the volumes root (tools/make-devices).
    void MakeDevices(const std::vector<std::string>& devices) {
        std::vector<std::string> args{"/usr/bin/python3", dltest::SourceDir() + "/tools/make-devices",
                                      "--root", volumes};
        for (const auto& d : devices) {
            args.push_back("--device");
            args.push_back(d);
        }
        std::string command;
        for (const auto& a : args)
            command += "'" + a + "' ";
        ASSERT_EQ(system((command + ">/dev/null").c_str()), 0) << command;
    }

    std::string Tool(const std::vector<std::string>& args) {
        std::string command = "/usr/bin/python3 '" + dltest::SourceDir() + "/tools/world'";
        for (const auto& a : args)
            command += " '" + a + "'";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // Starts the program with "--terminal" and args; stdin_text, when given, is its standard input.
    TRun Start(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        TRun r;
        const int n = ++runs;
        r.out_file = home.dir().Path("out" + std::to_string(n));
        r.err_file = home.dir().Path("err" + std::to_string(n));
        const std::string in_file = home.dir().Path("in" + std::to_string(n));
        std::ofstream(in_file) << stdin_text;
        std::vector<std::string> all{Program(), "--terminal"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, r.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, r.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) r.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    TRun RunToEnd(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        TRun r = Start(args, stdin_text);
        EXPECT_GT(r.pid, 0);
        if (r.pid > 0) r.Wait();
        return r;
    }

    AppTestHome home;
    std::string volumes;
    dltest::World world;
    std::string link;
    int runs = 0;
};

// The demo products' files as the world serves them, by name.
std::map<std::string, std::string> ExpectedFiles() {
    return {{"Europe_West.qmap", dltest::GeneratedBytes(11, 0, 300000)},
            {"Europe_East.qmap", dltest::GeneratedBytes(12, 0, 200000)},
            {"readme.txt", "Demo maps for Downloader.\n"},
            {"Radars_Europe.csv", "lon,lat,type,speed\n2.1734,41.3851,1,50\n-3.7038,40.4168,1,80\n"},
            {"POI_Europe.dat", dltest::GeneratedBytes(21, 0, 150000)}};
}

TEST_F(Terminal, InstallsOntoTwoRealVolumesByteForByte) {
    DL_TMPFS_OR_SKIP(zen, volumes + "/ZEN", 16);
    DL_TMPFS_OR_SKIP(stride, volumes + "/STRIDE", 16);
    DL_TMPFS_OR_SKIP(card, volumes + "/CARD", 16);
    MakeDevices({"orvane-zenith-2018:ZEN,devid=ZEN-1", "stride2plus:STRIDE,card=CARD,devid=STR-1"});
    WriteConfiguration();

    // The link comes from standard input.
    TRun r = RunToEnd({"--device", volumes + "/ZEN", "--device", "Orvane_Stride2Plus", "--card", "yes",
                       "--optional", "yes", "--reinstall", "yes", "-"},
                      link + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line :
         {"login ok\n", "products 3\n", "download Europe_Maps.zip\n", "unpack Europe_Maps.zip\n",
          "copy Europe_Maps.zip -> Zenith2\n", "verify Europe_Maps.zip -> Zenith2 ok\n", "answer card yes\n",
          "installed Zenith2\n", "installed Orvane_Stride2Plus\n", "result ok\n"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "\r")) << "no progress line when the output is not a terminal";

    // Every new file listed is on its device, and each product file is there byte for byte.
    const auto expected = ExpectedFiles();
    std::map<std::string, std::map<std::string, int>> seen; // device -> name -> times
    for (const std::string& l : Lines(r.out)) {
        if (l.rfind("new ", 0) != 0) continue;
        const size_t colon = l.find(": ");
        ASSERT_NE(colon, std::string::npos) << l;
        const std::string device = l.substr(4, colon - 4);
        std::string path = l.substr(colon + 2);
        if (path[0] != '/') path = volumes + (device == "Zenith2" ? "/ZEN/" : "/STRIDE/") + path;
        ASSERT_TRUE(fs::is_regular_file(path)) << l;
        const std::string name = fs::path(path).filename().string();
        auto it = expected.find(name);
        if (it == expected.end()) continue;
        EXPECT_EQ(ReadFile(path), it->second) << path;
        ++seen[device][name];
    }
    for (const char* device : {"Zenith2", "Orvane_Stride2Plus"})
        for (const auto& e : expected)
            EXPECT_GE(seen[device][e.first], 1) << device << " lacks " << e.first << "\n" << r.out;
    // With --card yes the Stride's files went to its card.
    bool on_card = false;
    for (const auto& e : fs::recursive_directory_iterator(volumes + "/CARD"))
        on_card = on_card || e.path().filename() == "Europe_West.qmap";
    EXPECT_TRUE(on_card);
    EXPECT_TRUE(Has(home.Log(), "End of App"));
}

TEST_F(Terminal, InstallsOntoThePhoneOverWifi) {
    WriteConfiguration();
    const std::string password = home.dir().Path("phone-password");
    std::ofstream(password) << world.Get("ftp.password") << "\n";
    const std::string address = "127.0.0.1:" + world.Get("ftp.port");
    TRun list = RunToEnd({"--list", "--wifi", address, "--wifi-password-file", password, link});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_TRUE(Has(list.out, "device Orvane_iPhone\tkind=11\t")) << list.out;

    TRun r = RunToEnd({"--wifi=" + address, "--wifi-password-file=" + password, "--device", "Orvane_iPhone",
                       "--optional", "yes", link});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "installed Orvane_iPhone\n")) << r.out;
    const std::string root = world.Get("ftp.root");
    for (const auto& e : ExpectedFiles()) {
        std::string found;
        for (const auto& f : fs::recursive_directory_iterator(root))
            if (f.path().filename() == e.first) found = f.path().string();
        ASSERT_FALSE(found.empty()) << e.first;
        EXPECT_EQ(ReadFile(found), e.second) << found;
    }
    // A wrong password: the connection's error, exit 1.
    std::ofstream(password) << "wrong\n";
    TRun refused =
        RunToEnd({"--wifi", address, "--wifi-password-file", password, "--device", "Orvane_iPhone", link});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_TRUE(Has(refused.err, address)) << refused.err;
}

TEST_F(Terminal, ListShowsProductsAndDevices) {
    MakeDevices({"orvane-zenith-2018:ZEN,devid=ZEN-1", "stride2plus:STRIDE,card=CARD,devid=STR-1"});
    WriteConfiguration();
    TRun r = RunToEnd({"--list", link});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "product 101\tEurope Maps");
    EXPECT_EQ(lines[1], "product 102\tSpeed cameras Europe");
    EXPECT_EQ(lines[2], "product 103\tPoints of interest");
    std::string zen, stride;
    for (const auto& l : lines) {
        if (l.rfind("device Zenith2\t", 0) == 0) zen = l;
        if (l.rfind("device Orvane_Stride2Plus\t", 0) == 0) stride = l;
    }
    EXPECT_TRUE(Has(zen, "\tkind=19\tpath=" + volumes + "/ZEN\tinternal_free=")) << zen;
    EXPECT_TRUE(Has(zen, "\tcard_free=-\tfits=yes")) << zen;
    EXPECT_TRUE(Has(stride, "\tkind=5\tpath=" + volumes + "/STRIDE\tinternal_free=")) << stride;
    EXPECT_FALSE(Has(stride, "card_free=-")) << stride;
    EXPECT_TRUE(Has(stride, "\tfits=yes")) << stride;
}

// A volume whose name holds a line break and an escape sequence: every line stays one line, no
// control character reaches the output, and the name is printed in its escaped form.
TEST_F(Terminal, HostileVolumeNamesArePrintedEscaped) {
    const std::string hostile = "ZEN\nresult ok\x1b[2J";
    MakeDevices({"orvane-zenith-2018:" + hostile + ",devid=ZEN-1"});
    WriteConfiguration();
    TRun r = RunToEnd({"--list", link});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& l : Lines(r.out)) {
        EXPECT_NE(l, "result ok");
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    }
    EXPECT_TRUE(Has(r.out, "\tpath=" + volumes + "/ZEN\\nresult ok\\x1b[2J\t")) << r.out;
}

// The small inputs are read with a bound: an endless password file or link ends the run with a
// clear text and exit 2 instead of filling the memory.
TEST_F(Terminal, EndlessSmallInputsEndWithTwo) {
    WriteConfiguration();
    TRun password = RunToEnd({"--list", "--wifi", "127.0.0.1:" + world.Get("ftp.port"),
                              "--wifi-password-file", "/dev/zero", link});
    EXPECT_EQ(password.status, 2) << password.out << password.err;
    EXPECT_TRUE(Has(password.err, "cannot read /dev/zero: longer than 65536 bytes")) << password.err;

    TRun long_link = RunToEnd({"--list", "-"}, std::string(200000, 'q'));
    EXPECT_EQ(long_link.status, 2) << long_link.out << long_link.err;
    EXPECT_TRUE(Has(long_link.err, "cannot read the link on standard input: longer than 65536 bytes"))
        << long_link.err;
    EXPECT_TRUE(long_link.out.empty()) << long_link.out;
}

TEST_F(Terminal, ADeviceWithoutRoomIsNotInstalledOnto) {
    DL_TMPFS_OR_SKIP(zen, volumes + "/ZEN", 2);
    MakeDevices({"orvane-zenith-2018:ZEN,devid=ZEN-1"});
    ASSERT_TRUE(dltest::FillVolume(zen.path(), 64 * 1024));
    WriteConfiguration();
    TRun list = RunToEnd({"--list", link});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Has(list.out, "\tcard_free=-\tfits=no\n")) << list.out;
    // The window keeps Next disabled: the run ends with the device information's warning.
    TRun r = RunToEnd({"--device", "Zenith2", "--optional", "yes", "--reinstall", "yes", link});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(Has(r.out, "download ")) << r.out;
    EXPECT_FALSE(Has(r.out, "result ok")) << r.out;
}

// A second run onto a device that holds the products asks whether to install them again; "no"
// leaves the installed files as they are.
TEST_F(Terminal, ASecondRunAsksWhetherToInstallAgain) {
    DL_TMPFS_OR_SKIP(zen, volumes + "/ZEN", 16);
    MakeDevices({"orvane-zenith-2018:ZEN,devid=ZEN-1"});
    WriteConfiguration();
    const std::vector<std::string> choice{"--device", "Zenith2", "--optional", "yes"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = choice;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(link);
        return args;
    };
    TRun first = RunToEnd(with({}));
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_FALSE(Has(first.out, "answer reinstall")) << first.out;
    // A plain file that is not optional: found on the device, it is installed everywhere.
    const std::string fuel = volumes + "/ZEN/Data/Fuel_Stations.tar.gz";
    const std::string bytes = ReadFile(fuel);
    ASSERT_FALSE(bytes.empty());

    TRun unanswered = RunToEnd(with({}));
    EXPECT_EQ(unanswered.status, 2) << unanswered.out << unanswered.err;
    EXPECT_TRUE(Has(unanswered.err, "answer with --reinstall yes|no")) << unanswered.err;

    TRun no = RunToEnd(with({"--reinstall", "no"}));
    ASSERT_EQ(no.status, 0) << no.out << no.err;
    EXPECT_TRUE(Has(no.out, "answer reinstall no\n")) << no.out;
    EXPECT_FALSE(Has(no.out, "copy Fuel_Stations.tar.gz -> Zenith2")) << no.out;
    EXPECT_EQ(ReadFile(fuel), bytes);

    TRun yes = RunToEnd(with({"--reinstall", "yes"}));
    ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
    EXPECT_TRUE(Has(yes.out, "copy Fuel_Stations.tar.gz -> Zenith2\n")) << yes.out;
    EXPECT_EQ(ReadFile(fuel), bytes);
}

TEST_F(Terminal, MissingChoicesEndWithTwo) {
    MakeDevices({"stride2plus:STRIDE,card=CARD,devid=STR-1"});
    WriteConfiguration();
    // No device: the list and "choose with --device".
    TRun none = RunToEnd({link});
    EXPECT_EQ(none.status, 2) << none.out << none.err;
    EXPECT_TRUE(Has(none.out, "device Orvane_Stride2Plus\t")) << none.out;
    EXPECT_TRUE(Has(none.err, "choose with --device")) << none.err;
    // A name that is not listed.
    TRun unknown = RunToEnd({"--device", "Nothing", link});
    EXPECT_EQ(unknown.status, 2) << unknown.err;
    EXPECT_TRUE(Has(unknown.err, "'Nothing'")) << unknown.err;
    // The card question without --card: the option is named, nothing is downloaded.
    TRun card = RunToEnd({"--device", "Orvane_Stride2Plus", "--optional", "yes", link});
    EXPECT_EQ(card.status, 2) << card.out << card.err;
    EXPECT_TRUE(Has(card.err, "answer with --card yes|no")) << card.err;
    EXPECT_FALSE(Has(card.out, "download ")) << card.out;
    // The optional files' question without --optional.
    TRun optional = RunToEnd({"--device", "Orvane_Stride2Plus", "--card", "no", link});
    EXPECT_EQ(optional.status, 2) << optional.out << optional.err;
    EXPECT_TRUE(Has(optional.err, "answer with --optional yes|no")) << optional.err;
    // A bad option never starts anything.
    TRun bad = RunToEnd({"--card", "perhaps", link});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(Has(bad.err, "--card takes yes or no")) << bad.err;
}

TEST_F(Terminal, ARefusedLoginEndsWithOneTheErrorTextAndTheLog) {
    WriteConfiguration();
    ASSERT_EQ(world.Tool({"control", "/web", R"({"login": [{"kind": "refused", "count": "always"}]})"})
                  .find("error"),
              std::string::npos);
    TRun r = RunToEnd({"--device", "x", link});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "result error\n")) << r.out;
    EXPECT_TRUE(Has(r.err, "Log: " + home.LogFile() + "\n")) << r.err;
    EXPECT_FALSE(Has(r.out, "login ok")) << r.out;
    // The error screen's support package reached the support service.
    EXPECT_FALSE(world.WaitRecords("support", 1).empty());
}

TEST_F(Terminal, CtrlCDuringAStalledDownloadCancelsAndKeepsThePart) {
    MakeDevices({"orvane-zenith-2018:ZEN,devid=ZEN-1"});
    WriteConfiguration();
    ASSERT_TRUE(
        world.Fault("/downloads/Europe_Maps.zip", R"([{"kind": "stall", "after": 100000, "seconds": 600}])"));
    TRun r = Start({"--device", "Zenith2", "--optional", "yes", "--reinstall", "yes", "-"}, link + "\n");
    ASSERT_GT(r.pid, 0);
    const std::string downloads = home.DataHome() + "/Downloader_Env/qiwdata";
    auto part = [&] {
        std::error_code ec;
        if (!fs::is_directory(downloads, ec)) return std::string();
        for (const auto& e : fs::recursive_directory_iterator(downloads, ec))
            if (e.path().extension() == ".part" && e.file_size(ec) > 0) return e.path().string();
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return !part().empty(); })) << ReadFile(r.out_file) << ReadFile(r.err_file);
    const std::string kept = part();
    kill(r.pid, SIGINT);
    EXPECT_EQ(r.Wait(), 130) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "result cancelled\n")) << r.out;
    EXPECT_TRUE(Has(r.err, "cancel")) << r.err;
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(Has(r.out, "installed ")) << r.out;
    EXPECT_TRUE(Has(home.Log(), "End of App"));
}

TEST_F(Terminal, AnotherRunHoldsTheLock) {
    WriteConfiguration();
    TInstanciaUnica other;
    ASSERT_EQ(other.Claim(""), TInstanciaUnica::kOwner) << other.Error();
    TRun r = RunToEnd({"--list", link});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "another Downloader is running")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

} // namespace
