/*
 * Implements the progress monitors. Every access to texts, links and hooks takes the one recursive
 * mutex shared by a whole tree of monitors. Counters and flags use relaxed atomics. A stop request
 * travels down through Cancelar and is seen going up through HayStop. Progress flows up as a
 * child's weighted percentage, and a finished child adds its whole weight to its parent. The
 * caption stack and the detail text build the lines the window shows.
 */
#include "foundation/Monitor.h"
#include "foundation/Threads.h"

#include <algorithm>

using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------------------------
// DStringMPcs

DStringMPcs& DStringMPcs::operator=(const char* s) {
    // The owner's tree lock guards the text, the same lock the owner holds while composing lines
    // in Texto_Proceso.
    Guard g(owner_->Lock());
    texto_ = s;
    return *this;
}

DStringMPcs& DStringMPcs::operator=(const CDString& s) {
    Guard g(owner_->Lock());
    texto_ = s;
    return *this;
}

DStringMPcs& DStringMPcs::operator+=(const char* s) {
    Guard g(owner_->Lock());
    texto_ += s;
    return *this;
}

DStringMPcs& DStringMPcs::operator+=(int v) {
    Guard g(owner_->Lock());
    texto_ << v;
    return *this;
}

void DStringMPcs::Vacia() {
    Guard g(owner_->Lock());
    texto_.Vacia();
}

char DStringMPcs::operator[](int n) const {
    Guard g(owner_->Lock());
    return texto_[n];
}

DString DStringMPcs::Get() const {
    Guard g(owner_->Lock());
    return texto_;
}

bool DStringMPcs::IsEmpty() const {
    Guard g(owner_->Lock());
    return texto_.IsEmpty();
}

int DStringMPcs::Length() const {
    Guard g(owner_->Lock());
    return texto_.Length();
}

// ---------------------------------------------------------------------------------------------
// TMonitorProc

TMonitorProc::TMonitorProc() : arbol_(std::make_shared<std::recursive_mutex>()) {}

TMonitorProc::~TMonitorProc() {
    Guard g(Lock());
    delete textos_;
    textos_ = nullptr;
    if (parent_) {
        // The child's whole weight is counted as done however far it got. For example, a child of
        // weight 20 stopped at 50% still moves the parent on by 20.
        parent_->npasos.fetch_add(peso_, std::memory_order_relaxed);
        if (parent_->child_ == this) parent_->child_ = nullptr;
        // Pass a stop request up, never take one back.
        if (stop.load(std::memory_order_relaxed)) parent_->stop.store(true, std::memory_order_relaxed);
        parent_ = nullptr;
    }
    // A child that outlives this monitor (a misuse) is left as a root instead of pointing here.
    if (child_) {
        child_->parent_ = nullptr;
        child_ = nullptr;
    }
    // Clearing the mark makes VersionFuncCancel false from here on.
    validez_ = 0;
}

void TMonitorProc::Start(int64_t total_steps) {
    total.store(total_steps, std::memory_order_relaxed);
    npasos.store(0, std::memory_order_relaxed);
    stop.store(false, std::memory_order_relaxed);
}

bool TMonitorProc::Incre(int64_t steps, bool keep_total) {
    // fetch_add returns the old position, so adding steps gives the new one. For example, position
    // 4 plus 3 gives 7, and a total of 5 is then raised to 7.
    int64_t pos = npasos.fetch_add(steps, std::memory_order_relaxed) + steps;
    if (!keep_total && total.load(std::memory_order_relaxed) < pos)
        total.store(pos, std::memory_order_relaxed);
    return !HayStop();
}

bool TMonitorProc::iSetnpasos(int64_t position) {
    npasos.store(position, std::memory_order_relaxed);
    return !HayStop();
}

bool TMonitorProc::HayStop() const {
    Guard g(Lock());
    return HayStopLocked();
}

bool TMonitorProc::HayStopLocked() const {
    // Walks up to the root, so a cancel made on any ancestor also stops this monitor.
    for (const TMonitorProc* m = this; m; m = m->parent_)
        if (m->stop.load(std::memory_order_relaxed)) return true;
    return false;
}

