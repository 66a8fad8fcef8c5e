// libFuzzer target: the tar walk over arbitrary bytes, with the entry-name checks that
// extraction applies to every name it is given.
#include "files/TarWalk.h"
#include "files/ZipNames.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A clean name is a relative path of non-empty components, none of them "." or "..". Names such
// as "..foo" or "a..b" are legal.
bool Limpio(const std::string& clean) {
    if (clean.empty()) return false;
    size_t p = 0;
    for (;;) {
        size_t q = clean.find('/', p);
        std::string comp = clean.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (comp.empty() || comp == "." || comp == ".." || comp.find('\0') != std::string::npos ||
            comp.find(':') != std::string::npos)
            return false;
        if (q == std::string::npos) return true;
        p = q + 1;
    }
}

class Sink : public TTarSink {
public:
    bool Inicio(const TTarEntry& e) override {
        if (e.size <= 0) std::abort();
        std::string clean;
        ENombreEntrada k = Limpia_Nombre_Entrada(e.name, clean);
        if ((k == ENombreEntrada::Archivo || k == ENombreEntrada::Carpeta) && !Limpio(clean))
            std::abort(); // a clean name never climbs out of the destination
        if (k == ENombreEntrada::Vacio && !clean.empty()) std::abort();
        resto_ = e.size;
        return true;
    }
    bool Datos(const char*, size_t n) override {
        if (static_cast<int64_t>(n) > resto_) std::abort(); // never past the entry's size
        resto_ -= static_cast<int64_t>(n);
        return true;
    }
    bool Fin() override {
        if (resto_ != 0) std::abort();
        return true;
    }

private:
    int64_t resto_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TTarSourceMem src(data, size);
    Sink sink;
    std::string why;
    Recorre_Tar(src, sink, &why);
    return 0;
}
