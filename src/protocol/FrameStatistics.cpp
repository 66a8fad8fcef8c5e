/*
 * Writes usage-statistics trace blocks to the common log and holds the process-wide statistics
 * object. A trace block is an empty line, an entry built by TraceBlockEntry (three head lines and
 * one key=value line per field) and a closing line of 132 underscores. Each Show method fills a
 * field table from its data and writes one block through WriteBlock. FrameStatistics() reads an
 * atomic pointer that starts at a do-nothing default, and SetFrameStatistics swaps it.
 */
#include "protocol/FrameStatistics.h"

#include "foundation/Registra.h"
#include "protocol/AppGlobals.h"
#include "protocol/ServerProtocol.h"

#include <atomic>
#include <string>

namespace {
// The default object: its InUse is the base version that returns false, and its report methods do
// nothing.
TFrameStatistics g_sin_estadisticas;
// Atomic so that a reader on another thread sees either the default or the registered object,
// never a torn pointer.
std::atomic<TFrameStatistics*> g_estadisticas{&g_sin_estadisticas};

DString Num(int64_t v) {
    DString s;
    s << std::to_string(v).c_str();
    return s;
}
DString Bool(bool v) {
    return v ? DString("1") : DString("0");
}

// The empty line separates the block from earlier log lines; the closing line ends it.
void WriteBlock(const DString& entry) {
    CustomRegistraComun("");
    CustomRegistraComun(entry);
    CustomRegistraComun(TraceBlockClosing());
}
} // namespace

DString TraceBlockClosing() {
    return DString(std::string(132, '_').c_str()) + "\r\n";
}

// The head is a 132-underscore rule, a banner and the rule again, then one line per field. The
// banner is padded so that it usually matches the rule. For InfoUser it is 32 + 8 + 19
// ("statusInformation->") + 8 ("InfoUser") + 8 + 57 = 132 characters. For ProductDownload it is 28
// + 8 + 19 + 15 + 8 + 54 = 132. Any other event gives 116 plus its name's length.
DString TraceBlockEntry(const char* event_name, const TTraceField* fields, int count, bool info_user) {
    std::string rule(132, '_');
    // InfoUser blocks are shifted right: the head by 39 spaces and the fields by 60 instead of 21.
    std::string head_indent(info_user ? 39 : 0, ' ');
    std::string field_indent(info_user ? 60 : 21, ' ');
    std::string name = event_name;
    int after = 53;
    if (info_user)
        after = 57;
    else if (name == "ProductDownload")
        after = 54;
    std::string banner = std::string(info_user ? 32 : 28, '_') + std::string(8, ' ') + "statusInformation->" +
                         name + std::string(8, ' ') + std::string(after, '_');
    std::string out =
        "\r\n" + head_indent + rule + "\r\n" + head_indent + banner + "\r\n" + head_indent + rule;
    for (int i = 0; i < count; i++)
        out += "\r\n" + field_indent + fields[i].key + fields[i].value.c_str();
    out += "\r\n";
    return DString(out.c_str());
}

bool TFrameStatistics::UseStatusInformation(const char* event_name) {
    // InUse decides this: false for the default object and for any implementation that does not
    // override it.
    if (!InUse()) {
        CustomRegistraComun("statusInformation=NULL");
        return false;
    }
    DString t;
    t << "---------------> statusInformation->" << event_name << " . "
      << "USE_STATUS_INFORMATION=activado";
    CustomRegistraComun(t);
    return true;
}

bool TFrameStatistics::ProcessEventRegInfoIni(int status, const DString& device, const DString& path) {
    // A status above 3 returns false without any log line or report.
    if (status > 3) return false;
    // Goes through the registered object rather than an instance, since the method is static.
    TFrameStatistics& stats = FrameStatistics();
    if (stats.UseStatusInformation("RegInfoIni")) stats.RegInfoIni(status, device, path);
    return true;
}

DString TFrameStatistics::ShowInfoUser(const TInfoUserData& d) {
    const TTraceField f[] = {{"app_version=", d.app_version},
                             {"app_os=", d.os},
                             {"app_osType=", d.os_type},
                             {"app_osEdition=", d.os_edition},
                             {"app_osBldVersion=", d.os_bld_version},
                             {"numdevices=", Num(d.num_devices)},
                             {"typedevices=", Num(d.type_devices)},
                             {"languageCode=", Num(d.language_code)},
                             {"language=", d.language},
                             {"numRetries=", Num(d.num_retries)},
                             {"downloader_errorCode=", Num(d.error_code)},
                             {"downloader_errorFile=", d.error_file + "---"},
                             {"strErrorVersion=", d.error_version},
                             {"strError=", d.error_text + "---"}};
    // The InfoUser block uses the wider indents of info_user.
    WriteBlock(TraceBlockEntry("InfoUser", f, sizeof(f) / sizeof(f[0]), true));
    return TraceBlockClosing();
}

