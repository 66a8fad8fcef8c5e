// The FTP control-reply reader and the folder-listing parser on any bytes a device may send.
// The input is the whole control stream: the greeting and then replies, read until the reader
// gives up; the same bytes are also parsed as a LIST answer.
#include "devices/ITVSesionFTP.h"
#include "platform/FtpClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0; // stays within one socket buffer
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int buf = 256 * 1024;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t off = 0;
    while (off < size) {
        ssize_t k = ::send(sv[1], data + off, size - off, MSG_NOSIGNAL);
        if (k <= 0) break;
        off += size_t(k);
    }
    ::close(sv[1]); // the reader meets the end of the stream, never a wait

    TFtpClient ftp;
    TFtpLimits limits;
    limits.connectSeconds = 1;
    limits.idleSeconds = 1;
    ftp.SetLimits(limits);
    if (ftp.Adopt(sv[0])) {
        for (size_t i = 0; i <= size && ftp.IsOpen(); ++i) {
            int code = ftp.ReadReply();
            if (code == 0) break;
            if (code < 100 || code > 599 || ftp.LastReply().size() > TFtpClient::kMaxLine) std::abort();
        }
    }
    ftp.Close();

    // A listing longer than the bound is cut there.
    VectorS<DString> few;
    bool whole = TITVSesionFTP::ParseListado(reinterpret_cast<const char*>(data), int64_t(size), few, 2);
    if (few.Numero() > 2) std::abort();

    VectorS<DString> names;
    if (TITVSesionFTP::ParseListado(reinterpret_cast<const char*>(data), int64_t(size), names) != true)
        std::abort(); // never 100,000 entries in 100,000 bytes
    if (whole != (names.Numero() <= 2)) std::abort();
    for (int i = 0; i < names.Numero(); ++i) {
        const char* n = names[i].c_str();
        const char* bare = n[0] == '/' ? n + 1 : n;
        if (!*bare || std::strchr(bare, '/') || std::strchr(bare, '\\') || !std::strcmp(bare, ".") ||
            !std::strcmp(bare, ".."))
            std::abort();
    }
    return 0;
}
