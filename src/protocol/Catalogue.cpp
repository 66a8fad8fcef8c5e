/*
 * Looks up translated interface texts in a gettext catalogue and fills in their placeholders. The
 * catalogue's bytes are built into the program. MoveLocaleToFolder writes them as messages.mo
 * under each of the four locale names. SelectCatalogue then installs a process-wide wxTranslations
 * whose loader reads from that folder, and ReleaseCatalogue removes it. GetTxt returns a key's
 * translation, or the key itself while nothing is selected or the key has no entry. A shared mutex
 * and the g_selected flag order lookups against selection and release.
 */
#include "protocol/Catalogue.h"

#include "platform/StandardFolders.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The bytes of resources/messages.po compiled by msgfmt (library dl_resources).
extern const unsigned char dl_messages_mo[];
extern const unsigned long dl_messages_mo_size;

const char* const kCatalogueDomain = "messages";
// The locale folders written by MoveLocaleToFolder and reported by GetAvailableTranslations; each
// gets an identical copy of the embedded catalogue.
const char* const kCatalogueLocaleNames[4] = {"en", "en_UK", "en_UK.unknown-47.lproj",
                                              "en_GB.unknown-47.lproj"};

namespace {

// Guards the process-wide wxTranslations object against a selection during a lookup.
std::shared_mutex g_lock;
// True only between a successful SelectCatalogue and the next failed selection or
// ReleaseCatalogue; GetTxt reads it under g_lock so that it never asks a translations object that
// is being replaced.
bool g_selected = false;

// Strips trailing slashes but keeps a lone root: "/data//" gives "/data", "/" stays "/", and ""
// stays empty, which CreateLocale rejects.
std::string Carpeta(const TStringNomFitx& folder) {
    std::string f = folder.c_str();
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

// Finds "<folder>/<lang>/LC_MESSAGES/<domain>.mo" for the languages the translations object asks
// for ("en_GB", then "en"). Loading never shows anything: errors only make the load fail.
class TLocaleFolderLoader : public wxTranslationsLoader {
public:
    explicit TLocaleFolderLoader(std::string folder) : folder_(std::move(folder)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        std::string name = lang.utf8_string();
        // Rejects an empty name, any '/', "." and "..", so the built path cannot leave or climb
        // above folder_.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return nullptr;
        std::string file = folder_ + "/" + name + "/LC_MESSAGES/" + domain.utf8_string() + ".mo";
        struct stat st;
        // Asking only for a regular file keeps a missing or odd entry from reaching the toolkit,
        // which would otherwise try to open it.
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        wxLogNull quiet;
        return wxMsgCatalog::CreateFromFile(wxString::FromUTF8(file.c_str()), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString names;
        // Lists only the fixed locale names whose catalogue file exists, not every subfolder of
        // folder_.
        for (const char* name : kCatalogueLocaleNames) {
            std::string file = folder_ + "/" + name + "/LC_MESSAGES/" + domain.utf8_string() + ".mo";
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(wxString::FromUTF8(name));
        }
        return names;
    }

private:
    std::string folder_;
};

// p points at a '%'. Accepts "%s" and "%d", "%i" or "%u" after up to two 'l's, and puts the
// placeholder's length in len: "%lld" gives 4. "%ls" is refused because 's' is taken only right
// after the '%'.
bool EsPlaceholder(const char* p, size_t& len) {
    size_t i = 1;
    if (p[i] == 'l') ++i;
    if (p[i] == 'l') ++i;
    if (p[i] == 's' && i == 1) {
        len = 2;
        return true;
    }
    if (p[i] == 'd' || p[i] == 'i' || p[i] == 'u') {
        len = i + 1;
        return true;
    }
    return false;
}

} // namespace

DString GetTxt(const char* key) {
    if (!key) return DString("");
    // Exclusive: the toolkit converts a translated string to UTF-8 through a cache kept inside
    // that shared string (and its converter is made on first use), so lookups take turns.
    std::unique_lock<std::shared_mutex> hold(g_lock);
    // While nothing is selected, the toolkit's translations object is not consulted even if one
    // exists.
    wxTranslations* t = g_selected ? wxTranslations::Get() : nullptr;
    if (t) {
        const wxString* s = t->GetTranslatedString(wxString::FromUTF8(key), kCatalogueDomain);
        // The translation is copied into a DString while the lock is still held.
        if (s) return DString(s->utf8_str().data());
    }
    return DString(key);
}

// Replaces the placeholders in order with args and turns "%%" into '%'. When the args run out, the
// remaining placeholders stay as written: "%d of %d" with {"3"} gives "3 of %d". Extra args are
// ignored.
DString FillTxt(const CDString& text, std::initializer_list<CDString> args) {
    std::string out;
    const char* p = text.c_str();
    auto next = args.begin();
    while (*p) {
        size_t len = 0;
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p += 2;
        } else if (p[0] == '%' && EsPlaceholder(p, len) && next != args.end()) {
            out += next->c_str();
            ++next;
            p += len;
        } else {
            out += *p++;
        }
    }
    return DString(out.c_str());
}

DString GetTxtF(const char* key, std::initializer_list<CDString> args) {
    return FillTxt(GetTxt(key), args);
}

const unsigned char* EmbeddedCatalogue(size_t& size) {
    size = static_cast<size_t>(dl_messages_mo_size);
    return dl_messages_mo;
}

// Writes the catalogue to "<folder>/<name>/LC_MESSAGES/messages.mo" through a temporary file in
// the same folder that is then renamed over the target, so the target is either the old file or
// the complete new one. A name that is empty, null or contains '/' is refused before anything is
// created.
bool CreateLocale(const void* bytes, size_t size, const TStringNomFitx& folder, const char* name,
                  TStringErr& err) {
    std::string base = Carpeta(folder);
    if (base.empty() || !name || !*name || std::strchr(name, '/')) {
        err = "CreateLocale() . bad locale folder or name";
        return false;
    }
    std::string dir = base + "/" + name + "/LC_MESSAGES";
    // Its result is not checked; if the folder could not be made, mkstemp below fails and reports
    // the folder.
    VerificaCreaCarpeta(dir.c_str());
    std::string target = dir + "/" + kCatalogueDomain + ".mo";
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        DString e;
        e << "CreateLocale() . cannot write in " << dir.c_str() << " (" << std::strerror(errno) << ")";
        err = e;
        return false;
    }
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        // An interrupted write is retried, and a partial write advances p; a zero or negative
        // count stops with ok false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // errno is saved before fchmod and close can overwrite it, so the message names the write
    // error.
    int saved = errno;
    // mkstemp creates the file readable only by its owner; this makes the installed catalogue
    // readable by all.
    fchmod(fd, 0644);
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The rename is attempted only when every byte was written and close succeeded, so a truncated
    // file never replaces the target.
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        DString e;
        e << "CreateLocale() . cannot write " << target.c_str() << " (" << std::strerror(saved) << ")";
        err = e;
    }
    return ok;
}

