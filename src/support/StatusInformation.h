// Usage statistics: one session per run (begin, updates with the session's duration, end) and
// named events, each report one GET to the statistics service carrying an enciphered JSON
// document (device, timestamp, metrics, session fields or events; the product). Without a network
// connection a report is appended to the unsent-requests file "qsic.si.dat" in the data folder.
//
// TStatusInformation is the process-wide statistics object (registered with SetFrameStatistics by
// the main frame); it owns its client. Threads: events come from the window thread and from the
// installation worker, updates from the heartbeat; the client's pending events, its has-events
// flag, the next send time and the unsent-requests file are guarded by one lock, and no transfer
// runs under it. Asynchronous reports go out on the background transfer queue's thread;
// synchronous ones block the caller.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/Threads.h"
#include "protocol/FrameStatistics.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CJSON;
class TMonitorProc;

class TStatusInformationClientBase {
public:
    struct TInstanceData {
        DString device_id;
        DString platform;
        DString os_version;
        DString app_version;
        int32_t app_version_number = 0;
        DString carrier;
        DString sdk_version;
        DString resolution;
        DString app_name;
        DString product_name;
        DString environment;
        DString data_folder; // with a final '/'
    };
    static const char* const fileExt; // "si.dat"

    explicit TStatusInformationClientBase(const TInstanceData& instance);
    virtual ~TStatusInformationClientBase();
    TStatusInformationClientBase(const TStatusInformationClientBase&) = delete;
    TStatusInformationClientBase& operator=(const TStatusInformationClientBase&) = delete;

    // The request kinds as parameter texts (empty: nothing to send). The events request takes the
    // pending events (an empty array takes their place); call it with the lock held.
    virtual void CreateEventsParams(DString& params) {}
    virtual void CreateStartSessionParams(DString& params) {}
    virtual void CreateUpdateSessionParams(DString& params, bool end) {}
    virtual void CreateUrl(DString& url, const DString& params) {}
    virtual void GetFileName(DString& name) {}

    // Appends an event to the pending ones (count below 1 counts 1; sum only above 0).
    void NewEvent(const DString& key, int count, double sum, const DString& properties);
    void AddEvent(const DString& key, int count, double sum, const DString& properties) {
        NewEvent(key, count, sum, properties);
    }
    // Sends the pending events, when there are any, as one request; they leave the pending array
    // in one locked step with the flag, so an event added meanwhile waits for the next send.
    void SendEvents(bool synchronous, TMonitorProc* monitor = nullptr);
    void SendSessionStart();
    void SendSessionUpdate(bool end, TMonitorProc* monitor = nullptr);
    void SendSessionEnd();
    // Seconds since the session start; with no start yet and a set clock, the start becomes now.
    int64_t SessionDuration();
    // Online: SendData; offline: SaveData.
    void SaveOrSendData(const DString& params, bool events, bool synchronous,
                        TMonitorProc* monitor = nullptr);
    // One GET of the base URL + params: on this thread when synchronous, else queued.
    void SendData(const DString& params, bool unused, bool synchronous, TMonitorProc* monitor = nullptr);
    // Appends params + "\r\n" to the unsent-requests file.
    void SaveData(const DString& params);

    bool HasEvents();
    // Reports handed to SendData so far (tests wait for them at the sink).
    int RequestsSent() const { return sent_.load(); }
    uint32_t SessionStart() const { return session_start_.load(); }

    TInstanceData instance;
    // The lock of the pending events, the has-events flag and the unsent-requests file; the owner
    // guards its next send time with it too.
    TCriticalSectionITV lock;

protected:
    CJSON* events_ = nullptr; // pending events (an array), guarded by lock
    bool has_events_ = false; // guarded by lock
    std::atomic<uint32_t> session_start_{0};
    std::atomic<int> sent_{0};
};

class TQuillStatusInformationClient : public TStatusInformationClientBase {
public:
    static const char* const appKey; // the services' shared key text

    TQuillStatusInformationClient(const TInstanceData& instance, const DString& base_url);

    void CreateEventsParams(DString& params) override;
    void CreateStartSessionParams(DString& params) override;
    void CreateUpdateSessionParams(DString& params, bool end) override;
    void CreateUrl(DString& url, const DString& params) override;
    void GetFileName(DString& name) override;

    // The request document of a kind: its "provider_data" fields after "device_id" and
    // "timestamp" are added by fill (the callee owns nothing of provider). Printed unformatted.
    DString BuildDocument(void (*fill)(CJSON& provider, TQuillStatusInformationClient& self, void* arg),
                          void* arg);
    // The parameter text of a document: "ZipTwoFishBase64" under appKey, "=" -> "@", "/" -> "\",
    // URL-encoded with both delimiter sets. Empty for an empty document.
    static DString PrepareUrlParams(const DString& document);
    CJSON* CreateMetrics() const;

    DString base_url;
};

// Seconds since 1970 of the process clock; 0 when the clock reads 1200000000 or less (unset).
uint32_t StatusInformationNow();

class TStatusInformation : public TFrameStatistics {
public:
    static const int sendingInterval = 300; // seconds between event sends

    // Fills the instance data (data_folder: where unsent requests go, empty for the application's
    // data folder), creates the client for server_stats_com, logs the block and begins the session.
    explicit TStatusInformation(const TStringNomFitx& data_folder = TStringNomFitx());
    ~TStatusInformation() override;

    void SendSessionStart() override;
    void SendSessionUpdate() override;
    void SendSessionEnd() override;
    void NewEvent(const DString& key, int count, double sum, const DString& properties) override;
    // The pending events go out now when the next send time has passed.
    void SendEvents();
    void SendEventsNow();

    void DeviceInstall(const TDeviceInstallData& d) override;
    void DownloaderUpdate(const DString& os, const DString& os_type, const DString& os_edition,
                          const DString& os_bld_version, const DString& old_version,
                          const DString& new_version, bool new_installation) override;
    void FTPServerStarted(const DString& app_version, const DString& os, const DString& os_type,
                          const DString& os_edition, const DString& os_bld_version, const DString& dev_name,
                          const DString& dev_version, const DString& dev_id) override;
    void InfoUser(const TInfoUserData& d) override;
    void ProductDownload(const TProductDownloadData& d) override;
    void RegInfoIni(int status, const DString& device, const DString& path) override;

    TQuillStatusInformationClient* Client() const { return client_.get(); }
    // The session start (0 for an unset clock); the heartbeat reads it.
    uint32_t SessionStart() const { return session_start_.load(); }

protected:
    bool InUse() const override { return true; }

private:
    std::unique_ptr<TQuillStatusInformationClient> client_;
    int64_t next_send_ = 0; // seconds since 1970, guarded by the client's lock
    std::atomic<uint32_t> session_start_{0};
};

// A segmentation text: a JSON object of the given keys and values, printed by the JSON writer
// (quotes, backslashes and line breaks escaped), so every value parses back as one member.
DString StatusInformationProperties(const char* const* keys, const DString* values, int count);
