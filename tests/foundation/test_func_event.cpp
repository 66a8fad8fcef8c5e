// TFuncEvent: immediate and posted invocations, member and plain functions, auto-delete.
#include "foundation/FuncEvent.h"

#include <gtest/gtest.h>

namespace {

// Target derives from TBasePostExecute so it can receive posted calls. OnEvent counts each call
// and keeps the data pointer, and checks that the event hands the target back as context and
// always supplies an error string.
struct Target : TBasePostExecute {
    int calls = 0;
    void* last_data = nullptr;
    void OnEvent(TParamsFuncEvent& p) {
        ++calls;
        last_data = p.data;
        EXPECT_EQ(p.context, this);
        EXPECT_NE(p.err, nullptr);
    }
};

int g_plain_calls = 0;
void Plain(TParamsFuncEvent& p) {
    ++g_plain_calls;
    *p.err = "seen";
}

// Calling a bound event runs the member at once. A default-constructed event neither runs nor
// posts anything, so the pending count stays 0.
TEST(FuncEvent, MemberWinsPlainRunsAndEmptyDoesNothing) {
    Target t;
    TFuncEvent member(&t, &Target::OnEvent);
    int data = 0;
    member(&data);
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.last_data, &data);

    g_plain_calls = 0;
    TFuncEvent plain(&Plain, nullptr);
    TStringErr_i err;
    plain.DoFunc(nullptr, err);
    EXPECT_EQ(g_plain_calls, 1);
    EXPECT_STREQ(err.c_str(), "seen");

    TFuncEvent copy(member);
    copy(nullptr);
    EXPECT_EQ(t.calls, 2);
    TFuncEvent none;
    none(nullptr);
    none.DoPostExecute(nullptr);
    EXPECT_EQ(TBasePostExecute::PendingCalls(), 0);
}

TEST(FuncEvent, PostedRunsOnTheBeatAndCopiesDeleteThemselves) {
    Target t;
    TFuncEvent member(&t, &Target::OnEvent);
    // A posted call waits for BeatTimer. Posted stays true until the beat runs it, then turns
    // false.
    member.DoPostExecute(nullptr, false, -5);
    EXPECT_TRUE(member.Posted());
    EXPECT_EQ(t.calls, 0);
    TBasePostExecute::BeatTimer();
    EXPECT_EQ(t.calls, 1);
    EXPECT_FALSE(member.Posted());

    // Passing true posts a copy that deletes itself after the beat. Here &t is passed as the data.
    member.DoPostExecute(&t, true); // an auto-deleting copy (leak checkers watch it)
    TBasePostExecute::BeatTimer();
    EXPECT_EQ(t.calls, 2);
    EXPECT_EQ(t.last_data, &t);

    // An event destroyed before the beat takes its posted call with it.
    {
        TFuncEvent gone(&t, &Target::OnEvent);
        gone.DoPostExecute(nullptr);
    }
    TBasePostExecute::BeatTimer();
    EXPECT_EQ(t.calls, 2);
}

} // namespace
