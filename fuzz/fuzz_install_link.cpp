// The install link from its text to its parameters, without a window: the request as the web
// shop's link hands it over (either scheme, anything after it) is cut to its parameters, and the
// parameters go through the whole decoding chain (Base64, Twofish, zlib, JSON) of the login. No
// crash, no leak, no read past the input. A link that decodes to a login reaches the login check,
// which finds its work cancelled (and a closed port on loopback behind it) and fails at once.
#include "app/MyApp_base.h"
#include "app/MyFrame_base.h"
#include "foundation/Monitor.h"
#include "foundation/NomFitx.h"
#include "platform/StandardFolders.h"
#include "protocol/ServerProtocol.h"
#include "window/ManagerUtils_base.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_home;

void RemoveHome() {
    std::error_code ec;
    if (!g_home.empty()) std::filesystem::remove_all(g_home, ec);
}

MyFrame_base* Frame() {
    static MyFrame_base* frame = [] {
        // A private home: nothing of the real user's is read or written.
        char tmpl[] = "/tmp/fuzz_install_link.XXXXXX";
        const char* home = ::mkdtemp(tmpl);
        if (!home) std::abort();
        g_home = home;
        std::atexit(RemoveHome);
        ::setenv("HOME", home, 1);
        ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
        Apple_Init_Paths("Downloader2");
        server_www_com = "127.0.0.1:1";
        auto* f = new MyFrame_base(nullptr);
        f->CreaUtilidades(650, 58, TStringNomFitx((std::string(home) + "/qiwdata").c_str()));
        f->espera = [](int) {};
        f->m_utils->NewMonitor();
        f->m_utils->CurrentMonitor()->Cancelar();
        return f;
    }();
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    MyFrame_base* frame = Frame();
    DString request(std::string(reinterpret_cast<const char*>(data), size).c_str());
    MyApp_base app;
    TStringErr_i err;
    const bool found = app.GetInstallParams(request, err);
    if (found && request.IsEmpty()) std::abort();
    if (!found) return 0;
    TStringErr_i login_err;
    if (frame->AutoLogin(request, login_err)) std::abort(); // no server answers on that port
    return 0;
}
