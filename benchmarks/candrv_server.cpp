/*
 * Starts candrv serve on port 0, so that the system picks a free one, and reads its output until a
 * line names that port.
 */
#include "candrv_server.h"

namespace benchchild {

namespace {

constexpr int READY_MS = 10000;
const char LOOPBACK[] = "127.0.0.1:";

} // namespace

CandrvServer::CandrvServer(const std::string &candrv, const std::string &benchFile, std::string *error)
    : process_({candrv, "--bench", benchFile, "serve", "--listen", "127.0.0.1:0"}, {}, true, error)
{
    std::string line;
    while (error->empty() && process_.readLine(&line, READY_MS)) {
        const size_t at = line.find(LOOPBACK);
        if (at != std::string::npos) {
            // sizeof counts the terminating NUL, hence the minus one; stoul stops at the first
            // character after the digits.
            port_ = static_cast<uint16_t>(std::stoul(line.substr(at + sizeof LOOPBACK - 1)));
            return;
        }
    }
    if (error->empty())
        *error = "the server (" + candrv + ") did not get ready";
}

} // namespace benchchild
