/*
 * Holds the defaults and current values of the service hosts, the system and user description and
 * the language. It also defines two helpers: one builds a help-centre address from
 * support_site_url, and one reduces a secret to a log-safe form.
 */
#include "protocol/AppGlobals.h"

#include "protocol/CryptITV.h"

const char* const kDefaultServerStatsCom = "stats.orvane.example";
const char* const kDefaultServerSupportCom = "support.orvane.example";
DString server_stats_com = kDefaultServerStatsCom;
DString server_support_com = kDefaultServerSupportCom;

DString downloader_os;
DString downloader_osType;
DString downloader_osEdition;
DString downloader_osBldVersion;
DString downloader_user;
int downloader_languageCode = 58;
DString downloader_language = "en";

const char* const kDefaultSupportSiteUrl = "https://www.orvane.example/support/";
DString support_site_url = kDefaultSupportSiteUrl;

DString SupportSiteUrlFor(const CDString& language) {
    DString url = support_site_url;
    // Example: a base without a final slash gets one, and an empty language becomes "en", then
    // "en-us", giving base + "/hc/en-us/".
    if (url.IsEmpty() || url[url.Length() - 1] != '/') url << "/";
    DString lang = language.IsEmpty() ? DString("en") : DString(language);
    if (lang == "en") lang = "en-us";
    url << "hc/" << lang << "/";
    return url;
}

DString SecretForLog(const CDString& secret) {
    DString out;
    out << "len=" << secret.Length();
    // The secret text itself is never appended; only its length and the digest prefix are.
    if (!secret.IsEmpty())
        out << " . hash=" << TCryptMD5::Digest(secret.c_str(), secret.Length()).SubString(0, 8);
    return out;
}
