// Lines for the host's developer: where a debugger and a console see them.
#include "host_lines.h"

#include <cstdio>

#include "platform/platform.h"

namespace simdrv {

void tellHost(const std::string &line)
{
    platOutputDebugString(line.c_str());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void tellFailure(const std::string &what, const std::exception_ptr &e) noexcept
{
    try {
        std::string why = "an unknown exception";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            why = x.what();
        } catch (...) {
        }
        tellHost("mirvak_pellox: " + what + " (" + why + ")\n");
    } catch (...) {
        // Not even the line could be made.
    }
}

} // namespace simdrv
