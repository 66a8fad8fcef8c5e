/*
 * Builds the encrypted request URLs for the service, deciphers and checks its answers, and
 * prepares requests and answers for the log. A request's plain text (query, version, product,
 * platform, language, device id and a random nonce) is encrypted with the application key. It is
 * sent as the par parameter of the install-wizard address. The answer is deciphered with the same
 * key and searched for an "ERROR" text. The log helpers mask secret request fields, remove secret
 * JSON members and cut the query and fragment off every address they find.
 */
#include "protocol/ServerProtocol.h"

#include "foundation/Json.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "foundation/NomFitx.h"
#include "platform/OsInfo.h"
#include "platform/StandardFolders.h"
#include "protocol/Catalogue.h"
#include "protocol/CryptITV.h"

#include <algorithm>
#include <string>

const char appkey[] = "Qm7-Vx2.Lp9_Rt4+Wz6=Hs1:Jd8,Nc3";
DString downloader_version = "149";
const char* const kDefaultServerWwwCom = "www.orvane.example";
DString server_www_com = kDefaultServerWwwCom;

namespace {

const char* const kMask = "********";
// Request fields and answer members that never reach the log in clear.
const char* const kSecretFields[] = {"pwd", "Token", "sessionId"};
const char* const kSecretMembers[] = {"SessionId", "Token", "Pwd"};

// The comparison ignores case, so "PWD" and "token" match too.
bool EsSecreto(const CDString& name, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (name.Strcmpi(list[i]) == 0) return true;
    return false;
}

// Removes the secret members of every object in the tree.
void QuitaSecretos(CJSON* node) {
    // next is taken before the member may be deleted; only members of objects are removed, while
    // array elements and other kept members are searched recursively.
    for (CJSON* c = node ? node->child : nullptr; c;) {
        CJSON* next = c->next;
        if (node->type == CJSON::cJSON_Object &&
            EsSecreto(c->key, kSecretMembers, sizeof(kSecretMembers) / sizeof(kSecretMembers[0]))) {
            // Unlinks the member from the doubly linked child list, updating child or child_last
            // when it was first or last.
            if (c->prev)
                c->prev->next = c->next;
            else
                node->child = c->next;
            if (c->next)
                c->next->prev = c->prev;
            else
                node->child_last = c->prev;
            // The links are cleared before delete so that removing this member does not touch its
            // former neighbours.
            c->next = c->prev = nullptr;
            delete c;
        } else {
            QuitaSecretos(c);
        }
        c = next;
    }
}

bool EsCaracterDeEsquema(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Where an address that began before `at` ends: at white space, a quote, an angle bracket, a
// control character or a backslash that does not escape a '/'.
size_t FinDeUrl(const std::string& t, size_t at) {
    while (at < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[at]);
        // A backslash is handled below: "\/" as written in JSON text stays inside the address, any
        // other backslash ends it.
        if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') break;
        if (c == '\\') {
            if (at + 1 < t.size() && t[at + 1] == '/') {
                at += 2;
                continue;
            }
            break;
        }
        ++at;
    }
    return at;
}

std::string SinConsultas(const std::string& t) {
    std::string out;
    size_t copied = 0;
    size_t at = 0;
    for (;;) {
        // "scheme://", also written "scheme:\/\/" inside JSON text.
        size_t plain = t.find("://", at);
        size_t escaped = t.find(":\\/\\/", at);
        size_t sep = std::min(plain, escaped);
        if (sep == std::string::npos) break;
        size_t begin = sep;
        while (begin > 0 && EsCaracterDeEsquema(t[begin - 1]))
            --begin;
        // The separator is 3 characters plain and 5 when escaped (":\/\/").
        size_t body = sep + (sep == plain ? 3 : 5);
        // A "://" with nothing before it that could be a scheme is skipped, not cut.
        if (begin == sep) { // no scheme before it
            at = body;
            continue;
        }
        size_t end = FinDeUrl(t, body);
        size_t cut = t.find_first_of("?#", body);
        // A '?' or '#' after the end of the address belongs to the following text and is left
        // alone.
        if (cut != std::string::npos && cut < end) {
            out.append(t, copied, cut - copied);
            copied = end;
        }
        // Always moves past the separator, so the loop finishes even for an empty address.
        at = end > body ? end : body;
    }
    out.append(t, copied, std::string::npos);
    return out;
}

// Drops the query of every address in the string values of the tree.
void QuitaConsultas(CJSON* node) {
    if (!node) return;
    if (node->type == CJSON::cJSON_String) {
        std::string v = node->valuestring.c_str();
        // Only strings that may hold an address are rebuilt; the others keep their value as is.
        if (v.find(":/") != std::string::npos || v.find(":\\/") != std::string::npos)
            node->valuestring = DString(SinConsultas(v).c_str());
    }
    for (CJSON* c = node->child; c; c = c->next)
        QuitaConsultas(c);
}

} // namespace

DString UrlsForLog(const CDString& text) {
    // The length is passed explicitly so that the whole text is scanned.
    return DString(SinConsultas(std::string(text.c_str(), static_cast<size_t>(text.Length()))).c_str());
}

// Entry 37 is the install-wizard address and ends in '?' for the request parameter; 38 is the
// e-mail page; 33 ends in "par=". Any other entry gives an empty string.
DString GetUrlQuillWeb(int entry, const CDString& host) {
    DString url;
    switch (entry) {
    case 37:
        url << "https://" << host << "/installwizard/index.php?";
        break;
    case 38:
        url << "https://" << host << "/installwizard/enviaemail.php";
        break;
    case 33:
        url << "http://" << host << "/middleware/StatusInformation/index.php?par=";
        break;
    default:
        break;
    }
    return url;
}

