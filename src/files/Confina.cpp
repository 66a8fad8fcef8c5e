#include "files/Confina.h"

#include "foundation/NomFitx.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using std::string;

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::vector<string>& Raices() {
    static std::vector<string> r;
    return r;
}

std::atomic<bool> g_solo_lectura{false};

string SinBarraFinal(string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::vector<string> Trozos(const string& s, char sep) {
    std::vector<string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t p = s.find(sep, start);
        if (p == string::npos) p = s.size();
        if (p > start) out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

// prefix (with a final '/') starts s.
bool Empieza(const string& s, const string& prefix) {
    return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

// The volume roots: the volumes root and every removable-media root, each with a final '/'.
std::vector<string> RaicesVolumenes() {
    const TRegistroCarpetas& r = RegistroCarpetas();
    std::vector<string> out;
    string v = r.volumes_root.c_str();
    if (!v.empty()) out.push_back(v.back() == '/' ? v : v + '/');
    for (string m : Trozos(r.media_roots.c_str(), ';')) {
        if (m.back() != '/') m += '/';
        out.push_back(m);
    }
    return out;
}

// The root of path and whether it is a volume's; "" when path is not confined.
string RaizDe(const string& path, bool* volumen) {
    if (volumen) *volumen = false;
    if (path.empty() || path[0] != '/') return string();
    for (const string& base : RaicesVolumenes()) {
        if (!Empieza(path, base) && path != SinBarraFinal(base)) continue;
        if (volumen) *volumen = true;
        string rest = path.size() > base.size() ? path.substr(base.size()) : string();
        size_t p = rest.find('/');
        string unit = p == string::npos ? rest : rest.substr(0, p);
        return base + unit; // the volumes root itself when no unit follows
    }
    std::lock_guard<std::mutex> g(Lock());
    string best;
    for (const string& r : Raices()) {
        if ((path == r || Empieza(path, r + "/")) && r.size() > best.size()) best = r;
    }
    return best;
}

bool Rechaza(DString* why, const string& text) {
    if (why) *why = text.c_str();
    return false;
}

} // namespace

DString Confina_Raiz(const char* path) {
    return DString(RaizDe(path ? path : "", nullptr).c_str());
}

bool Confina_Ruta(const char* path_in, EFinalRuta final, DString* why) {
    const string path = path_in ? path_in : "";
    bool volumen = false;
    const string root = RaizDe(path, &volumen);
    if (root.empty()) return true;
    if (volumen && g_solo_lectura.load()) return Rechaza(why, "volumes are read-only while devices are listed");

    // A unit named "." or ".." would be the volumes root or its parent.
    if (volumen) {
        const string unit = root.substr(root.find_last_of('/') + 1);
        if (unit == "." || unit == "..") return Rechaza(why, "not inside a volume: " + path);
    }

    std::vector<string> comps;
    for (const string& c : Trozos(path.size() > root.size() ? path.substr(root.size()) : string(), '/')) {
        if (c == ".") continue;
        if (c == "..") return Rechaza(why, "'..' in the path: " + path);
        comps.push_back(c);
    }
    if (comps.empty()) return true; // the root itself

    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true; // no root: nothing can be reached through it, the operation fails itself
    string walked = root;
    bool ok = true;
    for (size_t i = 0; i < comps.size(); i++) {
        const bool last = i + 1 == comps.size();
        walked += "/" + comps[i];
        struct stat st;
        if (fstatat(fd, comps[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break; // made later, as a real entry
        if (S_ISLNK(st.st_mode)) {
            if (last && final == EFinalRuta::Reemplazado) break;
            ok = Rechaza(why, "symbolic link in the path: " + walked);
            break;
        }
        if (last || !S_ISDIR(st.st_mode)) break;
        int next = openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Replaced by a link since it was looked at, or unreadable: not walked through.
            ok = errno != ELOOP && errno != ENOTDIR ? true : Rechaza(why, "symbolic link in the path: " + walked);
            break;
        }
        close(fd);
        fd = next;
    }
    close(fd);
    return ok;
}

void Confina_Fija_Raices(const VectorS<DString>& roots) {
    Confina_Libera_Raices();
    for (int i = 0; i < roots.Numero(); i++)
        Confina_Anyade_Raiz(roots[i].c_str());
}

void Confina_Anyade_Raiz(const char* root) {
    string r = SinBarraFinal(root ? root : "");
    if (r.size() <= 1 || r[0] != '/') return;
    // A folder that holds the program's own data (downloads, staging, log) is no device's root.
    const string own = SinBarraFinal(TStringNomFitx::Ret_Path_AppData().c_str());
    if (own == r || Empieza(own, r + "/")) return;
    std::lock_guard<std::mutex> g(Lock());
    Raices().push_back(r);
}

void Confina_Libera_Raices() {
    std::lock_guard<std::mutex> g(Lock());
    Raices().clear();
}

void Confina_Volumenes_Solo_Lectura(bool on) {
    g_solo_lectura = on;
}

bool Confina_Volumenes_Solo_Lectura() {
    return g_solo_lectura.load();
}
