// The process-wide holder of the usage statistics. Every layer reports through FrameStatistics():
// session steps, the six events ("DeviceInstall", "DownloaderUpdate", "FTPServerStarted",
// "InfoUser", "ProductDownload", "RegInfoIni") and the trace blocks that write an event's fields
// to the log for support engineers. The statistics client (support) registers an implementation;
// until one is registered the reports are skipped, UseStatusInformation answers false, and the
// trace blocks still go to the log.
//
// Threads: reports come from the window thread and from the installation worker; a registered
// implementation serialises them itself. Register and unregister only while no report runs (the
// main frame's construction and destruction).
#pragma once

#include "foundation/DString.h"

#include <cstdint>

struct TInfoUserData {
    DString app_version, os, os_type, os_edition, os_bld_version;
    int num_devices = 0;
    int64_t type_devices = 0;
    int language_code = 58;
    DString language;
    int num_retries = 0;
    DString error_text;
    int error_code = 0;
    DString error_file;
    DString error_version; // "0" for an error-free run, else the application version
};

// One product file brought in by the download manager.
struct TProductDownloadData {
    bool ok = false;
    int prod_id = 0;
    DString file_name, app_version, os, os_type, os_edition, os_bld_version;
    int seconds = 0; // spent downloading (last attempt)
    int tries = 0;
    DString error_text;
    int error_code = 0;
    DString error_file;
    DString error_version; // "0" on success
};

// One product installed on one target.
struct TDeviceInstallData {
    bool ok = false;
    DString app_version, os, os_type, os_edition, os_bld_version;
    int prod_id = 0;
    bool has_device = false; // the target has a device or desktop element (trace: device lines)
    DString dev_name, dev_id, dev_version;
    DString error_text;
    int error_code = 0;
    DString error_file;
    DString error_version;
};

class TFrameStatistics {
public:
    virtual ~TFrameStatistics() = default;

    // Whether statistics are in use for the event. Logs "---------------> statusInformation->" +
    // name + " . USE_STATUS_INFORMATION=activado" when they are, "statusInformation=NULL" when not.
    bool UseStatusInformation(const char* event_name);
    // The "RegInfoIni" report of the device scan: a status above 3 is not reported (false);
    // otherwise reported when statistics are in use, and true.
    static bool ProcessEventRegInfoIni(int status, const DString& device, const DString& path);

    // Session steps and events; the holder's versions skip them.
    virtual void SendSessionStart() {}
    virtual void SendSessionUpdate() {}
    virtual void SendSessionEnd() {}
    virtual void NewEvent(const DString& key, int count, double sum, const DString& properties) {}
    virtual void DeviceInstall(const TDeviceInstallData& data) {}
    virtual void DownloaderUpdate(const DString& os, const DString& os_type, const DString& os_edition,
                                  const DString& os_bld_version, const DString& old_version,
                                  const DString& new_version, bool new_installation) {}
    virtual void FTPServerStarted(const DString& app_version, const DString& os, const DString& os_type,
                                  const DString& os_edition, const DString& os_bld_version,
                                  const DString& dev_name, const DString& dev_version,
                                  const DString& dev_id) {}
    virtual void InfoUser(const TInfoUserData& data) {}
    virtual void ProductDownload(const TProductDownloadData& data) {}
    virtual void RegInfoIni(int status, const DString& device, const DString& path) {}

    // Trace blocks (always written to the log). ShowInfoUser returns the block's closing entry,
    // which the support package quotes. The process-wide operating-system values fill
    // ShowDownloaderUpdate and ShowFTPServerStarted; the others take theirs from the data.
    DString ShowInfoUser(const TInfoUserData& data);
    void ShowDownloaderUpdate(const DString& old_version, const DString& new_version, bool new_installation);
    void ShowDeviceInstall(const TDeviceInstallData& data);
    void ShowProductDownload(const TProductDownloadData& data);
    void ShowFTPServerStarted(const DString& app_version, const DString& dev_name, const DString& dev_version,
                              const DString& dev_id);

protected:
    // True in an implementation that reports.
    virtual bool InUse() const { return false; }
};

// The registered implementation (a do-nothing one until the statistics client registers).
TFrameStatistics& FrameStatistics();
// Registers stats (null: back to the do-nothing one); the caller keeps it alive while registered.
void SetFrameStatistics(TFrameStatistics* stats);

// The texts of a trace block: the entry (head lines and one line per field) and the closing entry
// (132 "_" and "\r\n"). Fields are "key=value" pairs, keys with their "=". Tests compare them.
struct TTraceField {
    const char* key;
    DString value;
};
DString TraceBlockEntry(const char* event_name, const TTraceField* fields, int count, bool info_user = false);
DString TraceBlockClosing();