void TFrameStatistics::ShowDownloaderUpdate(const DString& old_version, const DString& new_version,
                                            bool new_installation) {
    // The operating-system fields come from the process-wide downloader_os values rather than from
    // the arguments.
    const TTraceField f[] = {{"app_os=", downloader_os},
                             {"app_osType=", downloader_osType},
                             {"app_osEdition=", downloader_osEdition},
                             {"app_osBldVersion=", downloader_osBldVersion},
                             {"OldVer=", old_version},
                             {"NewVer=", new_version},
                             {"NewInstallation=", Bool(new_installation)}};
    WriteBlock(TraceBlockEntry("DownloaderUpdate", f, sizeof(f) / sizeof(f[0])));
}

void TFrameStatistics::ShowDeviceInstall(const TDeviceInstallData& d) {
    TTraceField f[] = {{"status=", Bool(d.ok)},
                       {"app_version=", d.app_version},
                       {"app_os=", d.os},
                       {"app_osType=", d.os_type},
                       {"app_osEdition=", d.os_edition},
                       {"app_osBldVersion=", d.os_bld_version},
                       {"prodID=", Num(d.prod_id)},
                       {"device=", d.dev_name},
                       {"device_id=", d.dev_id},
                       {"device_vers=", d.dev_version},
                       {"downloader_errorCode=", Num(d.error_code)},
                       {"downloader_errorFile=", d.error_file + "---"},
                       {"strErrorVersion=", d.error_version},
                       {"strError=", d.error_text + "---"}};
    const int n = sizeof(f) / sizeof(f[0]);
    // With a device element all 14 fields are written.
    if (d.has_device) {
        WriteBlock(TraceBlockEntry("DeviceInstall", f, n));
        return;
    }
    // Without one, the device, device_id and device_vers lines (fields 7 to 9) are left out,
    // giving 11 fields.
    TTraceField g[n - 3] = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[10], f[11], f[12], f[13]};
    WriteBlock(TraceBlockEntry("DeviceInstall", g, n - 3));
}

void TFrameStatistics::ShowProductDownload(const TProductDownloadData& d) {
    const TTraceField f[] = {{"status=", Bool(d.ok)},
                             {"prodID=", Num(d.prod_id)},
                             {"filename=", d.file_name},
                             {"app_version=", d.app_version},
                             {"app_os=", d.os},
                             {"app_osType=", d.os_type},
                             {"app_osEdition=", d.os_edition},
                             {"app_osBldVersion=", d.os_bld_version},
                             {"time_downloading=", Num(d.seconds)},
                             {"num_tries=", Num(d.tries)},
                             {"downloader_errorCode=", Num(d.error_code)},
                             {"downloader_errorFile=", d.error_file + "---"},
                             {"strErrorVersion=", d.error_version},
                             {"strError=", d.error_text + "---"}};
    WriteBlock(TraceBlockEntry("ProductDownload", f, sizeof(f) / sizeof(f[0])));
}

void TFrameStatistics::ShowFTPServerStarted(const DString& app_version, const DString& dev_name,
                                            const DString& dev_version, const DString& dev_id) {
    const TTraceField f[] = {{"app_version=", app_version},
                             {"app_os=", downloader_os},
                             {"app_osType=", downloader_osType},
                             {"app_osEdition=", downloader_osEdition},
                             {"app_osBldVersion=", downloader_osBldVersion},
                             {"devName=", dev_name},
                             {"devVer=", dev_version},
                             {"devId=", dev_id}};
    WriteBlock(TraceBlockEntry("FTPServerStarted", f, sizeof(f) / sizeof(f[0])));
}

TFrameStatistics& FrameStatistics() {
    return *g_estadisticas.load();
}

void SetFrameStatistics(TFrameStatistics* stats) {
    // Null restores the default, so FrameStatistics() always has an object to return.
    g_estadisticas = stats ? stats : &g_sin_estadisticas;
}
