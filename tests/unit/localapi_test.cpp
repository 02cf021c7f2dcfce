// The local API's pure pieces: snapshot bytes, page substitutions, guard decisions, routing,
// body reading, the text form of members, the number-to-pin rule, and the embedded files.
#include "core/app.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"
#include "core/tray_presence.hpp"
#include "localapi/http.hpp"
#include "localapi/page_gzip.hpp"
#include "localapi/routes.hpp"
#include "localapi/state.hpp"
#include "platform/session.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <utility> // before Boost: see core/beast.hpp

#include <boost/beast/zlib.hpp>

#include <cstdint>
#include <limits>
#include <thread>

namespace tv::localapi {
namespace {

const std::string token = std::string(48, 'a');
const std::string secret = std::string(48, 'b');

struct AppFixture {
    test::TempDir dir;
    App app{Config{}, dir.file("config.json"), token, secret, "https://tavelo.example"};
};

Request makeRequest(std::string method, std::string path,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = std::move(method);
    r.target = path;
    auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.query = path.substr(q + 1);
    r.headers = std::move(headers);
    return r;
}

TEST(StateJSON, EmptyStateHasEveryMemberInOrderAndNoLineFeed) {
    AppFixture f;
    std::string expected =
        R"({"agent_name":"","conn":"unpaired","conn_error":"","drawer_pin":0,"host":)" +
        toJson(platform::hostName()) + R"(,"offline_advice":"","org_name":"","os":")" +
        std::string(platform::osWord()) +
        R"(","paired":false,"pending_drawer_logs":0,"printer":{"name":"","kind":"","ok":false,)"
        R"("detail":""},"printer_target":"","recent":null,"server":"https://tavelo.example",)"
        R"("setup_done":false,"starts_at_logon":)" +
        std::string(platform::startsAtLogOn() ? "true" : "false") +
        R"(,"tray":false,"version":"0.1.0","why_offline":""})";
    EXPECT_EQ(stateJSON(f.app), expected);
}

TEST(StateJSON, FilledStateEscapesAndOrdersNestedRecords) {
    AppFixture f;
    auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    {
        std::lock_guard lock(f.app.mu);
        f.app.cfg.Token = "t";
        f.app.cfg.OrgName = "<b>Bar & Co</script>\xE2\x80\xA8\xff";
        f.app.cfg.AgentName = "Caja 1";
        f.app.cfg.Printer = "COM3";
        f.app.cfg.DrawerPin = 1;
        f.app.cfg.SetupDone = true;
        f.app.cfg.PendingDrawerLogs.resize(2);
        f.app.conn = "ok";
        f.app.connErr = "\"x\"\n";
        f.app.printer = PrinterStatus{"COM3", "com", true, "lista"};
        f.app.recent = {JobLog{"ab12cd34", "test", false, "sin papel", at, "local"},
                        JobLog{"j1", "receipt", true, "", at, "tavelo"}};
    }
    setTrayShown(true);
    std::string s = stateJSON(f.app);
    setTrayShown(false);
    std::string when = dateTime(at);
    EXPECT_NE(s.find(R"("org_name":"\u003cb\u003eBar \u0026 Co\u003c/script\u003e\u2028)"
                     "\xEF\xBF\xBD"
                     R"(")"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"("conn":"ok","conn_error":"\"x\"\n","drawer_pin":1,)"), std::string::npos)
        << s;
    EXPECT_NE(s.find(R"("paired":true,"pending_drawer_logs":2,"printer":{"name":"COM3","kind":)"
                     R"("com","ok":true,"detail":"lista"},"printer_target":"COM3","recent":[)"
                     R"({"id":"ab12cd34","kind":"test","ok":false,"error":"sin papel","at":")" +
                     when + R"(","source":"local"},{"id":"j1","kind":"receipt","ok":true,"at":")" +
                     when + R"(","source":"tavelo"}],)"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(,"tray":true,"version":"0.1.0","why_offline":""})"), std::string::npos)
        << s;
    EXPECT_EQ(s.find('\n'), std::string::npos);
}

