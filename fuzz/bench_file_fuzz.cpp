// Any text through the bench-file parser, which reads files a person wrote:
// it loads the bench, or refuses it whole with the line and what is wrong.
// A bench it loads runs a while on the virtual clock with nothing left open.
#include <cstring>
#include <string>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    simdrv_reset();
    if (!simdrv_load_bench(text.c_str(), "fuzz")) {
        FUZZ_CHECK(std::strncmp(simdrv_bench_error(), "fuzz, line ", 11) == 0);
        FUZZ_CHECK(simdrv_card_count() == 0); // refused whole
        return 0;
    }
    FUZZ_CHECK(simdrv_bench_error()[0] == '\0');
    simdrv_advance_us(1000);
    FUZZ_CHECK(simdrv_open_handles() == 0);
    return 0;
}
