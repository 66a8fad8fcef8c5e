// The product-list reader on any answer text: the text is parsed as JSON and its "Products" array
// (or the text itself when it is an array) is read. No crash, no leak, and nothing kept that the
// reader promises to drop: every kept product has a name, an id and links, and every kept link a
// URL and a safe file name and install path.
#include "foundation/Json.h"
#include "protocol/Product.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    CJSON answer;
    if (!answer.Parse(reinterpret_cast<const char*>(data), size)) return 0;
    const CJSON* products = answer.type == CJSON::cJSON_Array ? &answer : answer.GetObjectItem("Products");
    VectorS<TProduct> list;
    const bool updateable = ReadProductList(products, list, 2026);
    bool any_updateable = false;
    for (int i = 0; i < list.Numero(); ++i) {
        const TProduct& p = list[i];
        if (p.name.IsEmpty() || p.id == 0 || p.links.Numero() == 0) std::abort();
        for (int j = 0; j < p.links.Numero(); ++j) {
            const TProductLink& l = p.links[j];
            if (l.url.IsEmpty() || !IsSafeServerPath(l.fileName, false) ||
                !IsSafeServerPath(l.installPath, true))
                std::abort();
            if (l.md5.Cuenta_Caracter('"') != 0) std::abort();
            any_updateable = any_updateable || l.updateable;
        }
    }
    if (any_updateable && !updateable) std::abort();
    return 0;
}
