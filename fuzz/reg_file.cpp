// values.reg reader: any bytes are refused or read; what is read writes back to the same values.
#include "kvplatform/kv_reg_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KV_RegKeyFile file;
    if (KV_ParseRegFile(data, size, file) != KV_ERROR_SUCCESS) {
        return 0;
    }
    std::vector<uint8_t> written = KV_FormatRegFile(file);
    KV_RegKeyFile again;
    if (KV_ParseRegFile(written.data(), written.size(), again) != KV_ERROR_SUCCESS || !(again == file)) {
        std::abort();
    }
    return 0;
}
