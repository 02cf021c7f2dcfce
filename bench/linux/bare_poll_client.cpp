// The baseline of the job pipeline benchmark: the least a client can do for each job, one poll
// reply and one result post over one kept-alive libcurl connection, with the agent's headers and
// nothing else (no JSON library, no decoding, no printing, no state).
//   bare_poll_client SERVICE_URL TOKEN JOBS
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: %s URL TOKEN TRABAJOS\n", argv[0]);
        return 2;
    }
    std::string base = argv[1];
    long jobs = std::atol(argv[3]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + std::string(argv[2])).c_str());
    headers = curl_slist_append(headers, "User-Agent: TaveloVarno/0.1.0");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string reply;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 40L);
    std::string pollURL = base + "/api/pos-agent/jobs?wait=15";
    const std::string idKey = "\"id\": \"";
    for (long done = 0; done < jobs;) {
        reply.clear();
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, pollURL.c_str());
        if (CURLcode rc = curl_easy_perform(easy); rc != CURLE_OK) {
            std::fprintf(stderr, "poll: %s\n", curl_easy_strerror(rc));
            return 1;
        }
        for (std::size_t at = reply.find(idKey); at != std::string::npos;
             at = reply.find(idKey, at + 1)) {
            std::size_t start = at + idKey.size();
            std::string id = reply.substr(start, reply.find('"', start) - start);
            std::string url = base + "/api/pos-agent/jobs/" + id + "/result";
            std::string answer;
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{\"ok\":true}");
            if (CURLcode rc = curl_easy_perform(easy); rc != CURLE_OK) {
                std::fprintf(stderr, "result: %s\n", curl_easy_strerror(rc));
                return 1;
            }
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
            ++done;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return 0;
}