DString GetUrlQuillWebDownloader(bool flag, int entry, const CDString& host) {
    DString url = GetUrlQuillWeb(entry, host);
    DString t;
    // The full address is logged; it holds no request parameter yet.
    t << "GetUrlQuillWebDownloader() . entry=" << entry << " . url=" << url;
    CustomRegistraComun(t);
    return url;
}

DString RequestPlainText(const CDString& query, const CDString& device_id, const CDString& nonce) {
    DString plain;
    // "Downloader" and "OS" are joined with no separator, giving "DownloaderOS"; the nonce is the
    // last '&' piece.
    plain << query << "&version=" << downloader_version << "&Device_product="
          << "Downloader"
          << "OS"
          << "&ptf="
          << "mac"
          << "&lang="
          << "en"
          << "&devid=" << device_id << "&" << nonce;
    return plain;
}

DString ThisComputerId() {
    DString id;
    GetComputerId(id);
    return id;
}

bool BuildRequestUrl(const CDString& query, const CDString& device_id, const CDString& host, DString& url) {
    url = "";
    DString nonce;
    Rand::RandomText(nonce, kRequestNonceLength);
    DString plain =
        RequestPlainText(query, device_id.IsEmpty() ? ThisComputerId() : DString(device_id), nonce);
    TCryptITV crypt("TwoFish");
    crypt.Carga_Llave(appkey);
    DString cifrado;
    crypt.Encripta(plain, cifrado);
    // url stays empty when encryption gives nothing, so a caller cannot use half a URL.
    if (cifrado.IsEmpty()) return false;
    // Entry 37 ends in '?', so the result is "...index.php?par=" followed by the cipher text.
    url << GetUrlQuillWeb(37, host) << "par=" << cifrado;
    return true;
}

bool DecipherAnswer(const CDString& raw, DString& answer) {
    TCryptITV crypt("TwoFish");
    crypt.Carga_Llave(appkey);
    return crypt.Desencripta(raw, answer);
}

// Returns true when the answer carries an error, with error set. An empty answer counts as an
// error and is reported through ManageError.
bool CheckErrorAnswer(const CDString& answer, DString& error) {
    if (answer.IsEmpty()) {
        error = GetTxt("Txt.MgrComm.Err.DownloadData.NoAnswer");
        ManageError(73121, "No Linked", "No Linked");
        return true;
    }
    CJSON json;
    // For a JSON object only "errorMsg" is searched; "ERROR" anywhere else in it is not an error.
    if (json.Parse(answer) && json.type == CJSON::cJSON_Object) {
        DString msg = json.GetObjectValueString("errorMsg");
        int at = msg.strstr("ERROR");
        if (at < 0) return false;
        error = msg.SubString(at);
        return true;
    }
    int at = answer.strstr("ERROR");
    if (at < 0) return false;
    DString texto = answer.SubString(at);
    // In non-JSON text the error runs from "ERROR" to the first '}' and then to the first '"': 'x
    // ERROR no file"}' gives "ERROR no file".
    int cut = texto.strchr('}');
    if (cut >= 0) texto = texto.SubString(0, cut);
    cut = texto.strchr('"');
    if (cut >= 0) texto = texto.SubString(0, cut);
    error = texto;
    return true;
}

DString QueryForLog(const CDString& query) {
    std::string out;
    std::string q = query.c_str();
    size_t start = 0;
    // "<=" keeps the empty piece after a trailing '&': "a=1&" stays "a=1&", and an empty query
    // gives "".
    while (start <= q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::string piece = q.substr(start, end - start);
        size_t eq = piece.find('=');
        // Only the value is masked: "user=a&pwd=x" gives "user=a&pwd=********"; a piece without
        // '=' is copied unchanged.
        if (eq != std::string::npos && EsSecreto(DString(piece.substr(0, eq).c_str()), kSecretFields,
                                                 sizeof(kSecretFields) / sizeof(kSecretFields[0])))
            piece = piece.substr(0, eq + 1) + kMask;
        if (start > 0) out += '&';
        out += piece;
        start = end + 1;
    }
    return UrlsForLog(DString(out.c_str()));
}

DString AnswerForLog(const CDString& answer) {
    CJSON json;
    // Text that is not JSON, or is a JSON scalar, only has its address queries removed.
    if (!json.Parse(answer) || (json.type != CJSON::cJSON_Object && json.type != CJSON::cJSON_Array))
        return UrlsForLog(answer);
    QuitaSecretos(&json);
    QuitaConsultas(&json);
    DString out;
    // The answer is printed again without formatting, so the logged text may differ from the
    // received text in layout and key order.
    json.PrintUnformatted(out);
    return out;
}

// Keeps the address only up to its first '?' or '#', so the encrypted par value never reaches the
// log.
DString UrlForLog(const CDString& url) {
    std::string u(url.c_str(), static_cast<size_t>(url.Length()));
    size_t cut = u.find_first_of("?#");
    return DString((cut == std::string::npos ? u : u.substr(0, cut)).c_str());
}

DString GetEnvironmentDemandedPath(const char* name) {
    TStringNomFitx data(TStringNomFitx::Ret_Path_AppData());
    // When no application-data path is known, the platform's path plus "Downloader2" is used
    // instead.
    if (data.IsEmpty()) {
        data = Mac_GetPathAppData();
        data << "Downloader2";
    }
    data.Quita_Final_Slash();
    TStringNomFitx folder = data.npath();
    // A null name adds nothing, leaving the "Downloader_Env" folder itself.
    folder << "Downloader_Env" << (name ? name : "");
    folder.Set_Final_Slash();
    return folder;
}
