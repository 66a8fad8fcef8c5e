// What a product file is expected to be: its size and MD5 as the server announced them.
#pragma once

#include "foundation/DString.h"
#include "protocol/Product.h"

#include <cstdint>

struct TIntegrityFile {
    int64_t size = 0; // bytes; below 1: no size known
    DString md5;      // 32 hex digits (upper case as the product list reads them), or empty

    explicit TIntegrityFile(int64_t size_) : size(size_) {}
    TIntegrityFile(int64_t size_, const CDString& md5_) : size(size_), md5(md5_) {}
    // The link's announced size and MD5.
    explicit TIntegrityFile(const TProductLink& link) : size(link.size), md5(link.md5) {}
};
