// TFuncEvent: a stored callback that signals the end of a job (a worker's end, a queued transfer's
// completion, a list's end of scan). It calls a member function of a TBasePostExecute object or a
// plain function, at once on the calling thread or posted to the main thread.
//
// Ownership: the context and the two user pointers are not owned. An event with the auto-delete
// flag deletes itself after it has run (it must then have been made with new).
#pragma once

#include "foundation/ParamsFuncEvent.h"
#include "foundation/PostExecute.h"
#include "foundation/StringErr.h"

#include <atomic>
#include <type_traits>

class TFuncEvent : public TBasePostExecute {
public:
    using TFuncPlain = void (*)(TParamsFuncEvent& params);
    using TFuncMember = void (TBasePostExecute::*)(TParamsFuncEvent& params);

    explicit TFuncEvent(TFuncPlain func = nullptr, void* context = nullptr, void* user1 = nullptr,
                        void* user2 = nullptr);
    // A member function of object (called on it; object is also the context).
    template <class T>
    TFuncEvent(T* object, void (T::*func)(TParamsFuncEvent&), void* user1 = nullptr, void* user2 = nullptr)
        : TFuncEvent(nullptr, object, user1, user2) {
        static_assert(std::is_base_of<TBasePostExecute, T>::value, "member events call a TBasePostExecute");
        member_ = static_cast<TFuncMember>(func);
        objeto_ = object;
    }
    // Copies functions, context, pointers and flags (never the pending posted calls).
    TFuncEvent(const TFuncEvent& o);
    TFuncEvent& operator=(const TFuncEvent& o);
    ~TFuncEvent() override = default;

    // Runs the function at once on this thread with a fresh error object / the caller's one. The
    // member function wins over the plain one; without either nothing happens. With auto-delete
    // the event deletes itself afterwards. The event is not touched after its function has run,
    // so a function may signal whoever destroys the event.
    void operator()(void* data = nullptr);
    void DoFunc(void* data, TStringErr& err);
    // Posts the invocation to the main thread. Without copy: this event, after delay_ms (< 0
    // counts as 0), posted flag set until it runs. With copy: an auto-deleting copy, at once.
    void DoPostExecute(void* data = nullptr, bool copy = false, int delay_ms = 0);

    bool HasFunc() const { return member_ != nullptr || plain_ != nullptr; }
    bool Posted() const { return posted_; }

    void* context = nullptr;
    void* user1 = nullptr;
    void* user2 = nullptr;
    bool auto_delete = false;

private:
    void peDoFunc(void* data);

    TFuncPlain plain_ = nullptr;
    TFuncMember member_ = nullptr;
    TBasePostExecute* objeto_ = nullptr;
    std::atomic<bool> posted_{false};
};
