// The one reader of msgpack data from pipeline files: bounded by the data, whole input or an error.

#include "src/msgpack_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlp::mp::Strings;
using nlp::mp::unpack_bounded;

// Taking unsigned char lets values above 0x7f, such as 0xdd, stand in braces without a narrowing
// error; the iterator pair keeps zero bytes too.
std::string bytes(std::initializer_list<unsigned char> b) {
    return std::string(b.begin(), b.end());
}

// A value nested `depth` arrays deep: [[...[]...]].
std::string nested(int depth) {
    // 0x91 opens an array of one element, so each byte wraps the next, and the final 0x90 is an
    // empty array: depth 3 gives 91 91 90, or [[[]]]. The depth must be at least 1, as back()
    // needs a byte to replace.
    std::string s(std::size_t(depth), '\x91');
    s.back() = '\x90';
    return s;
}

TEST(MsgpackReader, ReadsOneWholeValue) {
    const std::string data = bytes({0x82, 0xa1, 'a', 0x01, 0xa1, 'b', 0x92, 0x02, 0x03}); // {"a":1,"b":[2,3]}
    const msgpack::object_handle h = unpack_bounded(data.data(), data.size(), 8, Strings::Copied);
    ASSERT_EQ(h.get().type, msgpack::type::MAP);
    const msgpack::object* b = nlp::mp::map_find(h.get(), "b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->type, msgpack::type::ARRAY);
    EXPECT_EQ(b->via.array.size, 2u);
    EXPECT_EQ(nlp::mp::map_find(h.get(), "c"), nullptr);
}

TEST(MsgpackReader, RefusesWhatTheDataCannotHold) {
    struct Case {
        const char* what;
        std::string data;
    };
    // The tags 0xdd, 0xdf, 0xdb and 0xc6 take a four-byte big-endian count, so ff ff ff ff claims
    // 4294967295 items with only one or two bytes behind it.
    const Case cases[] = {
        {"array claiming 2^32-1 elements", bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {"map claiming 2^32-1 pairs", bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0x01, 0x01})},
        {"string claiming 4 GiB", bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 'a'})},
        {"binary claiming 4 GiB", bytes({0xc6, 0xff, 0xff, 0xff, 0xff, 'a'})},
        {"truncated array", bytes({0x93, 0x01, 0x02})},
        {"truncated string", bytes({0xa5, 'a', 'b'})},
        {"empty input", std::string()},
        {"nested too deep", nested(9)},
    };
    for (const Case& c : cases)
        EXPECT_ANY_THROW(unpack_bounded(c.data.data(), c.data.size(), 8, Strings::Copied)) << c.what;
    // Eight arrays are exactly the limit passed, and the ninth in the case above is one too many.
    const std::string deepest = nested(8);
    EXPECT_NO_THROW(unpack_bounded(deepest.data(), deepest.size(), 8, Strings::Copied));
}

TEST(MsgpackReader, DataAfterTheValueIsAnError) {
    // Two complete integers: 1 is read as the value and 2 is left over.
    const std::string data = bytes({0x01, 0x02});
    EXPECT_THROW(unpack_bounded(data.data(), data.size(), 8, Strings::Copied), nlp::mp::TrailingBytes);
    try {
        nlp::mp::unpack(QByteArray(data.data(), qsizetype(data.size())), QStringLiteral("tokenizer"));
        FAIL() << "trailing data accepted";
    } catch (const nlp::LoadError& e) {
        EXPECT_STREQ(e.what(), "tokenizer: unexpected data after the end");
    }
    try {
        // The length is explicit, and the array header has no elements after it.
        nlp::mp::unpack(QByteArray("\xdd\xff\xff\xff\xff", 5), QStringLiteral("vocab/lookups.bin"));
        FAIL() << "forged size accepted";
    } catch (const nlp::LoadError& e) {
        // Only the start is compared, leaving the detail in the parentheses free to change.
        EXPECT_TRUE(std::string(e.what()).starts_with("vocab/lookups.bin: not a valid msgpack file ("))
            << e.what();
    }
}

TEST(MsgpackReader, StringsAreCopiedOrReferencedAsAsked) {
    std::string data = bytes({0xa3, 'a', 'b', 'c'});
    const msgpack::object_handle copied = unpack_bounded(data.data(), data.size(), 8, Strings::Copied);
    const msgpack::object_handle referenced =
        unpack_bounded(data.data(), data.size(), 8, Strings::Referenced);
    // The text begins one byte in, after the 0xa3 header that holds its length of 3.
    EXPECT_EQ(referenced.get().via.str.ptr, data.data() + 1);
    EXPECT_NE(copied.get().via.str.ptr, data.data() + 1);
    // Overwritten in place after both reads, so the buffer does not move: a referenced string
    // follows its input, which must therefore outlive the handle.
    data[1] = 'x';
    EXPECT_EQ(std::string(copied.get().via.str.ptr, copied.get().via.str.size), "abc");
    EXPECT_EQ(std::string(referenced.get().via.str.ptr, referenced.get().via.str.size), "xbc");
}

} // namespace
