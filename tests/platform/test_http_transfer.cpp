// The libcurl wrapper against the simulated file server.
#include "platform/HttpTransfer.h"

#include "support/World.h"

#include <gtest/gtest.h>

namespace {

// Collects what a transfer delivers.
struct Collector : THttpReceiver {
    // response keeps the argument of the latest OnResponse call and responses counts the calls;
    // refuse makes OnResponse return false, which Perform turns into Aborted with no body.
    THttpResponse response;
    std::string body;
    int responses = 0;
    int polls = 0;
    bool refuse = false;
    bool cancel_after_first_block = false;
    bool OnResponse(const THttpResponse& r) override {
        response = r;
        ++responses;
        return !refuse;
    }
    bool OnData(const char* data, size_t length) override {
        body.append(data, length);
        return true;
    }
    // Counts every poll; with cancel_after_first_block it answers true as soon as any body bytes
    // have arrived.
    bool IsCancelled() override {
        ++polls;
        return cancel_after_first_block && !body.empty();
    }
};

class HttpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.ok()) << world_.error();
        base_ = world_.Get("files_http.url");
    }
    // A member, not static, so each test gets its own world, and a Fault set by one test cannot
    // touch another.
    dltest::World world_;
    std::string base_;
};

TEST_F(HttpTransfer, AnswerFieldsAndBody) {
    THttpTransfer http;
    // The %20 in the path must come back decoded in suggestedName, and the query after '?' must
    // not become part of the name.
    http.SetUrl(base_ + "/gen/1/1000/some%20file.bin?nonce=1");
    Collector c;
    ASSERT_EQ(http.Perform(c), THttpTransfer::Ok) << http.ErrorText();
    EXPECT_EQ(c.responses, 1);
    EXPECT_EQ(c.response.status, 200);
    EXPECT_EQ(c.response.contentLength, 1000);
    EXPECT_EQ(c.response.contentType, "application/octet-stream");
    EXPECT_EQ(c.response.suggestedName, "some file.bin");
    EXPECT_EQ(c.response.etag.front(), '"') << c.response.etag;
    EXPECT_EQ(c.response.etag.back(), '"') << c.response.etag;
    EXPECT_EQ(c.response.lastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    // Compared with GeneratedBytes called with the two numbers from the path and offset 0.
    EXPECT_EQ(c.body, dltest::GeneratedBytes(1, 0, 1000));
    EXPECT_TRUE(http.ErrorText().empty());
}

TEST_F(HttpTransfer, RedirectBodiesAreNotPartOfTheAnswer) {
    // a.bin answers 301 pointing at b.bin; status, body, effectiveUrl, etag and name checked below
    // must all come from the final answer, not the redirect.
    ASSERT_TRUE(world_.Fault("/gen/2/500/a.bin",
                             R"({"kind":"redirect","status":301,"location":"{self}/gen/2/500/b.bin"})"));
    THttpTransfer http;
    http.SetUrl(base_ + "/gen/2/500/a.bin");
    Collector c;
    ASSERT_EQ(http.Perform(c), THttpTransfer::Ok) << http.ErrorText();
    EXPECT_EQ(c.response.status, 200);
    EXPECT_EQ(c.body, dltest::GeneratedBytes(2, 0, 500));
    EXPECT_EQ(c.response.effectiveUrl, base_ + "/gen/2/500/b.bin");
    EXPECT_NE(c.response.etag.find("-v0"), std::string::npos) << "the final answer's validator";
    EXPECT_EQ(c.response.suggestedName, "b.bin");
}

TEST_F(HttpTransfer, ResumeAsksForTheRestAndReportsARefusedRange) {
    THttpTransfer http;
    http.SetUrl(base_ + "/gen/3/1000/r.bin");
    // Resuming from 100 of 1000 bytes must give a 206 with range 100-999 and a body of the
    // remaining 900 bytes.
    http.SetResumeFrom(100);
    Collector c;
    ASSERT_EQ(http.Perform(c), THttpTransfer::Ok) << http.ErrorText();
    EXPECT_EQ(c.response.status, 206);
    EXPECT_EQ(c.response.contentRange, "bytes 100-999/1000");
    EXPECT_EQ(c.response.contentLength, 900);
    EXPECT_EQ(c.body, dltest::GeneratedBytes(3, 100, 900));

    // With ignore_range the server sends the whole file to a range request; Perform returns
    // RangeRefused and delivers no body at all.
    ASSERT_TRUE(world_.Fault("/gen/3/1000/r.bin", R"({"kind":"ignore_range"})"));
    Collector whole;
    EXPECT_EQ(http.Perform(whole), THttpTransfer::RangeRefused);
    EXPECT_TRUE(whole.body.empty());
}

TEST_F(HttpTransfer, ReceiverCanRefuseOrCancel) {
    THttpTransfer http;
    http.SetUrl(base_ + "/gen/4/300000/c.bin");
    Collector refusing;
    refusing.refuse = true;
    EXPECT_EQ(http.Perform(refusing), THttpTransfer::Aborted);
    EXPECT_TRUE(refusing.body.empty());

    Collector cancelling;
    cancelling.cancel_after_first_block = true;
    EXPECT_EQ(http.Perform(cancelling), THttpTransfer::Cancelled);
    // The receiver's cancel is reported as Cancelled with this error text, and only part of the
    // 300000 bytes arrive.
    EXPECT_EQ(http.ErrorText(), "Operation canceled");
    EXPECT_LT(cancelling.body.size(), 300000u);
}

TEST_F(HttpTransfer, WaitingPollsTheCancelQuestionEverySlice) {
    // Nothing arrives for a minute: only the slices give the receiver a chance to stop.
    ASSERT_TRUE(world_.Fault("/gen/5/100/s.bin", R"({"kind":"stall","after":0,"seconds":60})"));
    // Cancels on the fifth poll; with 20 ms slices and a 60 s stall, Perform ends after about 100
    // ms, which only happens if the question is asked during silence.
    struct StopAfterPolls : Collector {
        bool IsCancelled() override { return ++polls >= 5; }
    } c;
    THttpLimits limits;
    limits.sliceMs = 20;
    THttpTransfer http;
    http.SetLimits(limits);
    http.SetUrl(base_ + "/gen/5/100/s.bin");
    EXPECT_EQ(http.Perform(c), THttpTransfer::Cancelled);
    EXPECT_GE(c.polls, 5);
}

TEST(HttpTransferRules, OnlyHttpAndHttps) {
    // Any scheme other than http and https fails with an error text and delivers nothing to the
    // receiver.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "dict://127.0.0.1/x"}) {
        THttpTransfer http;
        http.SetUrl(url);
        Collector c;
        EXPECT_EQ(http.Perform(c), THttpTransfer::Failed) << url;
        EXPECT_FALSE(http.ErrorText().empty());
        EXPECT_TRUE(c.body.empty());
    }
}

TEST(HttpTransferHost, HostOfAnAddress) {
    // HostOf keeps a port, drops user and password before '@', and stops at '?' even when no path
    // follows.
    EXPECT_EQ(THttpTransfer::HostOf("https://a.example.com:8443/x?y=1"), "a.example.com:8443");
    EXPECT_EQ(THttpTransfer::HostOf("http://u:p@h/x"), "h");
    EXPECT_EQ(THttpTransfer::HostOf("http://h?par=1"), "h");
}

} // namespace