void TMonitorProc::Cancelar() {
    Guard g(Lock());
    // Walks down the single chain of children: each monitor tracks at most one attached child.
    for (TMonitorProc* m = this; m; m = m->child_) {
        m->stop.store(true, std::memory_order_relaxed);
        if (m->func_cancel_) m->func_cancel_(m->context_cancel_);
    }
}

void TMonitorProc::SetFuncCancel(FuncCancel func, void* context) {
    Guard g(Lock());
    func_cancel_ = func;
    context_cancel_ = context;
}

TMonitorProc* TMonitorProc::GetParent() const {
    Guard g(Lock());
    return parent_;
}

TMonitorProc* TMonitorProc::GetChild() const {
    Guard g(Lock());
    return child_;
}

float TMonitorProc::Porcentaje() const {
    Guard g(Lock());
    return PorcentajeLocked();
}

float TMonitorProc::PorcentajeLocked() const {
    int64_t tot = total.load(std::memory_order_relaxed);
    // A total below 1 gives 0 instead of dividing by it.
    if (tot < 1) return 0.0f;
    float share = 0.0f;
    if (child_)
        share = static_cast<float>(child_->peso_) * std::max(0.0f, child_->PorcentajeLocked()) / 100.0f;
    float f = (static_cast<float>(npasos.load(std::memory_order_relaxed)) + share) / static_cast<float>(tot);
    f = std::min(1.0f, std::max(0.0f, f));
    return f * 100.0f;
}

void TMonitorProc::ComponeLocked(VectorS<DString>& lines, DString& title, bool& has_title,
                                 bool include_child) const {
    if (textos_) {
        for (int i = 0; i < textos_->Numero(); i++) {
            const DString* e = textos_->Ptr(i);
            if (!e) continue;
            DString t = *e;
            // An entry starting with '@' becomes the title without the '@'. It is still listed as
            // a line when anything remains.
            if (t[0] == '@') {
                t.SkipFirsts(1);
                title = t;
                has_title = true;
            }
            if (!t.IsEmpty()) lines.Anyade(t);
        }
    }
    // The detail text is always added, even when empty. Lines is therefore never empty, so
    // lines[0] and lines[n - 1] below are always valid.
    lines.Anyade(texto.texto_);
    if (include_child && child_) {
        // Mode 1 joins all of the child's lines, including its own child's, into one entry.
        DString c = child_->Texto_Proceso(true, 1);
        if (!c.IsEmpty()) lines.Anyade(c);
    }
}

DString TMonitorProc::Texto_Proceso(bool include_child, int mode) const {
    VectorS<DString> lines(10, 10, true);
    DString title;
    bool has_title = false;
    {
        // The lock is held only while collecting the lines; choosing and joining them work on the
        // local copy.
        Guard g(Lock());
        ComponeLocked(lines, title, has_title, include_child);
    }
    int n = lines.Numero();
    switch (mode) {
    case 0:
        return lines[0];
    case 2:
        // With a child text present, the last line is the child's, not this monitor's detail.
        return lines[n - 1];
    case 3:
        return has_title ? title : lines[n - 1];
    default: {
        DString out;
        for (int i = 0; i < n; i++) {
            if (i > 0) out += "\n";
            out += lines[i];
        }
        return out;
    }
    }
}

void TMonitorProc::PushTextos() {
    Guard g(Lock());
    // The stack is created on the first push.
    if (!textos_) textos_ = new VectorS<DString>(10, 10, true);
    textos_->Anyade(texto.texto_);
    texto.texto_.Vacia();
}

void TMonitorProc::PopTextos() {
    Guard g(Lock());
    if (!textos_ || textos_->Numero() == 0) return;
    int last = textos_->Numero() - 1;
    texto.texto_ = (*textos_)[last];
    textos_->Elimina(last);
    // The stack is freed once empty, keeping null as the sign of an empty stack.
    if (textos_->Numero() == 0) {
        delete textos_;
        textos_ = nullptr;
    }
}

int TMonitorProc::NumTextos() const {
    Guard g(Lock());
    return textos_ ? textos_->Numero() : 0;
}

// ---------------------------------------------------------------------------------------------
// TMonitorProcHijo