TEST(PageText, ReplacesFirstOccurrencesInOrderAndDefusesScriptEnds) {
    std::string page = "a __TOKEN__ b __VERSION__ c __STATE__ d __TOKEN__ __STATE__";
    std::string state = R"({"org_name":"</script><script>x</"})";
    EXPECT_EQ(pageText(page, "tok", state),
              R"(a tok b 0.1.0 c {"org_name":"<\/script><script>x<\/"} d __TOKEN__ __STATE__)");
    // The placeholders of a snapshot are never substituted again.
    EXPECT_EQ(pageText("__TOKEN__|__STATE__", "t", R"("__TOKEN__")"), R"(t|"__TOKEN__")");
}

TEST(PageText, EveryFingerprintBeforeTheSnapshot) {
    const std::string stamp(assetsStamp());
    EXPECT_EQ(pageText("a?v=__ASSETS__ __TOKEN__ b?v=__ASSETS__ __STATE__", "t", R"("__ASSETS__")"),
              "a?v=" + stamp + " t b?v=" + stamp + R"( "__ASSETS__")");
}

TEST(PageText, EmbeddedPageHoldsEachPlaceholderOnce) {
    auto page = findAsset("index.html");
    ASSERT_TRUE(page);
    for (std::string_view p : {"__TOKEN__", "__VERSION__", "__STATE__"}) {
        auto first = page->find(p);
        ASSERT_NE(first, std::string_view::npos) << p;
        EXPECT_EQ(page->find(p, first + 1), std::string_view::npos) << p;
    }
}

TEST(Guard, DecisionsInOrderHostOriginToken) {
    AppFixture f;
    auto hosts = allowedHosts(17321);
    struct Case {
        std::string host;
        std::optional<std::string> origin, tok;
        std::optional<std::string_view> want;
    };
    const std::string upper = std::string(48, 'A');
    const std::vector<Case> cases = {
        {"127.0.0.1:17321", std::nullopt, token, std::nullopt},
        {"localhost:17321", std::nullopt, token, std::nullopt},
        {"127.0.0.1:17321", "", token, std::nullopt},
        {"127.0.0.1:17321", "http://127.0.0.1:17321", token, std::nullopt},
        {"localhost:17321", "http://localhost:17321", token, std::nullopt},
        {"LOCALHOST:17321", std::nullopt, token, "host no permitido"},
        {"127.0.0.1", std::nullopt, token, "host no permitido"},
        {"127.0.0.1:80", std::nullopt, token, "host no permitido"},
        {"", std::nullopt, token, "host no permitido"},
        {"localhost:17321", "http://127.0.0.1:17321", token, "origen no permitido"},
        {"127.0.0.1:17321", "http://localhost:17321", token, "origen no permitido"},
        {"127.0.0.1:17321", "null", token, "origen no permitido"},
        {"127.0.0.1:17321", "https://127.0.0.1:17321", token, "origen no permitido"},
        {"127.0.0.1:17321", "http://127.0.0.1:17322", token, "origen no permitido"},
        {"127.0.0.1:17321", "http://127.0.0.1:17321/", token, "origen no permitido"},
        {"127.0.0.1:17321", std::nullopt, std::nullopt, "token no válido"},
        {"127.0.0.1:17321", std::nullopt, "", "token no válido"},
        {"127.0.0.1:17321", std::nullopt, upper, "token no válido"},
        {"127.0.0.1:17321", std::nullopt, token + " ", "token no válido"},
        {"127.0.0.1:17321", std::nullopt, token.substr(1), "token no válido"},
        {"localhost:17321", "http://localhost:17321", secret, "token no válido"},
        {"127.0.0.1", "null", "x", "host no permitido"}, // all three fail: the host is told
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> h{{"Host", c.host}};
        if (c.origin) h.emplace_back("Origin", *c.origin);
        if (c.tok) h.emplace_back("x-varno-TOKEN", *c.tok);
        Request req = makeRequest("GET", "/api/state", h);
        EXPECT_EQ(guardRefusal(hosts, f.app, req), c.want)
            << c.host << " " << c.origin.value_or("-") << " " << c.tok.value_or("-");
    }
}

