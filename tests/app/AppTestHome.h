// A throwaway home for the application tests: HOME and the XDG folders point into a temporary
// folder for the life of the object, so nothing touches the real user's files. When it goes, the
// environment and the process-wide configuration are put back as they were, so the tests of one
// binary run alike in one process or one process each.
#pragma once

#include "files/Integrity.h"
#include "foundation/NomFitx.h"
#include "platform/HttpTransfer.h"
#include "platform/Volumes.h"
#include "protocol/AppGlobals.h"
#include "protocol/ServerProtocol.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace dltest {

// Keeps the values "downloader.cfg" and the login set (hosts, integrity level, extra authorities,
// volumes root, user) and puts them back when it goes.
class AppConfigurationGuard {
public:
    AppConfigurationGuard()
        : www_(server_www_com), stats_(server_stats_com), support_(server_support_com),
          integrity_(integrity_type), ca_file_(Http_GetExtraCAFile()),
          volumes_root_(TStringNomFitx::Ret_Volumes_Root()), volumes_override_(Linux_VolumesRootIsOverride()),
          user_(downloader_user) {}
    ~AppConfigurationGuard() {
        server_www_com = www_;
        server_stats_com = stats_;
        server_support_com = support_;
        integrity_type = integrity_;
        Http_SetExtraCAFile(ca_file_);
        Linux_ClearVolumesRootOverride();
        if (volumes_override_)
            Linux_SetVolumesRootOverride(volumes_root_.c_str());
        else
            TStringNomFitx::Set_this_Volumes_Root(volumes_root_.c_str());
        downloader_user = user_;
    }
    AppConfigurationGuard(const AppConfigurationGuard&) = delete;
    AppConfigurationGuard& operator=(const AppConfigurationGuard&) = delete;

private:
    DString www_, stats_, support_;
    int integrity_;
    std::string ca_file_;
    DString volumes_root_;
    bool volumes_override_;
    DString user_;
};

class AppTestHome {
public:
    AppTestHome() : dir_("dlapp") {
        Set("HOME", dir_.Path("home"));
        Set("XDG_DATA_HOME", dir_.Path("home/.local/share"));
        Set("XDG_CACHE_HOME", dir_.Path("home/.cache"));
        Set("XDG_CONFIG_HOME", dir_.Path("home/.config"));
        Set("XDG_DOCUMENTS_DIR", dir_.Path("home/Documents"));
        Set("XDG_RUNTIME_DIR", dir_.Path("run"));
        MakeDirs(dir_.Path("home/.local/share"), 0700);
        MakeDirs(dir_.Path("home/.cache"), 0700);
        MakeDirs(dir_.Path("home/.config"), 0700);
        MakeDirs(dir_.Path("home/Documents"), 0755);
        MakeDirs(dir_.Path("run"), 0700);
        chmod(dir_.Path("run").c_str(), 0700);
    }
    ~AppTestHome() {
        for (const auto& e : saved_env_) {
            if (e.second.first)
                setenv(e.first.c_str(), e.second.second.c_str(), 1);
            else
                unsetenv(e.first.c_str());
        }
    }
    AppTestHome(const AppTestHome&) = delete;
    AppTestHome& operator=(const AppTestHome&) = delete;

    const TempDir& dir() const { return dir_; }
    std::string Home() const { return dir_.Path("home"); }
    std::string DataHome() const { return dir_.Path("home/.local/share"); }
    std::string Shared() const { return DataHome() + "/Downloader"; }
    std::string AppData() const { return DataHome() + "/Downloader2"; }
    std::string LogFile() const { return Shared() + "/quillmap.log"; }
    std::string Runtime() const { return dir_.Path("run"); }

    // The whole log ("" before the first line).
    std::string Log() const { return ReadFile(LogFile()); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void Set(const char* name, const std::string& value) {
        if (!saved_env_.count(name)) {
            const char* old = getenv(name);
            saved_env_[name] =
                old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        setenv(name, value.c_str(), 1);
    }

    AppConfigurationGuard configuration_;
    std::map<std::string, std::pair<bool, std::string>> saved_env_; // name -> (was set, value)
    TempDir dir_;
};

// How often text occurs in haystack.
inline int CountOf(const std::string& haystack, const std::string& text) {
    int n = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
        ++n;
    return n;
}

} // namespace dltest
