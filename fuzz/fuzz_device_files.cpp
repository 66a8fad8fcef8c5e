// The device-file readers on any text: identity keys, profile values, update descriptions and
// version numbers never crash, and every value found is a piece of the input.
#include "devices/DeviceFiles.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void MustBePart(const std::string& text, const DString& value) {
    if (!value.IsEmpty() && text.find(value.c_str()) == std::string::npos) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // the readers see the text up to its first zero byte, as from a file
    DString t(text.c_str());
    DString v;
    for (const char* key : {"devid", "version", "os", "product", "unittype", "cid", ""}) {
        if (RegInfo_Valor(t, key, v)) MustBePart(text, v);
        if (Profile_Valor(t, "Directorios", key, v)) MustBePart(text, v);
    }
    TUpdateXml u;
    Parse_Update_Xml(t, u);
    MustBePart(text, u.origen);
    MustBePart(text, u.destino);
    int n = Version_Programa_100(t);
    if (n < 0) std::abort();
    return 0;
}
