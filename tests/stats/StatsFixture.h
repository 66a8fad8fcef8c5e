// Shared set-up of the statistics tests: a world whose statistics sink receives the reports, the
// network switched on or off through route-table fixtures, and readers of what the sink recorded.
#pragma once

#include "platform/PlatformFiles.h"
#include "protocol/AppGlobals.h"
#include "protocol/FrameStatistics.h"
#include "support/StatusInformation.h"
#include "support/TempDir.h"
#include "support/World.h"
#include "transfer/ThreadFileDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace dltest {

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world_.ok()) << world_.error();
        saved_files_ = PlatformFiles();
        const char* header =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        ASSERT_TRUE(dir_.Write("route_on", std::string(header) +
                                               "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"));
        ASSERT_TRUE(dir_.Write("route_off", header));
        ASSERT_TRUE(dir_.Write("route6_none", ""));
        ASSERT_TRUE(dir_.Mkdir("data"));
        Online(true);
        server_stats_com = world_.Get("stats.host").c_str();
        // The queue's worker starts before any fake clock is installed.
        ASSERT_NE(TThreadFileDownload::GetInst(), nullptr);
    }
    void TearDown() override {
        SetFrameStatistics(nullptr);
        PlatformFiles() = saved_files_;
        server_stats_com = kDefaultServerStatsCom;
    }

    void Online(bool on) {
        PlatformFiles().route_ipv4 = dir_.Path(on ? "route_on" : "route_off").c_str();
        PlatformFiles().route_ipv6 = dir_.Path("route6_none").c_str();
    }
    std::string DataFolder() const { return dir_.Path("data") + "/"; }

    // The statistics requests once `count` have arrived, in arrival order.
    std::vector<World::Record> Stats(size_t count) {
        std::vector<World::Record> r = world_.WaitRecords("stats", count);
        EXPECT_EQ(r.size(), count);
        return r;
    }
    // A member of the request document below "quill_StatusInformation." ("" when absent).
    static std::string Doc(World::Record& r, const std::string& path) {
        auto it = r.find("json.quill_StatusInformation." + path);
        return it == r.end() ? std::string() : it->second;
    }
    static bool HasDoc(World::Record& r, const std::string& path) {
        return r.count("json.quill_StatusInformation." + path) != 0;
    }
    // The direct member names of the object at path, in the order the request wrote them.
    static std::vector<std::string> Members(World::Record& r, const std::string& path) {
        std::string base =
            path.empty() ? "json.quill_StatusInformation" : "json.quill_StatusInformation." + path;
        std::string prefix = base + ".";
        std::string whole = r[base];
        std::vector<std::pair<size_t, std::string>> found;
        for (auto& kv : r) {
            if (kv.first.compare(0, prefix.size(), prefix) != 0) continue;
            std::string name = kv.first.substr(prefix.size());
            if (name.find('.') != std::string::npos) continue;
            found.push_back({whole.find("\"" + name + "\""), name});
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found)
            out.push_back(f.second);
        return out;
    }
    // A parameter text (one line of the unsent-requests file) deciphered by the world's own code.
    std::string Decipher(std::string params) {
        std::string decoded;
        for (size_t i = 0; i < params.size(); i++) {
            if (params[i] == '%' && i + 2 < params.size()) {
                decoded += static_cast<char>(std::stoi(params.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += params[i];
            }
        }
        for (char& c : decoded) {
            if (c == '@') c = '=';
            if (c == '\\') c = '/';
        }
        std::string cmd = "/usr/bin/python3 '" + SourceDir() + "/tools/world' decipher '" + decoded +
                          "' --method ZipTwoFishBase64 2>/dev/null";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    World world_;
    TempDir dir_;
    TPlatformFiles saved_files_;
};

} // namespace dltest
