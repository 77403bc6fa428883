// What the Windows hosts of the bad-input table share: the cases run one by
// one against a fresh bench, on the exports resolved as an application
// resolves them (host_support.h), reporting only what fails.
#pragma once

#include <string>

#include "bad_input_cases.h"
#include "host_support.h"

namespace badinput {

// Reports the failures only: the cases make some hundreds of checks.
struct HostCheck : Check {
    const char *name;
    int checks = 0;
    void expect(bool ok, const std::string &what) override
    {
        checks++;
        if (!ok)
            host::check(false, (std::string(name) + ": " + what).c_str());
    }
};

// Every case, each on a fresh bench, its out-buffers inside guard bytes.
inline void runCases(const Exports &x, const Bench &bench)
{
    HostCheck each;
    for (const Case &c : CASES) {
        const Env env = setUp(x, bench);
        each.name = c.name;
        each.expect(env.ready, "set-up");
        c.run(env, each);
        each.expect(tearDown(env, bench), "no device left open");
    }
    std::printf("%zu cases, %d checks\n", sizeof CASES / sizeof CASES[0], each.checks);
}

} // namespace badinput
