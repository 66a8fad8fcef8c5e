// The real program on a display (Xvfb when there is none) against the simulated world when the
// login check is refused: the error screen sends the support package (logs and device reports,
// never the settings store nor the WiFi password) and, on a computer with a default route, the
// statistics session (begin, "InfoUser", end) reaches the world's sink.
//
// To have a default route whatever the host's network, the test enters a network namespace of its
// own (root only): loopback up and a default route on it; the world, the program and the X server
// connection (a path socket) all work there. Without one the statistics part is skipped.
#include "AppTestHome.h"
#include "support/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using dltest::AppTestHome;
using dltest::CountOf;

const char* const kUser = "demo@example.com";
const char* const kPassword = "demo-password";
const char* const kToken = "demo-token-7f3a";
const char* const kSession = "demo-session-20240101";
const char* const kWiFiPassword = "WiFi-S3cret-Pw-77";

std::string BuildDir() {
    const char* b = getenv("DL_BUILD_DIR");
    return b && *b ? b : DL_BUILD_DIR;
}

std::string Output(const std::string& command, int* rc = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Polls cond every 50 ms until it holds or about 90 s have passed (the limit only keeps a broken
// build from hanging the suite; the verdict never rests on it).
template <class F> bool WaitFor(F cond) {
    for (int i = 0; i < 1800; ++i) {
        if (cond()) return true;
        usleep(50 * 1000);
    }
    return cond();
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every regular file under root, as paths relative to it.
void Walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            Walk(root, r, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(r);
    }
    closedir(d);
}

// A network namespace of this process's own, with loopback up and the default route on it, for
// the life of the object; the original one is entered again when it goes.
class LoopbackNetwork {
public:
    ~LoopbackNetwork() {
        if (original_ >= 0) {
            if (entered_) setns(original_, CLONE_NEWNET);
            close(original_);
        }
    }
    bool Enter(std::string& why) {
        if (geteuid() != 0) {
            why = "not root";
            return false;
        }
        original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            why = "cannot open the current network namespace";
            return false;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            why = "unshare(CLONE_NEWNET) failed";
            return false;
        }
        entered_ = true;
        int rc = 0;
        std::string out = Output("ip link set lo up 2>&1 && ip route add default dev lo 2>&1", &rc);
        if (rc != 0) {
            why = "cannot set up loopback: " + out;
            if (setns(original_, CLONE_NEWNET) == 0) entered_ = false; // back where the test began
            return false;
        }
        return true;
    }

private:
    int original_ = -1;
    bool entered_ = false;
};

// Whether the program can reach the display from here (an X server started in another network
// namespace is reached through its path socket).
bool DisplayReachable() {
    int rc = 0;
    Output("xdpyinfo >/dev/null 2>&1", &rc);
    return rc == 0;
}

// The demo scenario whose login check is always refused.
std::string RefusedScenario() {
    std::string demo = AppTestHome::ReadFile(dltest::SourceDir() + "/tools/scenarios/demo.json");
    size_t brace = demo.find('{');
    if (brace == std::string::npos) return "";
    return demo.substr(0, brace + 1) +
           "\n  \"web\": {\"login\": [{\"kind\": \"refused\", \"count\": null}]}," + demo.substr(brace + 1);
}

TEST(ProgramSupport, ARefusedLoginEndsOnTheErrorScreenAndSendsTheSupportPackageAndTheStatistics) {
    LoopbackNetwork network;
    std::string no_network;
    const bool routed = network.Enter(no_network);
    if (!routed)
        std::printf("[ NOTE     ] statistics not checked: no network namespace (%s)\n", no_network.c_str());
    if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
        GTEST_SKIP() << "no display (run through scripts/with-display)";
    if (!DisplayReachable()) GTEST_SKIP() << "the display is not reachable from here";
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);

    AppTestHome home;
    ASSERT_TRUE(home.dir().Write("scenario.json", RefusedScenario()));
    dltest::World world({"--scenario", home.dir().Path("scenario.json")});
    ASSERT_TRUE(world.ok()) << world.error();
    ASSERT_TRUE(dltest::MakeDirs(home.Shared(), 0700));
    ASSERT_TRUE(home.dir().Write("home/.local/share/Downloader/downloader.cfg",
                                 AppTestHome::ReadFile(world.Path("downloader.cfg"))));
    // The settings store with a phone's WiFi password, as a paired phone leaves it.
    ASSERT_TRUE(home.dir().Write(
        "home/.local/share/Downloader/Downloader-CustomInfo.plist",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>Password</key>\n\t<string>") +
            kWiFiPassword + "</string>\n\t<key>Conn_iPhone_Password</key>\n\t<string>" + kWiFiPassword +
            "</string>\n</dict>\n</plist>\n"));

    const std::string link =
        Output("/usr/bin/python3 '" + dltest::SourceDir() + "/tools/world' link --user '" + kUser +
               "' --password '" + kPassword + "' --token '" + kToken + "' --session '" + kSession + "'");
    ASSERT_EQ(link.rfind("quillinstallwizard:", 0), 0u) << link;
    std::string program = BuildDir() + "/src/app/downloader2";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    char* argv[] = {&program[0], const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);

    // The error screen, with its support package sent.
    auto log_has = [&](const std::string& text) { return home.Log().find(text) != std::string::npos; };
    ASSERT_TRUE(WaitFor([&] { return log_has("TManagerComm::Server_Login_Check() . loginOK=0"); }))
        << home.Log();
    EXPECT_TRUE(WaitFor([&] { return log_has("SM = -2"); })) << home.Log(); // the error screen
    EXPECT_TRUE(WaitFor([&] { return log_has("SM = 11"); })) << home.Log();
    auto uploads = world.WaitRecords("support", 1, 60000);
    ASSERT_EQ(uploads.size(), 1u) << home.Log();

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);
    const std::string log = home.Log();
    EXPECT_NE(log.find("MyFrame::~MyFrame . End of App"), std::string::npos);

    // The upload: the logs and the device reports, never the settings store nor the password.
    std::string folder = uploads[0]["folder"];
    ASSERT_FALSE(folder.empty()) << "a recorded upload names its folder";
    std::vector<std::string> files;
    Walk(folder + "/unpacked", "", files);
    std::string all;
    for (const auto& f : files)
        all += f + "\n";
    int logs = 0, reports = 0;
    for (const auto& f : files) {
        if (f.find("quillmap.log") != std::string::npos) ++logs;
        if (f.rfind("Devices_Reports/", 0) == 0) ++reports;
        EXPECT_EQ(f.find("CustomInfo.plist"), std::string::npos) << f;
        EXPECT_EQ(AppTestHome::ReadFile(folder + "/unpacked/" + f).find(kWiFiPassword), std::string::npos)
            << f;
    }
    EXPECT_GE(logs, 1) << all;
    // The demo's two units (one with a card), found by the package's own scan: the login was
    // refused before the window scanned.
    EXPECT_EQ(reports, 2) << all;
    bool stride = false, zenith = false;
    for (const auto& f : files) {
        stride = stride || f.rfind("Devices_Reports/Orvane_Stride2Plus_", 0) == 0;
        zenith = zenith || f.rfind("Devices_Reports/Zenith2_", 0) == 0;
    }
    EXPECT_TRUE(stride && zenith) << all;
    EXPECT_NE(std::find(files.begin(), files.end(), "Orvane_Stride2Plus/gps.ini"), files.end()) << all;
    std::vector<std::string> sent;
    Walk(folder, "", sent);
    for (const auto& f : sent)
        EXPECT_EQ(AppTestHome::ReadFile(folder + "/" + f).find(kWiFiPassword), std::string::npos) << f;

    // The statistics session.
    EXPECT_NE(log.find("TStatusInformationClientBase::SendSessionStart()"), std::string::npos);
    EXPECT_NE(log.find("NewEvent to be tracked. key: \"InfoUser\""), std::string::npos);
    EXPECT_NE(log.find("TStatusInformationClientBase::SendSessionEnd()"), std::string::npos);
    if (!routed) return;
    auto stats = world.WaitRecords("stats", 3);
    ASSERT_GE(stats.size(), 3u);
    const std::string p = "json.quill_StatusInformation.provider_data.";
    EXPECT_EQ(stats.front()[p + "begin_session"], "1");
    EXPECT_EQ(stats.back()[p + "end_session"], "1");
    bool info_user = false;
    for (auto& r : stats)
        for (int i = 0; i < 10; ++i)
            info_user = info_user || r[p + "events." + std::to_string(i) + ".key"] == "InfoUser";
    EXPECT_TRUE(info_user);
}

} // namespace
