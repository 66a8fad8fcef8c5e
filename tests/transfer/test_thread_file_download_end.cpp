// The background transfer queue at exit (its own program: afterwards the queue is gone for good).
#include "transfer/ThreadFileDownload.h"

#include "support/World.h"

#include <gtest/gtest.h>

namespace {

TEST(ThreadFileDownloadEnd, DeleteGlobalsStopsTheWorkerAndGetInstAnswersNull) {
    dltest::World world;
    ASSERT_TRUE(world.ok()) << world.error();
    std::string path = "/gen/1/1000000/stalled.bin";
    ASSERT_TRUE(world.Fault(path, R"({"kind":"stall","after":10,"seconds":600})"));
    TThreadFileDownload* queue = TThreadFileDownload::GetInst();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue, TThreadFileDownload::GetInst());
    static int called = 0;
    auto on_end = [](void*, TDownloadDataThread&, TStringErr&, bool) { ++called; };
    // One stalled request in progress, one waiting behind it.
    queue->DownLoadFile("", (world.Get("files_http.url") + path).c_str(), "", on_end, nullptr, nullptr,
                        nullptr, false);
    queue->DownLoadFile("", (world.Get("files_http.url") + "/gen/1/10/later").c_str(), "", on_end, nullptr,
                        nullptr, nullptr, false);
    TThreadFileDownload::DeleteGlobals(); // returns once the worker has ended
    EXPECT_EQ(TThreadFileDownload::GetInst(), nullptr);
    EXPECT_EQ(called, 0);
    for (auto& r : world.Records("files_http"))
        EXPECT_NE(r["path"], "/gen/1/10/later");
}

} // namespace
