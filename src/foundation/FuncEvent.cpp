/*
 * Runs a stored callback, either a member function on a TBasePostExecute object or a plain
 * function, with a TParamsFuncEvent built from the event's context, the data and an error object.
 * DoFunc is the one place that calls it. operator() calls it at once, and peDoFunc calls it when a
 * posted call arrives. DoPostExecute posts either this event or an auto-deleting heap copy, so the
 * copy can run after the original is gone.
 */
#include "foundation/FuncEvent.h"

TFuncEvent::TFuncEvent(TFuncPlain func, void* context_, void* user1_, void* user2_)
    : context(context_), user1(user1_), user2(user2_), plain_(func) {}

TFuncEvent::TFuncEvent(const TFuncEvent& o)
    : TBasePostExecute(o), context(o.context), user1(o.user1), user2(o.user2), auto_delete(o.auto_delete),
      plain_(o.plain_), member_(o.member_), objeto_(o.objeto_), posted_(o.posted_.load()) {}

TFuncEvent& TFuncEvent::operator=(const TFuncEvent& o) {
    if (this == &o) return *this;
    context = o.context;
    user1 = o.user1;
    user2 = o.user2;
    auto_delete = o.auto_delete;
    plain_ = o.plain_;
    member_ = o.member_;
    objeto_ = o.objeto_;
    posted_ = o.posted_.load();
    return *this;
}

void TFuncEvent::operator()(void* data) {
    TStringErr_i err;
    DoFunc(data, err);
}

void TFuncEvent::DoFunc(void* data, TStringErr& err) {
    TParamsFuncEvent params;
    params.context = context;
    params.data = data;
    params.err = &err;
    params.event = this;
    // Nothing of this event is touched after the call: a function that signals the event's owner
    // lets the owner destroy it at once.
    bool self_delete = auto_delete;
    // The member function is used only when both the pointer to member and the object are set;
    // otherwise the plain function, if any.
    if (member_ && objeto_)
        (objeto_->*member_)(params);
    else if (plain_)
        plain_(params);
    if (self_delete) delete this;
}

void TFuncEvent::DoPostExecute(void* data, bool copy, int delay_ms) {
    if (!HasFunc()) return;
    if (!copy) {
        posted_ = true;
        PostExecuteF(&TFuncEvent::peDoFunc, data, delay_ms < 0 ? 0 : delay_ms);
        return;
    }
    // The copy frees itself after its posted run. It is always posted without delay, whatever
    // delay_ms says.
    TFuncEvent* twin = new TFuncEvent(*this);
    twin->auto_delete = true;
    twin->PostExecuteF(&TFuncEvent::peDoFunc, data, 0);
}

void TFuncEvent::peDoFunc(void* data) {
    // The flag is cleared before the call, so the function may post this event again and leave
    // Posted() true.
    posted_ = false;
    TStringErr_i err;
    DoFunc(data, err);
}