TMonitorProcHijo::TMonitorProcHijo(TMonitorProc* parent, int64_t peso) {
    peso_ = peso;
    if (!parent) return;
    // The child gives up the mutex its base constructor made and shares the parent's. The parent's
    // lock must then be taken to link the two.
    arbol_ = parent->arbol_; // one lock for the whole tree
    Guard g(Lock());
    parent_ = parent;
    stop.store(parent->stop.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Any child attached earlier to this parent is no longer tracked by it.
    parent->child_ = this;
}

void TMonitorProcHijo::Actu() {
    TMonitorProc* p = GetParent();
    if (p) p->Actu();
}

// ---------------------------------------------------------------------------------------------
// TPushMonitorText

TPushMonitorText::TPushMonitorText(TMonitorProc* monitor, const char* caption, const char* detail)
    : monitor_(monitor) {
    if (!monitor_) return;
    DString t = caption;
    DString d = detail;
    // A space separates the two only when both are present. For example, "Copying" and "a.txt"
    // give "Copying a.txt".
    if (!t.IsEmpty() && !d.IsEmpty()) t += " ";
    t += d;
    if (!t.IsEmpty()) {
        // With a caption there are two pushes. The first saves the outer detail. The caption then
        // becomes the detail, and the second push saves it and empties the detail for the inner
        // work.
        pushes_ = 2;
        monitor_->PushTextos();
        monitor_->texto = t;
    }
    monitor_->PushTextos();
}

TPushMonitorText::~TPushMonitorText() {
    if (!monitor_) return;
    monitor_->PopTextos();
    // Pops as many entries as the constructor pushed, restoring the outer detail last.
    if (pushes_ == 2) monitor_->PopTextos();
}

// ---------------------------------------------------------------------------------------------
// Size texts

namespace {
void AppendSmartSize(DString& out, int64_t v) {
    if (v < 0) v = 0;
    const int64_t kb = 1024, mb = kb << 10, gb = mb << 10, tb = gb << 10;
    double unit;
    const char* name;
    // A unit is used only above exactly one of it. Exactly 1048576 therefore prints as "1024.00
    // Kb", and sizes below 1 Kb still print in Kb, with 512 giving "0.50 Kb".
    if (v >= tb + 1) {
        unit = static_cast<double>(tb);
        name = " Tb";
    } else if (v >= gb + 1) {
        unit = static_cast<double>(gb);
        name = " Gb";
    } else if (v < mb + 1) {
        unit = static_cast<double>(kb);
        name = " Kb";
    } else {
        unit = static_cast<double>(mb);
        name = " Mb";
    }
    DString part;
    part.Dsprintf("%.2f%s", static_cast<double>(v) / unit, name);
    out += part;
}
} // namespace

DString Text_Proceso_Smart_Size(int64_t position, int64_t total) {
    DString out;
    AppendSmartSize(out, position);
    out += "/";
    AppendSmartSize(out, total);
    return out;
}

void Text_Proceso_Smart_Size(const TMonitorProc* monitor, DString& out) {
    if (!monitor) {
        out = "";
        return;
    }
    out = Text_Proceso_Smart_Size(monitor->npasos.load(std::memory_order_relaxed),
                                  monitor->total.load(std::memory_order_relaxed));
}

bool SleepOrStop(int ms, const TMonitorProc* m, int slice_ms) {
    if (!m) {
        if (ms > 0) Sleep(ms);
        return true;
    }
    // A slice below 1 ms is raised to 1, so the loop always advances.
    if (slice_ms < 1) slice_ms = 1;
    while (ms > 0) {
        if (m->HayStop()) return false;
        // The last slice takes the remainder. For example, 250 ms in slices of 100 waits 100, 100
        // and then 50.
        int slice = ms < slice_ms ? ms : slice_ms;
        Sleep(slice);
        ms -= slice;
    }
    // Checks once more after the last slice, so a stop during it is reported.
    return !m->HayStop();
}

namespace {
std::atomic<bool> g_run_stop{false};
// A signal handler may only touch a lock-free atomic, so the build fails where this flag would
// need a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the run stop is asked from signal handlers");
} // namespace

void RequestRunStop() {
    g_run_stop.store(true);
}

bool RunStopRequested() {
    return g_run_stop.load();
}

void ResetRunStop() {
    g_run_stop.store(false);
}
