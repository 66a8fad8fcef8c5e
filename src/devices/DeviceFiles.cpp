/*
 * Reads small device files under a size limit, picks values out of their key-value and profile
 * texts, checks that folders stay on their volume, and copies folder trees.
 * Lee_Fichero_Dispositivo is the one reader: the identity readers pass its text to RegInfo_Valor.
 * The folder copies go through XCopyRec, which XCopy and Copy_Carpeta wrap before a final
 * Sync_Volumen. Carpeta_En_Volumen relies on RealPrefix, so paths that do not exist yet still
 * resolve through their deepest existing ancestor. No state is kept between calls.
 */
#include "devices/DeviceFiles.h"

#include "devices/FicheroITV_FTP.h"
#include "devices/Products.h"
#include "files/FicheroITV.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Vectors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool EsBlanco(char c) {
    return c == ' ' || c == '\t';
}

// Splits text into lines at CR and LF (empty lines dropped).
void Lineas(const CDString& text, VectorS<DString>& out) {
    text.Separa_En_Palabras("\r\n", out);
}

// The real path of the deepest existing ancestor of path, with the rest appended.
std::string RealPrefix(const std::string& path) {
    // Walks up one component per turn until realpath succeeds, gathering the stripped components
    // in tail. Example: for "/a/b/c" where only "/a" exists, tail becomes "c", then "b/c", and the
    // result is the real path of "/a" plus "/b/c".
    std::string head = path;
    std::string tail;
    while (!head.empty()) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf)) {
            std::string r = buf;
            // A slash is added between the two parts unless the resolved head already ends in one,
            // as "/" does.
            if (!tail.empty()) r += (r.size() && r.back() == '/' ? "" : "/") + tail;
            return r;
        }
        size_t slash = head.find_last_of('/');
        // A relative name with no slash left gives up with an empty result.
        if (slash == std::string::npos) return std::string();
        std::string comp = head.substr(slash + 1);
        // Empty components from doubled or trailing slashes are skipped, so "/a/b/" resolves like
        // "/a/b".
        if (!comp.empty()) tail = tail.empty() ? comp : comp + "/" + tail;
        head = head.substr(0, slash);
        if (head.empty()) head = "/";
        // Once "/" itself has failed there is nothing above it, so the loop stops instead of
        // retrying "/" for ever.
        if (head == "/" && comp.empty()) break;
    }
    return std::string();
}

} // namespace

bool Lee_Fichero_Dispositivo(const TStringNomFitx& path, DString& text) {
    text = "";
    if (path.IsEmpty()) return false;
    // Names of registered file systems never reach open(); the FTP path transfers at most
    // kMaxDeviceFileBytes plus one byte and reports too_long instead of returning a cut text.
    if (EsNombreFTP(path)) {
        // Over WiFi only the limit (and one byte to see it passed) is ever transferred: a device
        // that sends for ever fills neither memory nor the disk.
        if (!TFitxUtils::Verifica_Existencia_Archivo(path)) return false;
        std::string data;
        bool too_long = false;
        TStringErr_i err;
        if (!TFicheroITV_FTP::LeeInicio(path, kMaxDeviceFileBytes, data, too_long, err)) return false;
        if (too_long) {
            DString t(HEADER_ERROR);
            t << "Lee_Fichero_Dispositivo . file larger than " << kMaxDeviceFileBytes << " bytes . File=" << path;
            CustomRegistraComun(t);
            return false;
        }
        text = data.c_str();
        return true;
    }
    if (TFicheroITV::BuscaSistema(path, 0)) {
        if (!TFitxUtils::Verifica_Existencia_Archivo(path)) return false;
        TFicheroITV f;
        if (!f.Abre(path, FITX_LEE | FITX_BINARIO)) return false;
        int64_t n = f.FileSize64();
        // The size is checked before reading and the text length again after it, so a file that
        // grows while open still fails.
        if (n > kMaxDeviceFileBytes) {
            f.Cierra();
            return false;
        }
        f.Lee_Todo_Str(text, false);
        f.Cierra();
        if (text.Length() > kMaxDeviceFileBytes) {
            text = "";
            return false;
        }
        return true;
    }
    // O_NOFOLLOW makes a link fail to open. O_NONBLOCK keeps a FIFO from blocking the open while
    // it waits for a writer. fstat then rejects anything that is not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDeviceFileBytes) {
        close(fd);
        return false;
    }
    std::string buf;
    char block[8192];
    bool ok = true;
    for (;;) {
        ssize_t r = read(fd, block, sizeof block);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        buf.append(block, static_cast<size_t>(r));
        // The limit is checked again while reading, because the file may have grown since fstat.
        if (buf.size() > static_cast<size_t>(kMaxDeviceFileBytes)) {
            ok = false;
            break;
        }
    }
    close(fd);
    if (!ok) return false;
    // Zero bytes would cut the text; they end it, as a C reader of the file would see it.
    text = buf.c_str();
    return true;
}

