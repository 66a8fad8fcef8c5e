/*
 * Implements the per-block callbacks of the FTP adapters. FuncIOc updates the optional monitor
 * first and then hands the block to the adapter's FuncIOcp. Each FuncIOcp clamps the requested
 * count to its budget, capacity or limit.
 */
#include "files/FicheroITV_DataIO.h"

#include "foundation/Monitor.h"

#include <algorithm>
#include <cstring>

TDataIOFtpCpp::TDataIOFtpCpp(TMonitorProc* m) : monitor(m) {
    // The engine calls io.callback(io.object, ...), so the adapter must outlive the transfer that
    // holds io.
    io.callback = &FuncIOc;
    io.object = this;
}

bool TDataIOFtpCpp::FuncIOc(void* object, char* buffer, int* count) {
    auto* self = static_cast<TDataIOFtpCpp*>(object);
    if (!self || !count) return false;
    if (TMonitorProc* m = self->monitor) {
        if (m->HayStop()) return false;
        // A null buffer with a positive count only starts the monitor. FuncIOcp is not called for
        // it.
        if (!buffer && *count > 0) {
            m->Start(*count);
            return true;
        }
        m->Incre(*count, false);
        int64_t pos = m->npasos.load(), total = m->total.load();
        // Text appears only from 1 KiB on. For example, pos 5000 and total 20480 give "KBytes:
        // 4/20".
        if (pos >= 1024 && total >= 1024) {
            DString t;
            t << "KBytes: " << static_cast<long long>(pos / 1024) << "/"
              << static_cast<long long>(total / 1024);
            m->texto = t;
        }
    }
    return self->FuncIOcp(buffer, *count);
}

bool TDataIOTFicheroITV::FuncIOcp(char* buffer, int& count) {
    if (!buffer) return true;
    if (!source_) return count <= 0 || file_.PonTokenBin(buffer, count);
    // n is count clamped to [0, budget_]. For example, count 4096 with budget_ 1000 reads at most
    // 1000 bytes. Once budget_ is 0, n is 0 and count is set to 0, which ends the upload.
    int64_t n = std::min<int64_t>(std::max(count, 0), budget_);
    int64_t got = 0;
    bool ok = n == 0 || file_.LeeTokenBin(buffer, n, nullptr, 0, &got);
    budget_ -= got;
    count = static_cast<int>(got);
    return ok;
}

bool TDataIOMem::FuncIOcp(char* buffer, int& count) {
    if (!buffer) return true;
    // For example, capacity_ 100 and count 150 copy 100 bytes and set count to 100. The rest of a
    // received block is dropped, yet the call still returns true.
    int64_t n = std::min<int64_t>(std::max(count, 0), capacity_);
    if (n > 0) {
        if (source_)
            std::memcpy(buffer, ptr_, static_cast<size_t>(n));
        else
            std::memcpy(ptr_, buffer, static_cast<size_t>(n));
    }
    ptr_ += n;
    capacity_ -= n;
    count = static_cast<int>(n);
    return true;
}

bool TDataIOWriteDString::FuncIOcp(char* buffer, int& count) {
    const int64_t have = Length();
    if (!buffer) {
        // Reserves only when have + count + 2 stays within limit_. Otherwise the request is
        // ignored.
        if (count > 0 && have + count + 2 <= limit_) Incre_A(int(have + count + 2));
        return true;
    }
    if (count <= 0) return true;
    // For example, with 10 bytes of room and a 30-byte block, the first 10 bytes are kept, Cut()
    // turns true and the transfer stops.
    if (have + count > limit_) {
        int64_t room = limit_ - have;
        if (room > 0) Append(buffer, int(room));
        cut_ = true;
        return false;
    }
    Append(buffer, count);
    return true;
}
