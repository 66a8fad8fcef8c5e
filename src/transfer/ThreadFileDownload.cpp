/*
 * Runs one process-wide worker thread that takes queued transfer requests one at a time and
 * reports each result through its callback or completion event. DownLoadFile builds a record, adds
 * it to queue_ under lock_ and signals wake_. Run wakes, repeatedly takes the last entry, marks it
 * in progress, calls Process outside the lock and then removes that same record. Cancel and
 * Cancel(context) work on the same queue under lock_, using cancel_current_ and monitor_ to stop
 * the running transfer or to drop callbacks. The atomic flags started_, stop_, stopped_ and busy_
 * link the worker's life to GetInst, EnsureStarted and the destructor.
 */
#include "transfer/ThreadFileDownload.h"

#include "files/FitxUtils.h"
#include "foundation/FuncEvent.h"
#include "foundation/Registra.h"

#include <mutex>

namespace {
std::mutex g_inst_mutex;
TThreadFileDownload* g_inst = nullptr;
// Stays true after DeleteGlobals, so GetInst never builds a second instance at exit.
bool g_deleted = false;

// Splits options at commas, trims blanks and tabs around each piece and compares it whole with
// item. For example, "a, ignoreIfFileExists ,b" matches "ignoreIfFileExists", but
// "ignoreIfFileExistsX" does not match.
bool HasOption(const DString& options, const char* item) {
    std::string all = options.c_str();
    size_t from = 0;
    // from may equal all.size(), so an empty piece after a final comma is still looked at; comma +
    // 1 then passes the end.
    while (from <= all.size()) {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        std::string piece = all.substr(from, comma - from);
        size_t a = piece.find_first_not_of(" \t");
        size_t b = piece.find_last_not_of(" \t");
        if (a != std::string::npos && piece.substr(a, b - a + 1) == item) return true;
        from = comma + 1;
    }
    return false;
}
} // namespace

TThreadFileDownload* TThreadFileDownload::GetInst() {
    std::lock_guard<std::mutex> g(g_inst_mutex);
    if (g_deleted) return nullptr;
    if (!g_inst) {
        g_inst = new TThreadFileDownload();
        g_inst->EnsureStarted();
    }
    return g_inst;
}

void TThreadFileDownload::DeleteGlobals() {
    TThreadFileDownload* inst;
    {
        std::lock_guard<std::mutex> g(g_inst_mutex);
        inst = g_inst;
        g_inst = nullptr;
        g_deleted = true;
    }
    // Deleted outside the lock because the destructor waits for the worker to end; a GetInst in
    // the meantime would otherwise block on g_inst_mutex.
    delete inst;
}

TThreadFileDownload::TThreadFileDownload() : TThreadITV("TThreadFileDownload") {}

TThreadFileDownload::~TThreadFileDownload() {
    // Cancelling monitor_ and signalling wake_ make a worker that is waiting or downloading see
    // stop_.
    if (started_.load() || Started()) {
        stop_ = true;
        cancel_current_ = true;
        monitor_.Cancelar();
        wake_.SetEvent();
    }
    Join();
}

bool TThreadFileDownload::EnsureStarted() {
    // Once the worker is running or has stopped, this only reports started_ and never starts it
    // again.
    if (started_.load() || stopped_.load()) return started_.load();
    if (Started()) return false; // a worker that ended is not started again
    started_ = true;
    if (!Start()) {
        started_ = false;
        CustomRegistraComun(DString(HEADER_ERROR) +
                            "TThreadFileDownload::Start() . the worker could not be started");
        return false;
    }
    return true;
}

void TThreadFileDownload::DownLoadFile(const TStringNomFitx& local_file, const DString& url,
                                       const DString& body, TFuncDownloadFileEnd callback, void* context,
                                       const DString* options, TFuncEvent* event, bool urgent) {
    TDownloadDataThread* req = new TDownloadDataThread();
    req->local_file = local_file;
    req->url = url;
    req->body = body;
    req->download = body.IsEmpty();
    req->callback = callback;
    req->context = context;
    req->event = event;
    if (options) req->options = *options;
    {
        TCriticalSectionITVEntra g(lock_);
        // After a stop the record is freed and nothing is queued, so no callback ever runs for it.
        if (stop_.load()) {
            delete req;
            return;
        }
        queue_.Anyade(req, urgent ? -1 : 0);
    }
    // Also started here, in case the start in GetInst failed.
    EnsureStarted();
    wake_.SetEvent();
}