TEST(Guard, RefusalIsPlainTextAndInnerHandlerNotCalled) {
    AppFixture f;
    static const auto hosts = allowedHosts(17321);
    bool called = false;
    Handler h = guard(hosts, f.app, [&](const Request&, Response&) { called = true; });
    Response res;
    h(makeRequest("POST", "/api/pair", {{"Host", "127.0.0.1:17321"}}), res);
    EXPECT_FALSE(called);
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, "token no válido\n");
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    Response ok;
    h(makeRequest("POST", "/api/pair", {{"Host", "127.0.0.1:17321"}, {"X-Varno-Token", token}}),
      ok);
    EXPECT_TRUE(called);
}

TEST(Router, ExactPathsHeadAnd405WithAllow) {
    AppFixture f;
    Router r = localHandler(f.app);
    struct Case {
        std::string method, path;
        int status; // 0: a route is found
        std::string allow;
    };
    const std::vector<Case> cases = {
        {"GET", "/", 0, ""},
        {"HEAD", "/", 0, ""},
        {"GET", "/index.html", 404, ""},
        {"GET", "/api/state/", 404, ""},
        {"GET", "/api", 404, ""},
        {"GET", "/assets/tray-base.png", 0, ""},
        {"GET", "/assets", 404, ""},
        {"GET", "/api/setup-done", 405, "POST"},
        {"POST", "/api/state", 405, "GET, HEAD"},
        {"POST", "/", 405, "GET, HEAD"},
        {"DELETE", "/api/events", 405, "GET, HEAD"},
        {"GET", "/internal/show", 405, "POST"},
        {"POST", "/api/hide", 0, ""},
    };
    for (const auto& c : cases) {
        Response res;
        const Route* route = r.match(makeRequest(c.method, c.path), res);
        if (c.status == 0) {
            EXPECT_NE(route, nullptr) << c.method << " " << c.path;
            continue;
        }
        EXPECT_EQ(route, nullptr) << c.method << " " << c.path;
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.header("Allow").value_or(""), c.allow) << c.method << " " << c.path;
    }
}

TEST(ReplyJSON, ThreeShapes) {
    Response ok, value, err;
    replyJSON(ok);
    replyJSON(value, Json{{"target", "<COM3>"}});
    replyJSON(err, std::nullopt, Error{"elige una impresora"});
    EXPECT_EQ(std::make_pair(ok.status, ok.body),
              std::make_pair(200, std::string("{\"ok\":true}\n")));
    EXPECT_EQ(value.body, "{\"target\":\"\\u003cCOM3\\u003e\"}\n");
    EXPECT_EQ(std::make_pair(err.status, err.body),
              std::make_pair(400, std::string("{\"error\":\"elige una impresora\"}\n")));
    for (auto* r : {&ok, &value, &err}) {
        EXPECT_EQ(r->header("Content-Type"), "application/json");
        EXPECT_EQ(r->header("Cache-Control"), "no-store");
    }
}

TEST(ReadJSONBody, OnlyAnObjectWithinTheLimitCounts) {
    struct Case {
        std::string body;
        bool tooLarge;
        std::string want; // the object as JSON
        bool error;
    };
    const std::vector<Case> cases = {
        {R"({"code":"123456"})", false, R"({"code":"123456"})", false},
        {R"({"a":1} trailing garbage {)", false, R"({"a":1})", false},
        {"", false, "{}", true},
        {"no es json", false, "{}", true},
        {"[1,2]", false, "{}", true},
        {"42", false, "{}", true},
        {"null", false, "{}", false},
        {R"({"a":)", false, "{}", true},
        {R"({"n":1e400})", false, "{}", true},
        {R"({"code":"123456"})", true, "{}", true},
    };
    for (const auto& c : cases) {
        Request req = makeRequest("POST", "/api/pair");
        req.body = c.body;
        req.bodyTooLarge = c.tooLarge;
        JSONBody got = readJSONBody(req);
        EXPECT_EQ(toJson(got.object), c.want) << c.body;
        EXPECT_EQ(!got.error, c.error) << c.body;
    }
}