// Tries every locale name even after a failure; err keeps the first failure's message and the
// result is false if any name failed.
bool MoveLocaleToFolder(const TStringNomFitx& folder, TStringErr& err) {
    size_t size = 0;
    const unsigned char* bytes = EmbeddedCatalogue(size);
    bool all = true;
    for (const char* name : kCatalogueLocaleNames) {
        TStringErr_i one;
        if (!CreateLocale(bytes, size, folder, name, one)) {
            if (all) err = one;
            all = false;
        }
    }
    return all;
}

bool SelectCatalogue(const TStringNomFitx& folder) {
    wxTranslations* t = new wxTranslations;
    // The loader gets the folder without trailing slashes, so the paths it builds have a single
    // '/' between components.
    t->SetLoader(new TLocaleFolderLoader(Carpeta(folder)));
    t->SetLanguage(wxString("en_GB"));
    bool ok;
    {
        wxLogNull quiet;
        // The catalogue's source strings are declared English (US), so the toolkit does not look
        // up a catalogue for that language; IsLoaded confirms that the domain really loaded.
        // wxLogNull hides the toolkit's load messages.
        ok = t->AddCatalog(kCatalogueDomain, wxLANGUAGE_ENGLISH_US) && t->IsLoaded(kCatalogueDomain);
    }
    // Loading happens before the lock is taken; only the swap and the flag update are exclusive,
    // so lookups wait just for the swap.
    std::unique_lock<std::shared_mutex> hold(g_lock);
    // On failure nullptr is still passed to Set below, so a previously selected catalogue is
    // dropped as well.
    if (!ok) {
        delete t;
        t = nullptr;
    }
    wxTranslations::Set(t); // deletes the one selected before
    g_selected = ok;
    return ok;
}

// Removes and deletes the selected translations; GetTxt then returns keys unchanged.
void ReleaseCatalogue() {
    std::unique_lock<std::shared_mutex> hold(g_lock);
    wxTranslations::Set(nullptr);
    g_selected = false;
}

bool CatalogueSelected() {
    // A shared lock suffices because this only reads the flag.
    std::shared_lock<std::shared_mutex> hold(g_lock);
    return g_selected;
}
