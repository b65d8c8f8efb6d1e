/*
 * Compares the JSON text from dumps, and the number text from float_repr, with what Python writes
 * for the same values. DumpOptions selects the separators, the indentation and whether non-ASCII
 * characters are escaped; each test changes only the options it is about.
 */
#include "core/utils/json_writer.h"

#include <gtest/gtest.h>

using namespace velarion::json;

TEST(JsonWriter, CompactLayoutUsesPythonSeparators) {
    // "b" stands before "a" to show that keys keep the order they were given in and are not
    // sorted.
    const Value v = Object{{"b", 1}, {"a", Array{true, nullptr, "x"}}, {"e", Object{}}, {"l", Array{}}};
    EXPECT_EQ(dumps(v), QStringLiteral(R"({"b": 1, "a": [true, null, "x"], "e": {}, "l": []})"));
    DumpOptions tight;
    tight.item_separator = ",";
    tight.key_separator = ":";
    EXPECT_EQ(dumps(v, tight), QStringLiteral(R"({"b":1,"a":[true,null,"x"],"e":{},"l":[]})"));
}

TEST(JsonWriter, IndentedLayoutMatchesPython) {
    DumpOptions o;
    o.indent = 2;
    const Value v = Object{{"id", "AB12"}, {"rows", Array{Object{{"k", 1}}, 2}}, {"empty", Array{}}};
    EXPECT_EQ(dumps(v, o),
              QStringLiteral("{\n  \"id\": \"AB12\",\n  \"rows\": [\n    {\n      \"k\": 1\n    },\n"
                             "    2\n  ],\n  \"empty\": []\n}"));
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        const char* in;
        bool ascii;
        const char* out;
    };
    // A character beyond the BMP becomes two escapes, a surrogate pair. Control characters are
    // escaped in both modes, 0x7f only in ASCII mode, and the slash in neither.
    const Case cases[] = {
        {"caf\u00e9", true, R"("caf\u00e9")"},
        {"caf\u00e9", false, "\"caf\u00e9\""},
        {"\U0001F600", true, R"("\ud83d\ude00")"},
        {"q\"b\\s/", true, R"("q\"b\\s/")"},
        {"\n\r\t\b\f", true, R"("\n\r\t\b\f")"},
        {"\x01\x1f", false, R"("\u0001\u001f")"},
        {"\x7f", true, R"("\u007f")"},
        {"\x7f", false, "\"\x7f\""},
    };
    for (const auto& c : cases) {
        DumpOptions o;
        o.ensure_ascii = c.ascii;
        EXPECT_EQ(dumps(Value(QString::fromUtf8(c.in)), o), QString::fromUtf8(c.out)) << c.out;
    }
}

TEST(JsonWriter, FloatsAreWrittenAsPythonRepr) {
    struct Case {
        double in;
        const char* out;
    };
    // The exponent form starts at 1e16 and below 0.0001, with at least two exponent digits;
    // between them whole numbers get ".0". Negative zero keeps its sign.
    const Case cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {123.456, "123.456"},
        {2.6, "2.6"},
        {1e100, "1e+100"},
        {0.30000000000000004, "0.30000000000000004"},
        {-0.0, "-0.0"},
        {-1.5e-07, "-1.5e-07"},
        {-0.00123, "-0.00123"},
        {-1234.5, "-1234.5"},
        {-2e20, "-2e+20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float_repr(c.in), QString::fromLatin1(c.out)) << c.out;
    // NaN has no JSON form, so dumps throws instead of writing something a parser would refuse.
    EXPECT_THROW(dumps(Value(std::nan(""))), std::invalid_argument);
}