void TThreadFileDownload::Run() {
    worker_tid_ = TThreadITV::GetCurrentThreadId();
    try {
        while (!stop_.load()) {
            // Waits with no timeout; the inner loop then drains the whole queue, so one wake can
            // serve several requests.
            wake_.WaitForSingleObject(TEventITV::kInfinite);
            if (stop_.load()) break;
            busy_ = true;
            for (;;) {
                TDownloadDataThread* req = nullptr;
                {
                    TCriticalSectionITVEntra g(lock_);
                    if (stop_.load() || queue_.Numero() == 0) break;
                    req = queue_.Ptr(queue_.Numero() - 1);
                    req->in_progress = true;
                    // The stop flag of monitor_ is cleared for each new request unless a cancel is
                    // pending, for example one set by the destructor.
                    if (!cancel_current_.load()) monitor_.stop = false;
                }
                // Runs without lock_ so other threads can queue or cancel meanwhile;
                // Cancel(context) never removes an entry marked in progress.
                Process(*req);
                {
                    TCriticalSectionITVEntra g(lock_);
                    // Remove that very record: others may have been queued or dropped meanwhile.
                    for (int i = queue_.Numero() - 1; i >= 0; i--)
                        if (queue_.Ptr(i) == req) {
                            queue_.Elimina(i);
                            break;
                        }
                    // Cleared only after the record is gone, so a cancel of this request cannot
                    // fall on the next one.
                    cancel_current_ = false;
                }
            }
            busy_ = false;
        }
    } catch (...) {
        CustomRegistraComun(DString(HEADER_ERROR) +
                            "TThreadFileDownload::Run() . exception: the queue stops");
    }
    busy_ = false;
    // After an exception, stopped_ makes EnsureStarted return false from then on, and queued
    // requests are no longer served.
    stopped_ = true;
    started_ = false;
}

void TThreadFileDownload::Process(TDownloadDataThread& req) {
    bool to_file = !req.local_file.IsEmpty();
    // With ignoreIfFileExists and an existing local_file, the request ends with no transfer,
    // callback or event.
    if (to_file && HasOption(req.options, "ignoreIfFileExists") &&
        TFitxUtils::Verifica_Existencia_Archivo(req.local_file)) {
        DString t;
        t << "TThreadFileDownload::Process() . ignoreIfFileExists . file=" << req.local_file;
        CustomRegistraComun(t);
        return;
    }
    TStringErr_i err;
    bool ok = TFileDownloader::Download(req, err, &monitor_);
    // When the downloader left no message, one is made. For example, the response "ERROR=timeout"
    // gives "timeout"; otherwise the message reports a cancel or a plain failure.
    if (!ok && err.IsEmpty()) {
        if (req.response.StartsWith("ERROR="))
            err = req.response.SubString(6);
        else if (MonHayStop(&monitor_))
            err = "Operation canceled";
        else
            err = "Download failed";
    }
    TFuncDownloadFileEnd callback;
    void* context;
    {
        TCriticalSectionITVEntra g(lock_);
        // A cancelled or stopped request gets neither a callback nor its event.
        if (cancel_current_.load() || stop_.load()) return;
        callback = req.callback; // Cancel(context) may have taken it away
        context = req.context;
    }
    // Called outside lock_ so the callback may queue or cancel; without a callback, result is
    // stored and the event, if any, is fired.
    if (callback) {
        callback(context, req, err, ok);
    } else {
        req.result = ok;
        if (req.event) req.event->DoFunc(&req, err);
    }
}

void TThreadFileDownload::Cancel() {
    {
        // Only a request in progress is cancelled: a cancel made while idle must not fall on the
        // next request.
        TCriticalSectionITVEntra g(lock_);
        bool current = false;
        for (int i = 0; i < queue_.Numero(); i++)
            if (queue_.Ptr(i) && queue_.Ptr(i)->in_progress) current = true;
        if (current) {
            cancel_current_ = true;
            monitor_.Cancelar();
        }
    }
    if (!started_.load() || !Started()) return;
    wake_.SetEvent();
    // A cancel made from a callback runs on the worker itself and must not wait for that worker to
    // go idle.
    if (TThreadITV::GetCurrentThreadId() == worker_tid_.load()) return; // from a callback
    // Polls every 100 ms, up to 100 times, until the worker is idle (or has ended, when stopping),
    // then waits one more second.
    for (int i = 0; i < 100; i++) {
        if (stop_.load() ? stopped_.load() : !busy_.load()) break;
        Sleep(100);
    }
    Sleep(1000);
}

void TThreadFileDownload::Cancel(void* context) {
    TCriticalSectionITVEntra g(lock_);
    // Goes backwards so a removal leaves the indices still to visit unchanged; an entry in
    // progress loses only its callback, so Process falls back to its event.
    for (int i = queue_.Numero() - 1; i >= 0; i--) {
        TDownloadDataThread* req = queue_.Ptr(i);
        if (!req || req->context != context) continue;
        req->callback = nullptr;
        if (!req->in_progress) queue_.Elimina(i);
    }
}

void TThreadFileDownload::GetStringState(DString& text) {
    if (!started_.load()) text << " NoIniciado ";
    if (stop_.load()) text << " Acabar ";
    if (stopped_.load()) text << " Acabado ";
    if (busy_.load()) text << " Descargando ";
}

int TThreadFileDownload::Pending() {
    TCriticalSectionITVEntra g(lock_);
    // Includes the request in progress, which stays in queue_ until Process returns.
    return queue_.Numero();
}
