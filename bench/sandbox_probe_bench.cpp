// What the client's start-up check of WebKit's sandbox costs: runs the probe
// (bubblewrap with the sandbox's namespaces around a program that does
// nothing, and a look for the D-Bus proxy) the given number of times and
// prints the wall time of each run's median, fastest and slowest. The client
// runs the probe on a thread of its own beside the rest of its start-up, and
// only its first web context waits for the answer. It prints figures; the
// exit status says only whether the probe found the sandbox usable.
//
//   halvenor_sandbox_probe_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/core/web_sandbox.hpp"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::vector<double> milliseconds;
    bool usable = true;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto probe = halvenor::config::probe_web_sandbox();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        milliseconds.push_back(took.count());
        if (!probe.usable) {
            std::printf("the sandbox is not usable here: %s\n", probe.reason.c_str());
            usable = false;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("sandbox probe, %d runs: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", runs,
                milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back());
    return usable ? 0 : 1;
}
