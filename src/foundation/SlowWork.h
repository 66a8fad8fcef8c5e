// Work taken off the window thread: the shape of every job (a work function), the two worker
// tasks that run one, and the two blocking runners that start a task and wait for it.
//
// Publishing: a task writes its result and error, then sets done, then its monitor's fin_ (when it
// has one); every one of these stores is a release and their readers acquire, so whoever sees
// fin_ or Done() reads the final result and error. Before that, only the worker touches them.
// Ownership: a task never owns its monitor; run data own their task and their monitor and delete
// the task (which joins its thread) before anything the task uses.
#pragma once

#include "foundation/DString.h"
#include "foundation/Monitor.h"
#include "foundation/ParamsFuncEvent.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"

#include <atomic>
#include <functional>
#include <memory>

// A job: data pointer, the job's error object (message empty on success) and a monitor (may be
// null); true on success.
using TFuncProcesoLento = bool (*)(void* data, TStringErr& err, TMonitorProc* monitor);

// The busy cursor shown while a blocking runner waits on the window thread. The application sets
// it once at start-up (null: none); called on the window thread only.
void SetBusyCursorHook(std::function<void(bool busy)> hook);
void BusyCursor(bool busy);

// Copies message, detail, extra text and type.
void CopiaError(TStringErr& to, const TStringErr& from);

// Common part of the two tasks. Deleting a task waits for its thread.
class TTareaBase : public TThreadITV {
public:
    TTareaBase(const char* name, TFuncProcesoLento func, void* data, TMonitorProc* monitor);
    ~TTareaBase() override;

    // Starts the thread. When it cannot start, the task ends at once as failed: false result, a
    // message naming the thread, fin_ and done set; returns false.
    bool Arranca();

    // Valid once Done() (or the monitor's fin_) has been seen.
    bool Done() const { return done_.load(std::memory_order_acquire); }
    bool Result() const { return result_; }
    const TStringErr& Error() const { return error_; }
    TMonitorProc* Monitor() const { return monitor_; }

protected:
    void Run() override;
    // The text of an exception that escaped the work function (empty: one without text).
    virtual void OnException(const DString& text, bool has_text) = 0;
    // After a normal end (done already set).
    virtual void OnEnd() {}

private:
    void Publica(bool result);

    TFuncProcesoLento func_;
    void* data_;
    TMonitorProc* monitor_;
    TStringErr_i error_;
    bool result_ = false;
    std::atomic<bool> done_{false};

    friend class TTareaInstalacion;
    friend class TTareaProcesosLentos;
};

// Runs the installation and the support upload. An exception appends
// " - Exception TIDL::Execute " + its text (or " - Undefined error in TIDL::Execute") and
// " - step:" + the monitor's position to the error message.
class TTareaInstalacion : public TTareaBase {
public:
    TTareaInstalacion(TFuncProcesoLento func, void* data, TMonitorProc* monitor)
        : TTareaBase("TTareaInstalacion", func, data, monitor) {}
    ~TTareaInstalacion() override { Join(); }

protected:
    void OnException(const DString& text, bool has_text) override;
};

// Runs the jobs of TProcesosLentos. An exception sets the message to "Exception TTPL::Execute " +
// its text (or "Undefined error in TTPL::Execute"). After a normal end the end hook runs on the
// worker with {end_context, no data, the task's error, no event}.
class TTareaProcesosLentos : public TTareaBase {
public:
    TTareaProcesosLentos(TFuncProcesoLento func, void* data, TMonitorProc* monitor)
        : TTareaBase("TTareaProcesosLentos", func, data, monitor) {}
    ~TTareaProcesosLentos() override { Join(); }

    void (*end_func)(TParamsFuncEvent& params) = nullptr;
    void* end_context = nullptr;

protected:
    void OnException(const DString& text, bool has_text) override;
    void OnEnd() override;
};

// Run data of TProcesosLentosD and of the installation: the task and a monitor, a child of
// weight 1000 of the runner's monitor when there is one, else a root monitor. The destructor
// deletes the task (joining it) before the monitor.
class TDatosProcLentosD {
public:
    explicit TDatosProcLentosD(TMonitorProc* parent = nullptr);
    virtual ~TDatosProcLentosD();
    TDatosProcLentosD(const TDatosProcLentosD&) = delete;
    TDatosProcLentosD& operator=(const TDatosProcLentosD&) = delete;

    std::unique_ptr<TTareaBase> tarea;
    std::unique_ptr<TMonitorProc> monitor;
};

// The same with the end signal the task's end hook sets.
class TDatosProcLentos : public TDatosProcLentosD {
public:
    using TDatosProcLentosD::TDatosProcLentosD;
    TEventITV fin;
};

// The end hook of TProcesosLentos: sets the end signal of the TDatosProcLentos in context.
void func_end_procesos_lentos(TParamsFuncEvent& params);

// Blocking runner: on the window thread (threaded flag set) runs the job on a worker while this
// thread waits, else runs it here. The error ends in `error`; a job that stopped on a cancel
// request without a message reports "Operacion Cancelada".
class TProcesosLentos {
public:
    TProcesosLentos(TFuncProcesoLento func, void* data, const CDString& title = CDString(),
                    const CDString& caption = CDString(), bool threaded = true,
                    TMonitorProc* monitor = nullptr, int first_wait_ms = -1);
    bool Ejecuta();

    TFuncProcesoLento func;
    void* data;
    DString title, caption; // name the job; not shown
    bool threaded;
    TMonitorProc* monitor; // the caller's (not owned; may be null)
    int first_wait_ms;
    TStringErr_i error;
};

// Blocking runner that always uses a worker thread (the support upload).
class TProcesosLentosD {
public:
    TProcesosLentosD(TFuncProcesoLento func, void* data, const CDString& title = CDString(),
                     const CDString& caption = CDString(), bool threaded = true,
                     TMonitorProc* monitor = nullptr);
    bool Ejecuta();

    TFuncProcesoLento func;
    void* data;
    DString title, caption;
    bool threaded; // kept; the worker is used whatever it says
    TMonitorProc* monitor;
    TStringErr_i error;
};

// Runs func on a worker with TProcesosLentosD and copies its error into err.
bool Ejecuta_Proceso_LentoD(TFuncProcesoLento func, void* data, TStringErr& err, const CDString& title,
                            const CDString& caption, bool threaded = true);