TEST(TextForm, EveryKindOfMember) {
    struct Case {
        std::string json; // {"v": ...} or {} for a missing member
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"({"v":"123 456"})", "123 456"},
        {R"({"v":123456})", "123456"},
        {R"({"v":12345.6})", "12345.6"},
        {R"({"v":1234567})", "1.234567e+06"},
        {R"({"v":5})", "5"},
        {R"({"v":-0.5})", "-0.5"},
        {R"({"v":0.00001})", "1e-05"},
        {R"({"v":18446744073709551615})", "1.8446744073709552e+19"},
        {R"({"v":true})", "true"},
        {R"({"v":false})", "false"},
        {R"({"v":null})", "<nil>"},
        {R"({})", "<nil>"},
        {R"({"v":[1,"a",null]})", "[1 a <nil>]"},
        {R"({"v":{"b":1,"a":"x"}})", "map[a:x b:1]"},
        {R"({"v":[[1,{"z":[true],"a":{}}],[],"b c"]})", "[[1 map[a:map[] z:[true]]] [] b c]"},
    };
    for (const auto& c : cases) {
        auto obj = parseJson(c.json);
        ASSERT_TRUE(obj) << c.json;
        EXPECT_EQ(textForm(member(*obj, "v")), c.want) << c.json;
    }
}

// A body at the size limit can nest lists some 32,000 deep; its text form is taken on a worker
// thread, whose stack is smaller than the main thread's (2 MB in the Windows build).
TEST(TextForm, DeepestBodyWithinTheLimitOnAWorkerThread) {
    constexpr std::size_t depth = (maxBody - 10) / 2;
    Request req = makeRequest("POST", "/api/pair");
    req.body = "{\"code\":" + std::string(depth, '[') + "7" + std::string(depth, ']') + "}";
    ASSERT_LE(req.body.size(), maxBody);
    JSONBody body = readJSONBody(req);
    ASSERT_TRUE(body.error) << body.error.error().text;
    std::string text;
    std::thread([&] { text = textForm(member(body.object, "code")); }).join();
    EXPECT_EQ(text, std::string(depth, '[') + "7" + std::string(depth, ']'));
}

TEST(NumberToPin, TruncatesAndNeverFaultsOutOfRange) {
    constexpr auto minPin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double in;
        std::int64_t want;
    };
    const std::vector<Case> cases = {
        {1.0, 1},
        {1.9, 1},
        {1.7, 1},
        {-0.5, 0},
        {0.0, 0},
        {2.0, 2},
        {-1.0, -1},
        {-9223372036854775808.0, minPin},
        {9223372036854775808.0, minPin},
        {1e300, minPin},
        {-1e300, minPin},
        {std::numeric_limits<double>::infinity(), minPin},
        {std::numeric_limits<double>::quiet_NaN(), minPin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberToPin(c.in), c.want) << c.in;
}

TEST(Request, HeadersAndQueryParameters) {
    Request r = makeRequest("GET", "/api/events?x=1&t=a%2Bb+c&t=second",
                            {{"host", "127.0.0.1:17321"}, {"Host", "other"}});
    EXPECT_EQ(r.host(), "127.0.0.1:17321");
    EXPECT_EQ(r.queryParam("t"), "a+b c");
    EXPECT_EQ(r.queryParam("x"), "1");
    EXPECT_EQ(r.queryParam("y"), std::nullopt);
    EXPECT_EQ(percentDecode("%41%4a%zz%", false), "AJ%zz%");
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

// What a GET through the route table answers.
Response serveGet(Router& r, const std::string& path,
                  std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Host", "127.0.0.1:17321");
    Request req = makeRequest("GET", path, std::move(headers));
    Response res;
    const Route* route = r.match(req, res);
    if (route) route->handler(req, res);
    return res;
}

std::string inflateRaw(std::string_view in) {
    boost::beast::zlib::inflate_stream is;
    boost::beast::zlib::z_params zs;
    std::string out(1 << 20, '\0');
    zs.next_in = in.data();
    zs.avail_in = in.size();
    zs.next_out = out.data();
    zs.avail_out = out.size();
    boost::system::error_code ec;
    is.write(zs, boost::beast::zlib::Flush::finish, ec);
    EXPECT_TRUE(!ec || ec == boost::beast::zlib::error::end_of_stream) << ec.message();
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the final block";
    out.resize(zs.total_out);
    return out;
}

std::uint32_t le32(std::string_view b) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}

