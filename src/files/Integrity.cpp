/*
 * Computes a file's MD5 by streaming it through nettle and checks downloaded files against the
 * size and MD5 the server announced. FileMd5 reads the file in fixed blocks and refuses a digest
 * when fewer bytes arrive than the file's size; Check_FileMD5 compares that digest
 * case-insensitively. Check_IntegrityFile picks a size or MD5 comparison from the level passed in
 * and writes three log lines: one before the check, then the outcome and branch, then the
 * announced and computed values.
 */
#include "files/Integrity.h"

#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"

#include <nettle/md5.h>

#include <memory>

// Default level 2, which compares sizes only; start-up may change it before any check runs.
int integrity_type = 2;

namespace {

// Read size of the MD5 stream: large enough for full-speed reads, small enough for flat memory.
constexpr int64_t kMd5Bloque = 1 << 20;

// Prefix of every log line that Check_IntegrityFile writes.
const char kEtiqueta[] = "TManagerUtils::Check_IntegrityFile()";

DString Mayusculas(const CDString& s) {
    DString t = s;
    t.A_Mayusculas();
    return t;
}

} // namespace

// Clearing out first means every false return leaves it empty.
bool TFitxUtils::FileMd5(const TStringNomFitx& name, DString& out, TStringErr* err) {
    out.Vacia();
    TFicheroITV f;
    if (!f.Abre(name, FITX_LEE | FITX_BINARIO | FITX_SIN_BOM, err)) return false;
    const int64_t size = f.FileSize64();
    // One heap block is reused for every read, so memory stays at 1 MiB however large the file is.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kMd5Bloque]);
    md5_ctx ctx;
    md5_init(&ctx);
    int64_t total = 0;
    // Reads until a block comes back short. Example: a 2.5 MiB file reads 1 MiB, 1 MiB, then 0.5
    // MiB and stops; a file of exactly 2 MiB needs a third read that returns 0.
    for (;;) {
        int64_t n = 0;
        f.LeeTokenBin(buf.get(), kMd5Bloque, nullptr, 0, &n);
        if (n > 0) md5_update(&ctx, static_cast<size_t>(n), buf.get());
        total += n;
        if (n < kMd5Bloque) break;
    }
    f.Cierra();
    // Size was taken at open, so a read that stops early leaves total below it.
    if (total < size) {
        // The file ended early: a read error, not a digest of the file.
        if (err) {
            DString t;
            t << "Error reading file: " << name;
            *err = t;
        }
        return false;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    out = HexDigits(digest, MD5_DIGEST_SIZE, true).c_str();
    return true;
}

bool TIntegrityChecks::Check_FileMD5(const TStringNomFitx& name, const CDString& expected, DString& out) {
    TStringErr_i err;
    // A failed read or an empty digest fails the check before any comparison.
    if (!TFitxUtils::FileMd5(name, out, &err) || out.IsEmpty()) return false;
    // Both sides are upper-cased, so a lower-case announced MD5 still matches.
    return Mayusculas(out) == Mayusculas(expected);
}

bool TIntegrityChecks::Check_IntegrityFile(const TStringNomFitx& name, int64_t expected_size,
                                           const CDString& expected_md5, int level, int* branch,
                                           DString* computed) {
    // Size is read only so it can be logged; the branches below do their own checks.
    const int64_t size = TFitxUtils::FileSize(name);
    {
        DString t;
        t << kEtiqueta << " . integrity_type=" << level << " . file=" << name << " . FileSizeKb=" << size
          << " . md5=" << expected_md5;
        CustomRegistraComun(t);
    }
    bool ok = false, checked = false;
    int line = 0;
    DString md5;
    switch (level) {
    // Level 2 with no known size (below 1) leaves checked and ok false, so the file fails.
    case 2:
        line = 5;
        if (expected_size >= 1) {
            checked = true;
            ok = TFitxUtils::Check_FileSize2(name, expected_size);
        }
        break;
    // Level 1 computes an MD5 only when no size is known, since hashing costs a full read.
    case 1:
        checked = true;
        if (expected_size < 1) {
            line = 4;
            ok = Check_FileMD5(name, expected_md5, md5);
        } else {
            line = 3;
            ok = TFitxUtils::Check_FileSize2(name, expected_size);
        }
        break;
    // Level 0 prefers the MD5 whenever one is announced and otherwise falls back to the size.
    case 0:
        checked = true;
        if (!expected_md5.IsEmpty()) {
            // Other bytes are another file, even at the announced size.
            ok = Check_FileMD5(name, expected_md5, md5);
            line = ok ? 1 : 12;
        } else {
            line = 2;
            ok = TFitxUtils::Check_FileSize2(name, expected_size);
        }
        break;
    default:
        break;
    }
    {
        DString t;
        t << kEtiqueta << " . integrity_type=" << level << " . ok=" << ok << " . checked=" << checked
          << " . line=" << line;
        CustomRegistraComun(t);
    }
    {
        DString t;
        t << " . file=" << name << " . WebSizeKb=" << expected_size << " . FileSizeKb=" << size
          << " . Webmd5Kb=" << expected_md5 << "--- . Filemd5Kb=" << md5 << "---";
        CustomRegistraComun(t);
    }
    if (branch) *branch = line;
    if (computed) *computed = md5;
    return ok;
}
