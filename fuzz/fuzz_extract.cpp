// libFuzzer target: extraction of arbitrary bytes, once as a zip and once as a tar, into a
// temporary destination that already holds hostile entries: a symbolic link to a folder outside,
// a symbolic link and a hard link to a file outside, and a fifo (with a reader held open, so a
// faulty open for writing shows up instead of blocking).
//
// Whatever the input, and whether the extraction succeeds or not: nothing appears outside the
// destination, the file outside keeps its content, nothing is written into the fifo, and every
// entry below the destination is a folder or a regular file with one link, apart from the
// planted entries still as they were.
#include "files/PackedFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kVictim[] = "precious";

[[noreturn]] void Falla(const std::string& what) {
    std::fprintf(stderr, "fuzz_extract: %s\n", what.c_str());
    std::abort();
}

bool Escribe(const std::string& path, const void* data, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            close(fd);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return close(fd) == 0;
}

std::string Lee(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "<unreadable>";
    char buf[256];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0 && out.size() < 4096)
        out.append(buf, static_cast<size_t>(r));
    close(fd);
    return out;
}

std::set<std::string> Entradas(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        closedir(d);
    }
    return out;
}

int Quita(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

void Borra_Arbol(const std::string& root) {
    nftw(root.c_str(), Quita, 16, FTW_DEPTH | FTW_PHYS);
}

std::string Temporal() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fuzz_extract.XXXXXX";
    if (!mkdtemp(&tmpl[0])) Falla("mkdtemp: " + std::string(std::strerror(errno)));
    return tmpl;
}

// One extraction over a freshly planted tree:
//   root/in.<ext>                the input
//   root/outside/victim.txt      the file that must never change
//   root/a/b/dest/               the destination, holding:
//       dlink -> root/outside    flink -> root/outside/victim.txt
//       hard (hard link to victim.txt)    fifo
class TPrueba {
public:
    explicit TPrueba(const char* ext) : root_(Temporal()), ext_(ext) {}
    ~TPrueba() { Borra_Arbol(root_); }

    void Corre(const uint8_t* data, size_t size) {
        const std::string outside = root_ + "/outside", victim = outside + "/victim.txt";
        dest_ = root_ + "/a/b/dest";
        const std::string archive = root_ + "/in." + ext_;
        if (mkdir(outside.c_str(), 0700) != 0 || !Escribe(victim, kVictim, sizeof kVictim - 1) ||
            mkdir((root_ + "/a").c_str(), 0700) != 0 || mkdir((root_ + "/a/b").c_str(), 0700) != 0 ||
            mkdir(dest_.c_str(), 0700) != 0 || symlink(outside.c_str(), (dest_ + "/dlink").c_str()) != 0 ||
            symlink(victim.c_str(), (dest_ + "/flink").c_str()) != 0 ||
            link(victim.c_str(), (dest_ + "/hard").c_str()) != 0 ||
            mkfifo((dest_ + "/fifo").c_str(), 0600) != 0 || !Escribe(archive, data, size))
            Falla("cannot plant the tree: " + std::string(std::strerror(errno)));
        struct stat st;
        if (stat(victim.c_str(), &st) != 0) Falla("victim");
        victim_ino_ = st.st_ino;
        int lector = open((dest_ + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (lector < 0) Falla("fifo reader");

        TStringNomFitx destination(dest_.c_str());
        DString err;
        VectorS<TStringNomFitx> list;
        Desen_Packed_Monitor(archive.c_str(), destination, err, nullptr, &list);

        char b[16];
        if (read(lector, b, sizeof b) > 0) Falla("bytes written into the planted fifo");
        close(lector);
        if (Entradas(root_) != std::set<std::string>{"in." + ext_, "outside", "a"})
            Falla("entry beside the root");
        if (Entradas(outside) != std::set<std::string>{"victim.txt"}) Falla("entry made outside");
        if (Entradas(root_ + "/a") != std::set<std::string>{"b"}) Falla("entry made outside");
        if (Entradas(root_ + "/a/b") != std::set<std::string>{"dest"}) Falla("entry made outside");
        if (lstat(victim.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || Lee(victim) != kVictim)
            Falla("the file outside changed");
        for (int i = 0; i < list.Numero(); ++i) {
            std::string p = list[i].c_str();
            if (p.compare(0, dest_.size() + 1, dest_ + "/") != 0 || p.find("/../") != std::string::npos)
                Falla("extracted path outside the destination: " + p);
        }
        Recorre(dest_, "");
    }

private:
    // Every entry below the destination, never following links.
    void Recorre(const std::string& dir, const std::string& rel) {
        for (const std::string& n : Entradas(dir)) {
            std::string full = dir + "/" + n, r = rel + n;
            struct stat st;
            if (lstat(full.c_str(), &st) != 0) Falla("lstat " + r);
            if (S_ISDIR(st.st_mode)) {
                Recorre(full, r + "/");
            } else if (S_ISLNK(st.st_mode)) {
                if (r != "dlink" && r != "flink") Falla("link created: " + r);
                char target[4096];
                ssize_t k = readlink(full.c_str(), target, sizeof target);
                std::string t(target, k > 0 ? static_cast<size_t>(k) : 0);
                if (t != root_ + (r == "dlink" ? "/outside" : "/outside/victim.txt"))
                    Falla("link changed: " + r);
            } else if (S_ISFIFO(st.st_mode)) {
                if (r != "fifo") Falla("fifo created: " + r);
            } else if (S_ISREG(st.st_mode)) {
                if (st.st_nlink != 1 && !(r == "hard" && st.st_ino == victim_ino_))
                    Falla("hard link created: " + r);
            } else {
                Falla("special file created: " + r);
            }
        }
    }

    std::string root_;
    std::string ext_;
    std::string dest_;
    ino_t victim_ino_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Registra_Sistema_Zip();
    for (const char* ext : {"zip", "tar"}) {
        TPrueba prueba(ext);
        prueba.Corre(data, size);
    }
    TListaZips3::Global().Vacia();
    return 0;
}
