// TParamsFuncEvent: what a stored callback's function receives when the event runs. The same
// record the stored-callback class (TFuncEvent) hands to its functions; kept in a header of its
// own so that the background-work runners use it without needing that class.
#pragma once

class TFuncEvent;
class TStringErr;

struct TParamsFuncEvent {
    void* context = nullptr;     // the event's context
    void* data = nullptr;        // the invocation's data pointer
    TStringErr* err = nullptr;   // the invocation's error object (never null during a call)
    TFuncEvent* event = nullptr; // the event itself (null for the runners' end hook)
};
