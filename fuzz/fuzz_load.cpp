// A whole package through a load with every feature, for its first two sheets, plus the sheet
// listing. The load reads a path, so each input is written to one temporary file per process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "turbo/driver/driver.hpp"

using namespace tavro::turbo;
using namespace tavro::turbo::driver;

namespace {

const std::string& temp_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/tavro_fuzz_load_" + std::to_string(getpid()) + ".xlsx";
    }();
    return path;
}

bool write_input(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(temp_path().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input(data, size)) std::abort();  // the machine, not the input: stop loudly
    const std::string& path = temp_path();
    auto names = list_sheet_names_with_password(path);
    for (size_t index : {0, 1}) {
        auto wb = read_workbook_turbo_filtered(path, Features{Features::ALL}, index);
        if (wb && wb->sheets.size() != 1) std::abort();
        if (wb && names && index >= names->size()) std::abort();
    }
    return 0;
}
