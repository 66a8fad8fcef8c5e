/*
 * Runs a job function either on the calling thread or on a worker task, blocks until the job ends,
 * and then hands back its result and error. A runner builds run data that hold a task and a
 * monitor, starts the task with Arranca, and waits by polling the task's done flag every 100 ms.
 * TProcesosLentos also waits first on an end signal, which the task's end hook sets after a normal
 * finish. The task's Run calls the job, turns any escaped exception into error text, and publishes
 * the result and done before the end hook runs. Recoge then copies the task's error out and
 * applies the cancel rule.
 */
#include "foundation/SlowWork.h"

#include "foundation/Registra.h"

#include <exception>
#include <mutex>

namespace {

// This mutex guards only the copy and the assignment of the hook; the hook itself runs outside it.
std::mutex g_cursor_mutex;
std::function<void(bool)> g_cursor_hook;

const char* const kCancelada = "Operacion Cancelada";

// The runners' common end: result and error of a finished task, with the cancel rule.
bool Recoge(const TTareaBase& tarea, const TMonitorProc* monitor, TStringErr& error) {
    CopiaError(error, tarea.Error());
    bool result = tarea.Result();
    // Example: a job that returns false with an empty message while its monitor reports a stop
    // gets the message Operacion Cancelada; a job that wrote its own message keeps it.
    if (!result && error.IsEmpty() && MonHayStop(monitor)) error = kCancelada;
    return result;
}

} // namespace

void SetBusyCursorHook(std::function<void(bool busy)> hook) {
    std::lock_guard<std::mutex> lk(g_cursor_mutex);
    g_cursor_hook = std::move(hook);
}

void BusyCursor(bool busy) {
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> lk(g_cursor_mutex);
        // The hook is copied under the lock and called after the lock is released, so a hook that
        // calls SetBusyCursorHook does not block on this non-recursive mutex.
        hook = g_cursor_hook;
    }
    if (hook) hook(busy);
}

void CopiaError(TStringErr& to, const TStringErr& from) {
    // Assigning through the CDString base copies only the message; detail, extra text and type are
    // then copied one by one.
    to = static_cast<const CDString&>(from);
    to.SetDetail(from.Detail().c_str());
    to.Extra() = from.Extra();
    to.SetType(from.GetType());
}

// ---------------------------------------------------------------------------------------------
// Tasks

TTareaBase::TTareaBase(const char* name, TFuncProcesoLento func, void* data, TMonitorProc* monitor)
    : TThreadITV(name), func_(func), data_(data), monitor_(monitor) {}

TTareaBase::~TTareaBase() {
    // Joining here waits for Run, which uses func_, data_ and error_, before those members are
    // destroyed.
    Join();
}

bool TTareaBase::Arranca() {
    if (Start()) return true;
    DString t;
    t << "The worker thread " << GetName() << " could not be started (error " << StartError() << ")";
    CustomRegistraComun(DString(HEADER_ERROR) + t);
    // The error is set before Publica, so anyone who sees done or fin_ reads this message; since
    // no thread exists, the runners' later Join returns at once.
    error_ = t;
    Publica(false);
    return false;
}

void TTareaBase::Publica(bool result) {
    result_ = result;
    // done first: whoever sees fin_ also sees done and the final result and error.
    done_.store(true, std::memory_order_release);
    if (monitor_) monitor_->fin_.store(true, std::memory_order_release);
}

void TTareaBase::Run() {
    bool ok = false;
    try {
        // A task without a function ends as failed, with an empty error.
        ok = func_ ? func_(data_, error_, monitor_) : false;
    } catch (const DString& e) {
        // Each handler records the text and then publishes a failure; OnEnd is skipped, so an end
        // signal of TProcesosLentos is not set on this path.
        OnException(e, true);
        Publica(false);
        return;
    } catch (const char* e) {
        OnException(DString(e ? e : ""), true);
        Publica(false);
        return;
    } catch (const std::exception& e) {
        OnException(DString(e.what()), true);
        Publica(false);
        return;
    } catch (...) {
        OnException(DString(), false);
        Publica(false);
        return;
    }
    // The result is published before OnEnd, so Done() is already true by the time the end hook
    // signals.
    Publica(ok);
    OnEnd();
}

void TTareaInstalacion::OnException(const DString& text, bool has_text) {
    DString t;
    if (has_text)
        t << " - Exception TIDL::Execute " << text;
    else
        t << " - Undefined error in TIDL::Execute";
    // The monitor's step counter shows where the job stopped; without a monitor the step reads 0.
    int64_t step = monitor_ ? monitor_->npasos.load() : 0;
    t << " - step:" << step;
    // The text is appended, so any message the job wrote before throwing stays in front.
    error_ << t;
    CustomRegistraComun(DString(HEADER_ERROR) + "TTareaInstalacion" + t);
}

