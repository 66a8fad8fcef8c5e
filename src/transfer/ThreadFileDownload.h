// The background transfer queue: one process-wide worker thread ("TThreadFileDownload") that runs
// queued record transfers (TFileDownloader::Download) one after another. Statistics requests go
// out through it.
//
// Order: plain requests join the front of the queue and urgent ones its end; the worker always
// takes the last entry, so urgent requests are served first and plain ones in arrival order.
// Threads: any thread may queue, cancel or read the state; callbacks and completion events run on
// the worker thread. The instance lives from the first GetInst until DeleteGlobals (at exit);
// afterwards GetInst answers null.
#pragma once

#include "foundation/DString.h"
#include "foundation/Monitor.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "foundation/Vectors.h"
#include "transfer/InternetITV.h"

#include <atomic>
#include <cstdint>

class TFuncEvent;
struct TDownloadDataThread;

// Called on the worker thread when a request ends (unless it was cancelled): the request's context,
// the record (local_file back at the final name), the transfer's error object and the result.
using TFuncDownloadFileEnd = void (*)(void* context, TDownloadDataThread& record, TStringErr& err,
                                      bool result);

// One queued request.
struct TDownloadDataThread : TDownloadData {
    TFuncEvent* event = nullptr; // completion event (not owned), invoked when there is no callback
    bool result = false;         // the completion result (requests without a callback)
    TFuncDownloadFileEnd callback = nullptr;
    void* context = nullptr;
    DString options;          // items separated by ","; "ignoreIfFileExists" is understood
    bool in_progress = false; // taken by the worker
};

class TThreadFileDownload : public TThreadITV {
public:
    // The queue, made and started on the first call; null after DeleteGlobals.
    static TThreadFileDownload* GetInst();
    // At exit: a running worker gets a stop request and a cancel, and is joined; the instance is
    // deleted. Queued requests are dropped without callbacks.
    static void DeleteGlobals();

    ~TThreadFileDownload() override;

    // Queues one request: a GET into local_file (into memory when empty) or, with a body, a POST.
    // options may be null. urgent: served before every plain request.
    void DownLoadFile(const TStringNomFitx& local_file, const DString& url, const DString& body,
                      TFuncDownloadFileEnd callback, void* context, const DString* options, TFuncEvent* event,
                      bool urgent);
    // Cancels the request in progress (no callback for it) and waits, at most about 11 s, until the
    // worker is idle.
    void Cancel();
    // Forgets the callback of every queued request of context and drops those not in progress.
    void Cancel(void* context);
    // Appends " NoIniciado ", " Acabar ", " Acabado ", " Descargando " for the flags that hold.
    void GetStringState(DString& text);

    // Requests waiting or in progress (tests).
    int Pending();

protected:
    void Run() override;

private:
    TThreadFileDownload();
    void Process(TDownloadDataThread& req);
    bool EnsureStarted();

    TCriticalSectionITV lock_;
    VectorP<TDownloadDataThread> queue_{20, 10, true};
    TEventITV wake_;
    TMonitorProc monitor_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_current_{false};
    std::atomic<uint32_t> worker_tid_{0};
};