TEST(PageGzip, AcceptEncodingValues) {
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},
        {"GZip", true},
        {"deflate, gzip;q=0.5, br", true},
        {"gzip, deflate, br", true},
        {"*", true},
        {"gzip;q=0", false},
        {"br, gzip; q=0.000", false},
        {"deflate, br", false},
        {"x-gzip", false},
        {"", false},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(acceptsGzip(value), want) << value;
    EXPECT_EQ(crc32("123456789"), 0xcbf43926u) << "the standard check value";
}

// The page goes out compressed when the client accepts it; inflated, it is the plain page to the
// byte, with a snapshot that holds a script end and is longer than one stored block.
TEST(PageGzip, InflatesToThePlainPage) {
    AppFixture f;
    f.app.cfg.OrgName = "</script><b>" + std::string(70000, 'x');
    Router r = localHandler(f.app);
    Response plain = serveGet(r, "/", {});
    Response gz = serveGet(r, "/", {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_FALSE(plain.header("Content-Encoding"));
    ASSERT_EQ(gz.header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(gz.header("Vary").value_or(""), "Accept-Encoding");
    EXPECT_EQ(plain.header("Vary").value_or(""), "Accept-Encoding");
    ASSERT_GT(gz.body.size(), 18u);
    EXPECT_EQ(gz.body.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    const std::string_view body = gz.body;
    EXPECT_EQ(inflateRaw(body.substr(10, body.size() - 18)), plain.body);
    EXPECT_EQ(le32(body.substr(body.size() - 8)), crc32(plain.body));
    EXPECT_EQ(le32(body.substr(body.size() - 4)), plain.body.size());
    // The fixed parts are compressed: what is left is mostly the stored snapshot.
    EXPECT_LT(gz.body.size(), 70000u + plain.body.size() / 3);
}

// A gzip reply inflated: the body it stands for, after checking its header and trailer.
std::string gunzip(std::string_view gz) {
    if (gz.size() < 18 || gz.substr(0, 4) != std::string_view("\x1f\x8b\x08\x00", 4)) return "?";
    std::string plain = inflateRaw(gz.substr(10, gz.size() - 18));
    EXPECT_EQ(le32(gz.substr(gz.size() - 8)), crc32(plain));
    EXPECT_EQ(le32(gz.substr(gz.size() - 4)), plain.size());
    return plain;
}

// The files under /assets/: a validator per representation, the scripts compressed (fonts and
// pictures are already), long caching only for the URL with the current fingerprint.
TEST(Assets, ValidatorsCompressionAndCaching) {
    AppFixture f;
    Router r = localHandler(f.app);
    const std::string v = "?v=" + std::string(assetsStamp());
    const std::pair<std::string, std::string> gzip{"Accept-Encoding", "gzip, deflate, br"};
    struct Case {
        std::string name;
        bool compressed;
    };
    for (const Case& c : std::vector<Case>{{"qrcode.js", true},
                                           {"jsbarcode.min.js", true},
                                           {"pdf417.js", true},
                                           {"receipt.js", true},
                                           {"sora-OFL.txt", true},
                                           {"sora-400.woff2", false},
                                           {"tray-base.png", false}}) {
        const std::string url = "/assets/" + c.name;
        const std::string_view data = findAsset(c.name).value_or("");
        Response plain = serveGet(r, url + v, {});
        Response packed = serveGet(r, url + v, {gzip});
        ASSERT_EQ(plain.status, 200) << c.name;
        EXPECT_EQ(plain.body, data) << c.name;
        EXPECT_EQ(plain.header("Cache-Control").value_or(""), "max-age=31536000, immutable");
        EXPECT_EQ(serveGet(r, url, {}).header("Cache-Control").value_or(""), "no-cache");
        EXPECT_EQ(serveGet(r, url + "?v=00000000", {}).header("Cache-Control").value_or(""),
                  "no-cache")
            << "an older program's fingerprint";
        const std::string tag(plain.header("ETag").value_or(""));
        EXPECT_EQ(tag.size(), 10u) << tag;
        EXPECT_EQ(packed.header("Content-Encoding").has_value(), c.compressed) << c.name;
        EXPECT_EQ(packed.header("Vary").has_value(), c.compressed) << c.name;
        if (c.compressed) {
            EXPECT_EQ(gunzip(packed.body), data) << c.name;
            EXPECT_LT(packed.body.size(), data.size() / 2) << c.name;
            EXPECT_EQ(packed.header("ETag").value_or(""), gzipETag(tag)) << c.name;
        } else {
            EXPECT_EQ(packed.body, data) << c.name;
            EXPECT_EQ(packed.header("ETag").value_or(""), tag) << c.name;
        }
        // Each representation answers "unchanged" to its own tag only.
        const std::string packedTag(packed.header("ETag").value_or(""));
        Response again = serveGet(r, url, {gzip, {"If-None-Match", packedTag}});
        EXPECT_EQ(again.status, 304) << c.name;
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(serveGet(r, url, {{"If-None-Match", tag}}).status, 304) << c.name;
        if (c.compressed) {
            EXPECT_EQ(serveGet(r, url, {{"If-None-Match", packedTag}}).status, 200) << c.name;
        }
        // A byte range is of the plain file.
        Response range = serveGet(r, url, {gzip, {"Range", "bytes=0-9"}});
        EXPECT_EQ(range.status, 206) << c.name;
        EXPECT_EQ(range.body, data.substr(0, 10)) << c.name;
    }
    EXPECT_NE(serveGet(r, "/assets/sora-700.woff2", {}).header("ETag"),
              serveGet(r, "/assets/sora-400.woff2", {}).header("ETag"));
}

// Every URL of an embedded file in the page carries the current fingerprint, in both forms of it.
TEST(Assets, ThePageAsksForTheFilesByFingerprint) {
    AppFixture f;
    Router r = localHandler(f.app);
    const std::string plain = serveGet(r, "/", {}).body;
    EXPECT_EQ(gunzip(serveGet(r, "/", {{"Accept-Encoding", "gzip"}}).body), plain);
    EXPECT_EQ(assetsStamp().size(), 8u);
    const std::string v = "?v=" + std::string(assetsStamp());
    std::size_t urls = 0;
    for (std::size_t at = plain.find("/assets/"); at != std::string::npos;
         at = plain.find("/assets/", at + 1), ++urls) {
        // In the markup the fingerprint follows the name; the preview's scripts add it to theirs.
        const std::size_t tail = plain.find(v, at);
        EXPECT_LT(tail - at, 40u) << plain.substr(at, 60);
    }
    EXPECT_EQ(urls, 6u) << "two preloads, three fonts, the preview's scripts";
}

// Which replies go out compressed: text over the minimum, a 200 of its own encoding, when asked.
TEST(Compression, RepliesWorthIt) {
    const std::string big = R"({"blocks":[)" + std::string(5000, ' ') + "]}";
    struct Case {
        std::string what, type, body, accept;
        int status;
        bool compressed, vary;
    };
    const std::vector<Case> cases = {
        {"a receipt's JSON", "application/json", big, "gzip, br", 200, true, true},
        {"not asked", "application/json", big, "", 200, false, true},
        {"refused", "application/json", big, "gzip;q=0", 200, false, true},
        {"a script", "text/javascript; charset=utf-8", big, "*", 200, true, true},
        {"a small snapshot", "application/json", std::string(gzipMinimum - 1, 'x'), "gzip", 200,
         false, false},
        {"a font", "font/woff2", big, "gzip", 200, false, false},
        {"an error", "text/plain; charset=utf-8", big, "gzip", 400, false, false},
    };
    for (const Case& c : cases) {
        Request req = makeRequest("GET", "/api/receipt", {{"Accept-Encoding", c.accept}});
        if (c.accept.empty()) req.headers.clear();
        Response res;
        res.status = c.status;
        res.set("Content-Type", c.type);
        res.set("ETag", "\"1234\"");
        res.body = c.body;
        compressReply(req, res);
        EXPECT_EQ(res.header("Content-Encoding").has_value(), c.compressed) << c.what;
        EXPECT_EQ(res.header("Vary").has_value(), c.vary) << c.what;
        EXPECT_EQ(c.compressed ? gunzip(res.body) : res.body, c.body) << c.what;
        EXPECT_EQ(res.header("ETag").value_or(""), c.compressed ? "\"1234-gz\"" : "\"1234\"")
            << c.what;
    }
}

// A route's reply through the table: the receipt's model compressed when the page asks.
TEST(Compression, TheReceiptRouteCompresses) {
    AppFixture f;
    Router r = localHandler(f.app);
    std::string job;
    for (int i = 0; i < 80; ++i)
        job += "Linea " + std::to_string(i) + " del ticket ...... 1,25\n";
    f.app.receipts.keep("job-1", job);
    auto get = [&](bool gzip) {
        Request req = makeRequest("GET", "/api/receipt?id=job-1",
                                  {{"Host", "127.0.0.1:17321"}, {"X-Varno-Token", token}});
        if (gzip) req.headers.emplace_back("Accept-Encoding", "gzip, deflate");
        Response res;
        const Route* route = r.match(req, res);
        if (route) route->handler(req, res);
        return res;
    };
    Response plain = get(false), packed = get(true);
    ASSERT_EQ(packed.header("Content-Encoding").value_or(""), "gzip");
    EXPECT_FALSE(plain.header("Content-Encoding"));
    EXPECT_EQ(gunzip(packed.body), plain.body);
    EXPECT_LT(packed.body.size() * 4, plain.body.size());
}

TEST(Assets, EveryFileIsEmbeddedByteForByte) {
    auto all = allAssets();
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].name, all[i].name);
    for (const Asset& a : all) {
        auto found = findAsset(a.name);
        ASSERT_TRUE(found) << a.name;
        EXPECT_EQ(found->data(), a.data.data());
    }
    EXPECT_FALSE(findAsset("no-such-file"));
    EXPECT_FALSE(findAsset(""));
    for (const Asset& a : all) {
        auto onDisk =
            platform::readFile(std::string(TV_SOURCE_DIR) + "/assets/" + std::string(a.name));
        ASSERT_TRUE(onDisk) << a.name;
        EXPECT_EQ(*onDisk, a.data) << a.name;
    }
}

// The receipt of an activity entry: guarded like every action, 404 without kept bytes, the decoded
// model with them, for the paper asked for.
TEST(ReceiptRoute, GuardedModelOr404) {
    AppFixture f;
    Router r = localHandler(f.app);
    f.app.receipts.keep("job-1", "Hola\n");
    auto get = [&](const std::string& path, bool withToken) {
        Request req = makeRequest("GET", path, {{"Host", "127.0.0.1:17321"}});
        if (withToken) req.headers.emplace_back("X-Varno-Token", token);
        Response res;
        const Route* route = r.match(req, res);
        EXPECT_NE(route, nullptr) << path;
        if (route) route->handler(req, res);
        return res;
    };
    EXPECT_EQ(get("/api/receipt?id=job-1", false).status, 403);
    Response missing = get("/api/receipt?id=job-2", true);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"error\":\"no hay ticket guardado para esta entrada\"}\n");
    EXPECT_EQ(get("/api/receipt", true).status, 404);
    Response found = get("/api/receipt?id=job-1", true);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.header("Content-Type").value_or(""), "application/json");
    EXPECT_TRUE(found.body.starts_with(R"({"paper":576,"size":5,"blocks":[{"kind":"line")"))
        << found.body;
    EXPECT_NE(found.body.find(R"("text":"Hola")"), std::string::npos);
    EXPECT_TRUE(get("/api/receipt?id=job-1&paper=58", true).body.starts_with(R"({"paper":384,)"));
}

} // namespace
} // namespace tv::localapi