void TTareaProcesosLentos::OnException(const DString& text, bool has_text) {
    // Unlike the installation task, this replaces any message the job had written.
    if (has_text)
        error_ = DString("Exception TTPL::Execute ") + text;
    else
        error_ = "Undefined error in TTPL::Execute";
    CustomRegistraComun(DString(HEADER_ERROR) + error_);
}

void TTareaProcesosLentos::OnEnd() {
    if (!end_func) return;
    TParamsFuncEvent p;
    p.context = end_context;
    p.err = &error_;
    end_func(p);
}

// ---------------------------------------------------------------------------------------------
// Run data

TDatosProcLentosD::TDatosProcLentosD(TMonitorProc* parent)
    : monitor(parent ? new TMonitorProcHijo(parent, 1000) : new TMonitorProc) {}

TDatosProcLentosD::~TDatosProcLentosD() {
    tarea.reset(); // joins: nothing the worker uses goes first
    monitor.reset();
}

void func_end_procesos_lentos(TParamsFuncEvent& params) {
    // A null context makes the hook do nothing.
    if (params.context) static_cast<TDatosProcLentos*>(params.context)->fin.SetEvent();
}

// ---------------------------------------------------------------------------------------------
// Blocking runners

TProcesosLentos::TProcesosLentos(TFuncProcesoLento func_, void* data_, const CDString& title_,
                                 const CDString& caption_, bool threaded_, TMonitorProc* monitor_,
                                 int first_wait_ms_)
    : func(func_), data(data_), title(title_), caption(caption_), threaded(threaded_), monitor(monitor_),
      first_wait_ms(first_wait_ms_) {}

bool TProcesosLentos::Ejecuta() {
    // Off the window thread, or with threading off, the job runs inline; a temporary root monitor
    // stands in when the caller gave none, so the job always receives a non-null monitor.
    if (!threaded || !TThreadITV::InMainThreadNow()) {
        if (monitor) return func(data, error, monitor);
        TMonitorProc temporal;
        return func(data, error, &temporal);
    }
    // With a caller's monitor, the run data's monitor is a child of it; otherwise it is a root
    // monitor of their own.
    TDatosProcLentos datos(monitor);
    auto* tarea = new TTareaProcesosLentos(func, data, datos.monitor.get());
    tarea->end_func = func_end_procesos_lentos;
    tarea->end_context = &datos;
    datos.tarea.reset(tarea);
    if (tarea->Arranca()) {
        BusyCursor(true);
        // The busy cursor shows only during this first wait, which lasts first_wait_ms when
        // positive and 100 ms otherwise, or less if the end hook signals sooner; polling then goes
        // on without the cursor.
        datos.fin.WaitForSingleObject(first_wait_ms > 0 ? static_cast<uint32_t>(first_wait_ms) : 100u);
        BusyCursor(false);
        // Done() is polled here because a job that threw never sets the end signal.
        while (!tarea->Done())
            Sleep(100);
    }
    tarea->Join(); // the end hook has returned before the run data go
    return Recoge(*tarea, datos.monitor.get(), error);
}

TProcesosLentosD::TProcesosLentosD(TFuncProcesoLento func_, void* data_, const CDString& title_,
                                   const CDString& caption_, bool threaded_, TMonitorProc* monitor_)
    : func(func_), data(data_), title(title_), caption(caption_), threaded(threaded_), monitor(monitor_) {}

bool TProcesosLentosD::Ejecuta() {
    // There is no cursor and no end signal here: the calling thread only polls Done() every 100
    // ms, whatever the threaded flag says.
    TDatosProcLentosD datos(monitor);
    auto* tarea = new TTareaInstalacion(func, data, datos.monitor.get());
    datos.tarea.reset(tarea);
    if (tarea->Arranca()) {
        while (!tarea->Done())
            Sleep(100);
    }
    tarea->Join();
    return Recoge(*tarea, datos.monitor.get(), error);
}

bool Ejecuta_Proceso_LentoD(TFuncProcesoLento func, void* data, TStringErr& err, const CDString& title,
                            const CDString& caption, bool threaded) {
    // Without a monitor, the run data create a root monitor for the worker.
    TProcesosLentosD p(func, data, title, caption, threaded);
    bool ok = p.Ejecuta();
    // The error is copied because the runner, and its error with it, is destroyed on return.
    CopiaError(err, p.error);
    return ok;
}