bool RegInfo_Valor(const CDString& text, const char* key, DString& value) {
    value = "";
    VectorS<DString> lines;
    Lineas(text, lines);
    for (int i = 0; i < lines.Numero(); ++i) {
        const DString& line = lines[i];
        // Lines of two characters or fewer cannot hold a key, '=' and a value, so they are
        // skipped.
        if (line.Length() <= 2) continue;
        int eq = line.strchr('=');
        if (eq < 0) continue;
        DString k = line.SubString(0, eq);
        k.Saca_EspaciosTabs_AntesDespues();
        // Only the key is trimmed; the value keeps its blanks and tabs as they are in the line.
        if (k.IsEmpty() || k != key) continue;
        value = line.SubString(eq + 1);
        return true;
    }
    return false;
}

bool Profile_Valor(const CDString& text, const char* section, const char* key, DString& value) {
    value = "";
    VectorS<DString> lines;
    Lineas(text, lines);
    DString current;
    bool have_section = false;
    size_t klen = strlen(key);
    for (int i = 0; i < lines.Numero(); ++i) {
        const DString& line = lines[i];
        const char* s = line.c_str();
        // Lines from Lineas are never empty, so s[0] is a real character here.
        if (s[0] == ';') continue;
        if (s[0] == '[') {
            int close_at = line.strchr(']');
            // A '[' line without ']' is not a section header and is treated as an ordinary line of
            // the current section.
            if (close_at > 0) {
                // The section name is the text between '[' and the first ']', untrimmed, and is
                // compared exactly.
                current = line.SubString(1, close_at);
                have_section = true;
                continue;
            }
        }
        if (!have_section || current != section) continue;
        if (line.strchr('=') < 0) continue;
        // The key must start the line; "speedlimit = 5" does not match key "speed" because the
        // character after the key must be a blank or '='.
        if (klen == 0 || strncmp(s, key, klen) != 0) continue;
        const char* p = s + klen;
        while (EsBlanco(*p))
            ++p;
        if (*p != '=') continue;
        ++p;
        while (EsBlanco(*p))
            ++p;
        value = p;
        return true;
    }
    return false;
}

int Version_Programa_100(const CDString& version) {
    std::string digits;
    for (const char* p = version.c_str(); *p; ++p) {
        // Only lower-case letters are dropped, so an upper-case letter or any other character
        // makes the result 0 below. Example: "1.2.3" becomes "123", giving 123.
        if (*p == '.' || (*p >= 'a' && *p <= 'z')) continue;
        digits += *p;
    }
    // Nine digits at most keep atoi within int.
    if (digits.empty() || digits.size() > 9) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    int n = std::atoi(digits.c_str());
    // Two digits are read as a major.minor version: "2.5" becomes "25" and then 250, while "2.50"
    // stays 250.
    return digits.size() == 2 ? n * 10 : n;
}

void Parse_Update_Xml(const CDString& text, TUpdateXml& out) {
    out = TUpdateXml();
    // The plain name is tested first, because a text naming only the Plus program still contains
    // neither full file name of the other.
    if (text.Contains("Orvane_Stride.exe"))
        out.programa = "Orvane_Stride";
    else if (text.Contains("Orvane_StridePlus.exe"))
        out.programa = "Orvane_StridePlus";
    const char* open_tag = "<copy from=\"";
    const char* mid = "\" to=\"";
    const char* end = "\"/>\r\n\t</update>";
    int a = text.strstr(open_tag);
    // The marker between the two attributes is searched from the start of the text, so origen is
    // only taken when it comes after the opening tag.
    int b = text.strstr(mid);
    if (a >= 0 && b >= 0) {
        int from = a + static_cast<int>(strlen(open_tag));
        if (b >= from) out.origen = text.SubString(from, b);
    }
    if (b >= 0) {
        int from = b + static_cast<int>(strlen(mid));
        // The closing text is searched only after the "to" value starts, so destino holds exactly
        // the "to" attribute.
        int c = text.strstr(end, from);
        if (c >= from) out.destino = text.SubString(from, c);
    }
}

