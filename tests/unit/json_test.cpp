#include "core/json.hpp"

#include <gtest/gtest.h>

using namespace tv;

TEST(Json, WriterEscapesHtmlSeparatorsAndBadUtf8) {
    Json j = Json::object();
    j["a"] = "<b>&</b>";
    j["b"] = "x\xe2\x80\xa8y\xe2\x80\xa9z";
    j["c"] = "bad\xff";
    j["d"] = "ñ\n";
    EXPECT_EQ(toJson(j),
              "{\"a\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\",\"b\":\"x\\u2028y\\u2029z\","
              "\"c\":\"bad\xef\xbf\xbd\",\"d\":\"ñ\\n\"}");
}

TEST(Json, ObjectsKeepTheOrderTheyWereBuiltIn) {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alfa"] = Json::array();
    j["media"] = nullptr;
    EXPECT_EQ(toJson(j), "{\"zeta\":1,\"alfa\":[],\"media\":null}");
    EXPECT_EQ(toJsonIndented(Json{{"k", Json{{"n", true}}}}),
              "{\n  \"k\": {\n    \"n\": true\n  }\n}");
}

TEST(Json, MembersMatchWithoutRegardToCaseLastWins) {
    auto j = parseJson(R"({"Token":"a","TOKEN":"b","other":1})");
    ASSERT_TRUE(j);
    ASSERT_NE(member(*j, "token"), nullptr);
    EXPECT_EQ(*member(*j, "token"), "b");
    EXPECT_EQ(member(*j, "missing"), nullptr);
    EXPECT_EQ(member(Json::array(), "token"), nullptr);
}

TEST(Json, DecodeFieldZeroForMissingAndNullErrorForWrongType) {
    auto j = *parseJson(R"({"s":"x","n":3,"f":2.0,"half":2.5,"b":true,"nul":null,"big":1e300})");
    std::string s = "keep";
    std::int64_t n = 7;
    bool b = false;
    EXPECT_TRUE(decodeField(j, "absent", s));
    EXPECT_TRUE(decodeField(j, "nul", s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(decodeField(j, "S", s));
    EXPECT_EQ(s, "x");
    EXPECT_TRUE(decodeField(j, "n", n));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(decodeField(j, "f", n));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(decodeField(j, "b", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(decodeField(j, "n", s));
    EXPECT_FALSE(decodeField(j, "s", n));
    EXPECT_FALSE(decodeField(j, "half", n));
    EXPECT_FALSE(decodeField(j, "big", n));
    EXPECT_FALSE(decodeField(j, "s", b));
}

TEST(Json, ParseErrorQuotesOnlyTheStartOfAHugeToken) {
    // An unfinished string of 1 MiB of two-byte letters: the parser quotes all of it.
    std::string reply = "{\"jobs\":[],\"pad\":\"";
    for (int i = 0; i < 512 * 1024; ++i)
        reply += "ñ";
    auto r = parseJson(reply);
    ASSERT_FALSE(r.has_value());
    const std::string& text = r.error().text;
    EXPECT_EQ(text.rfind("json: [json.exception.parse_error.101]", 0), 0u) << text;
    EXPECT_LE(text.size(), 210u);
    EXPECT_TRUE(text.ends_with("ññ…")) << text;
    EXPECT_NO_THROW((void)Json(text).dump()) << "the cut must not split a character";
}

TEST(Json, ParseErrorsAreValuesNotExceptions) {
    for (const char* bad : {"", "{", "{\"a\":}", "nul", "{\"a\":1}x"}) {
        auto r = parseJson(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().text.rfind("json: ", 0), 0u) << r.error().text;
    }
}
