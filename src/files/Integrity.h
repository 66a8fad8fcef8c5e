// Integrity checks of product files: the MD5 of a file and the comparison of a file with the size
// and MD5 that the server announced, under the process-wide integrity level.
//
// State-free: every call works on its arguments and the file system only, takes no lock and may
// run on any thread. Failures are a false result and log lines; nothing is ever deleted or renamed.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"

#include <cstdint>

// How Check_IntegrityFile compares, set once at start-up ("IntegrityType=" of downloader.cfg):
// 2 sizes only (the default), 1 the MD5 only when no size is known, 0 the MD5 whenever one is
// announced (the digest is streamed, so a file of any size is compared).
extern int integrity_type;

class TIntegrityChecks {
public:
    // out = the file's MD5 (TFitxUtils::FileMd5); true only when a digest was made and it equals
    // expected, letter case aside. A file without a digest never passes, whatever expected is.
    static bool Check_FileMD5(const TStringNomFitx& name, const CDString& expected, DString& out);

    // The file against the announced size (below 1: unknown) and md5 (empty: unknown) under level;
    // logs three lines. branch (may be null) receives the branch number that the log shows:
    // 5 (level 2), 4 (level 1, MD5), 3 (level 1, size), 1 (level 0, MD5 passed), 12 (level 0, MD5
    // differs: a failure, whatever the size), 2 (level 0, no MD5 announced: size), 0 (unknown
    // level). computed (may be null) receives the MD5 made of the file, empty when none was.
    static bool Check_IntegrityFile(const TStringNomFitx& name, int64_t expected_size,
                                    const CDString& expected_md5, int level, int* branch = nullptr,
                                    DString* computed = nullptr);
};