bool Carpeta_En_Volumen(const TStringNomFitx& folder, const TStringNomFitx& volume_root, DString* why) {
    std::string f = folder.c_str();
    // Looks at every slash-separated component, including the last one after the final slash;
    // "a/../b" is refused, while "a..b" is not.
    for (size_t start = 0; start <= f.size();) {
        size_t slash = f.find('/', start);
        std::string comp = f.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (comp == "..") {
            if (why) *why = "'..' in the path";
            return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string root = RealPrefix(volume_root.c_str());
    std::string real = RealPrefix(f);
    if (root.empty() || real.empty()) {
        if (why) *why = "unknown volume";
        return false;
    }
    // Both paths end in '/' before the prefix test, so "/media/x/" does not count "/media/xy/p/"
    // as inside it.
    if (root.back() != '/') root += '/';
    if (real.back() != '/') real += '/';
    if (real.compare(0, root.size(), root) != 0) {
        if (why) *why = DString("leaves the volume: ") + real.c_str();
        return false;
    }
    return true;
}

void Sync_Volumen(const TStringNomFitx& path) {
    // Registered file systems are skipped because their names are not local paths.
    if (path.IsEmpty() || TFicheroITV::BuscaSistema(path, 0)) return;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // When the name as given fails to open as a directory, a second attempt uses its npath() form.
    if (fd < 0) fd = open(path.npath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

// ---------------------------------------------------------------------------------------------
// Identity files

bool TQuillUtils::GetRegInfo(const TStringNomFitx& file, DString& os, DString& product, DString& unittype,
                             TStringErr* err) {
    os = "";
    product = "";
    unittype = "";
    DString text;
    if (!Lee_Fichero_Dispositivo(file, text)) {
        if (err) *err = DString("Error reading ") + file;
        return false;
    }
    RegInfo_Valor(text, "os", os);
    RegInfo_Valor(text, "product", product);
    RegInfo_Valor(text, "unittype", unittype);
    return true;
}

bool TQuillUtils::Read_Device_Id_From_RegInfo_ini(const TStringNomFitx& file, DString& devid,
                                                  DString& version, DString& os, DString& product,
                                                  DString& unittype, DString& unit, DString& cid) {
    devid = version = os = product = unittype = unit = cid = "";
    DString text;
    if (!Lee_Fichero_Dispositivo(file, text)) return false;
    RegInfo_Valor(text, "devid", devid);
    RegInfo_Valor(text, "version", version);
    RegInfo_Valor(text, "os", os);
    RegInfo_Valor(text, "product", product);
    RegInfo_Valor(text, "unittype", unittype);
    RegInfo_Valor(text, "cid", cid);
    // The unit is only filled in for files that name a unit type.
    unit = unittype.IsEmpty() ? DString() : file.Obten_Unidad();
    bool excepcion = false;
    if (IsMeadowCirrusProduct(product)) excepcion = true;
    if (os.Strcmpi("Windows") == 0 && (product == "Orvane" || product == "Windows")) excepcion = true;
    // A product is always needed; the unit type may be missing only in the excepted cases. A
    // rejected file is logged with every value read.
    if (product.IsEmpty() || (!excepcion && unittype.IsEmpty())) {
        DString t("Error reading RegInfo_ini");
        t << " . File=" << file << " . Existe=" << (TFitxUtils::Verifica_Existencia_Archivo(file) ? 1 : 0)
          << " . Version=" << version << " . Product=" << product << " . os=" << os
          << " . unittype=" << unittype << " . Excepcion=" << (excepcion ? 1 : 0);
        CustomRegistraComun(t);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Folder copies

namespace {

bool EsEnlace(const TStringNomFitx& path) {
    std::string p = path.c_str();
    // Trailing slashes are removed (but "/" is kept) so that lstat looks at the entry itself and
    // not at a directory reached through it.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

DString Rellena(const char* format, const CDString& a) {
    DString s;
    // A null format falls back to "%s", giving the argument alone.
    s.Dsprintf(format ? format : "%s", a.c_str());
    return s;
}

} // namespace

bool TQuillUtils::XCopyRec(const TStringNomFitx& source_in, const TStringNomFitx& destination_in,
                           TStringErr& err, bool overwrite, TMonitorProc* monitor, const char* pattern,
                           bool only_if_size_differs, bool top, const char* progress_format, int64_t* count) {
    // Every call, recursive ones included, keeps its own TPushMonitorText for the whole copy of
    // its folder.
    TPushMonitorText caption(monitor, "", "");
    TStringNomFitx source = source_in, destination = destination_in;
    // With final slashes in place, appending a name or calling cd builds a child path directly.
    source.Set_Final_Slash();
    destination.Set_Final_Slash();
    if (monitor && !top) {
        DString t;
        t.Dsprintf("%s %s %s %s", "from", source.c_str(), "to", destination.c_str());
        monitor->texto = t;
    }
    if (!TFitxUtils::Verifica_Existencia_Carpeta(source)) {
        err = DString("Unknown path ") + source;
        return false;
    }
    if (!TFitxUtils::Verifica_Existencia_Carpeta(destination)) {
        err = DString("Unknown path ") + destination;
        return false;
    }
    bool result = true;
    TStringNomFitx pat = source;
    // An empty or null pattern means "*.*".
    pat << ((pattern && *pattern) ? pattern : "*.*");
    TIteradorFitx it(pat, nullptr);
    while (it.Siguiente()) {
        TStringNomFitx entry = it;
        if (it.enlace) continue; // never follow or copy a link of the source
        if (it.carpeta) {
            TStringNomFitx rel = entry;
            rel.Resta_Path(source.c_str());
            TStringNomFitx target = destination;
            target.cd(rel.c_str());
            target.Set_Final_Slash();
            if (EsEnlace(target)) {
                err = DString("Can't create path ") + target;
                result = false;
                // A target that is a link is refused but the walk goes on; failing to create a
                // missing target ends the whole copy at once.
                continue;
            }
            if (!TFitxUtils::Verifica_Existencia_Carpeta(target) && !TFitxUtils::Crea_Carpeta(target)) {
                err = DString("Can't create path ") + target;
                return false;
            }
            // Subfolder copies run with top false and no progress format or counter. So count only
            // counts files directly in source, and progress text and stop checks happen only
            // between top-level entries.
            if (!XCopyRec(entry, target, err, overwrite, monitor, top ? nullptr : pattern,
                          only_if_size_differs, false, nullptr, nullptr))
                result = false;
        } else {
            if (count) ++*count;
            TStringNomFitx target = destination;
            target << entry.nom_fitx_ext().c_str();
            bool copy = true;
            // With only_if_size_differs, a file whose target already has the same size is not
            // copied.
            if (only_if_size_differs) copy = TFitxUtils::FileSize(entry) != TFitxUtils::FileSize(target);
            // A failed file copy ends the whole copy at once, unlike a failed subfolder.
            if (copy && !TFitxUtils::Copy(entry, target, err, overwrite, nullptr, true)) return false;
        }
        if (top && monitor) {
            monitor->iSetnpasos(count ? *count : 0);
            monitor->texto = Rellena(progress_format ? progress_format : "Saving file: %s", destination);
            if (monitor->stop) {
                err = "Operation canceled";
                return false;
            }
        }
    }
    if (monitor) monitor->texto.Vacia();
    return result;
}

bool TQuillUtils::XCopy(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                        bool overwrite, TMonitorProc* monitor, const char* pattern,
                        bool only_if_size_differs) {
    bool ok = XCopyRec(source, destination, err, overwrite, monitor, pattern, only_if_size_differs, false,
                       nullptr, nullptr);
    // The destination is synced even when the copy failed, so whatever was written reaches the
    // disk.
    Sync_Volumen(destination);
    return ok;
}

bool TQuillUtils::Copy_Carpeta(const TStringNomFitx& source, const TStringNomFitx& destination,
                               TStringErr& err, bool overwrite, TMonitorProc* monitor,
                               const char* progress_format, const char* caption_format,
                               bool only_if_size_differs) {
    if (monitor) {
        if (monitor->VersionFuncCancel()) {
            // The monitor is started with the number of files under source, the total the progress
            // steps are measured against.
            monitor->Start(TIteradorFitx::Num_Files_Carpeta(source));
            monitor->SetFuncCancel(nullptr, nullptr);
        }
        DString t;
        // caption_format takes source and destination as its two string arguments, in that order.
        if (caption_format)
            t.Dsprintf(caption_format, source.c_str(), destination.c_str());
        else
            t.Dsprintf("%s %s %s %s", "from", source.c_str(), "to", destination.c_str());
        monitor->texto = t;
    }
    // Counts the files copied directly into destination; it is passed as the monitor's step after
    // each top-level entry.
    int64_t count = 0;
    bool ok = XCopyRec(source, destination, err, overwrite, monitor, "*.*", only_if_size_differs, true,
                       progress_format, &count);
    if (monitor) {
        monitor->texto.Vacia();
        if (monitor->VersionFuncCancel()) monitor->SetFuncCancel(nullptr, nullptr);
    }
    Sync_Volumen(destination);
    return ok;
}
