// The floor under the idle agent's footprint: a process that loads the same system libraries as
// the Linux agent (libcurl with its TLS stack, CUPS, libsodium, the C++ runtime), initialises
// them as the agent does at start-up, and does nothing else. It waits until its input closes, so
// that job_pipeline.py can read its memory beside the agent's.
#include <cups/cups.h>
#include <curl/curl.h>
#include <sodium.h>

#include <iostream>
#include <string>

int main() {
    if (sodium_init() < 0) return 1;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    // One call into CUPS, as the agent's printer check makes; no queue needs to exist.
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests(&dests);
    cupsFreeDests(n, dests);
    std::string line;
    std::cout << "ready" << std::endl;
    while (std::getline(std::cin, line)) {
    }
    curl_global_cleanup();
    return 0;
}
