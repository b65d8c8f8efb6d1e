/*
 * Builds model, moves and vectors files in memory with msgpack and hand-made NumPy headers, then
 * checks that the loaders read them and report damaged ones as LoadError. The packing helpers
 * write raw pieces and do not check them, so a test can make the shape, type or byte count
 * disagree. Model and moves bytes go straight to their parsers, while the vectors tests write
 * files into a temporary folder and load that. Most failure tests pass a lambda to message_of and
 * search the text it returns.
 */
#include "src/model_io.h"
#include "src/ner.h"
#include "src/vectors.h"

#include "nlp/pipeline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <cstring>

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

void pack_str(Packer& p, const std::string& s) {
    p.pack_str(static_cast<std::uint32_t>(s.size()));
    p.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}
// msgpack keeps strings and binary as separate types, so the choice between this and pack_str is
// part of the format under test.
void pack_bin(Packer& p, const std::string& s) {
    p.pack_bin(static_cast<std::uint32_t>(s.size()));
    p.pack_bin_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// A NumPy array as srsly's msgpack-numpy writes it: byte-string keys.
void pack_array(Packer& p, const std::vector<std::int64_t>& shape, const std::vector<float>& data,
                const std::string& type = "<f4") {
    // The header fixes the number of pairs in advance: nd, type, kind, shape and data make five.
    // Adding a key without raising it would leave the rest of the stream misread.
    p.pack_map(5);
    pack_bin(p, "nd");
    p.pack_true();
    pack_bin(p, "type");
    pack_str(p, type);
    pack_bin(p, "kind");
    pack_bin(p, "");
    pack_bin(p, "shape");
    p.pack_array(static_cast<std::uint32_t>(shape.size()));
    for (auto d : shape)
        p.pack(d);
    pack_bin(p, "data");
    // The byte count comes from the data and not from the shape, which lets a test announce 2 × 3
    // and supply five floats.
    pack_bin(p, std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float)));
}

std::string packed_int(std::int64_t v) {
    msgpack::sbuffer b;
    msgpack::pack(b, v);
    return std::string(b.data(), b.size());
}

// Two nodes: "chain" → "linear" with W (2 × 3) and b (2).
QByteArray small_model(const std::vector<std::int64_t>& w_shape = {2, 3}, const std::string& type = "<f4",
                       std::size_t w_floats = 6) {
    // The top-level lists nodes, attrs, params and shims run in parallel: entry i of each belongs
    // to node i. Adding a node means extending all four and their counts.
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(4);
    pack_str(p, "nodes");
    p.pack_array(2);
    for (int i = 0; i < 2; ++i) {
        p.pack_map(4);
        pack_str(p, "index");
        p.pack(i);
        pack_str(p, "name");
        pack_str(p, i == 0 ? "linear>>noop" : "linear");
        pack_str(p, "dims");
        p.pack_map(1);
        pack_str(p, "nO");
        // A nil dimension is one that is not set; dim then returns no value instead of a number.
        if (i == 0)
            p.pack_nil();
        else
            p.pack(2);
        pack_str(p, "refs");
        p.pack_map(0);
    }
    pack_str(p, "attrs");
    p.pack_array(2);
    p.pack_map(1);
    pack_str(p, "seed");
    // An attribute value is itself a msgpack document wrapped in binary, so attr_int has to decode
    // twice to reach 8.
    pack_bin(p, packed_int(8));
    p.pack_map(0);
    pack_str(p, "params");
    p.pack_array(2);
    p.pack_map(0);
    p.pack_map(2);
    pack_str(p, "W");
    pack_array(p, w_shape, std::vector<float>(w_floats, 0.5f), type);
    pack_str(p, "b");
    pack_array(p, {2}, {1.0f, 2.0f});
    pack_str(p, "shims");
    p.pack_array(2);
    p.pack_array(0);
    p.pack_array(0);
    return QByteArray(buf.data(), static_cast<qsizetype>(buf.size()));
}

// Returns the marker text when f does not throw, so a search for the expected fragment fails and
// the test reports it. Exceptions other than LoadError pass through.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const nlp::LoadError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(NlpModelIo, ReadsNodesAttrsAndParams) {
    const nlp::ModelFile f = nlp::ModelFile::parse(small_model(), "ner");
    ASSERT_EQ(f.nodes().size(), 2u);
    EXPECT_EQ(f.nodes()[1].name, "linear");
    EXPECT_EQ(f.dim(1, "nO"), 2);
    EXPECT_FALSE(f.dim(0, "nO").has_value());
    EXPECT_EQ(f.attr_int(0, "seed"), 8);
    const nlp::Array& b = f.param(1, "b", {2});
    EXPECT_EQ(b.data, (std::vector<float>{1.0f, 2.0f}));

    nlp::LayerPtr lin = nlp::leaf("linear");
    nlp::LayerPtr root = nlp::chain({lin, nlp::leaf("noop")});
    // The walk has three layers, the file two.
    EXPECT_NE(message_of([&] { f.match(*root); }).find("2 layers"), std::string::npos);
    // A leaf renamed and given one child makes a walk of two layers whose names equal the file's,
    // so lin pairs with node 1. The next tree has the same count but another second name, which
    // reaches the name check.
    nlp::LayerPtr good = nlp::leaf("linear>>noop");
    good->layers = {lin};
    const auto nodes = f.match(*good);
    EXPECT_EQ(nodes.at(lin.get()), 1u);
    nlp::LayerPtr other = nlp::leaf("linear>>noop");
    other->layers = {nlp::leaf("maxout")};
    EXPECT_NE(message_of([&] { f.match(*other); }).find("'maxout'"), std::string::npos);
}

TEST(NlpModelIo, ShapeMismatchNamesComponentLayerAndParameter) {
    const nlp::ModelFile f = nlp::ModelFile::parse(small_model(), "ner");
    const std::string msg = message_of([&] { f.param(1, "W", {2, 4}); });
    EXPECT_NE(msg.find("component 'ner'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("parameter 'W'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(2, 3)"), std::string::npos) << msg;
    EXPECT_NE(message_of([&] { f.param(1, "G", {2}); }).find("missing"), std::string::npos);
}

TEST(NlpModelIo, RejectsWrongTypesAndSizes) {
    EXPECT_NE(message_of([] {
                  nlp::ModelFile::parse(small_model({2, 3}, "<f8"), "ner");
              }).find("<f8"),
              std::string::npos);
    // A 2 × 3 float32 array needs 24 bytes; five floats give 20.
    EXPECT_NE(message_of([] {
                  nlp::ModelFile::parse(small_model({2, 3}, "<f4", 5), "ner");
              }).find("bytes of data"),
              std::string::npos);
    EXPECT_THROW(nlp::ModelFile::parse(small_model({2, -3}), "ner"), nlp::LoadError);
    // Read as msgpack, the byte 0x93 opens an array of three elements, not the map a model file
    // starts with.
    EXPECT_THROW(nlp::ModelFile::parse(QByteArray("\x93NUMPY"), "ner"), nlp::LoadError);
}

TEST(NlpModelIo, EveryTruncationIsALoadError) {
    const QByteArray full = small_model();
    // Stops one byte short of the full length, since the complete file must parse.
    for (qsizetype n = 0; n < full.size(); ++n)
        EXPECT_THROW(nlp::ModelFile::parse(full.left(n), "ner"), nlp::LoadError) << "length " << n;
}

TEST(NlpModelIo, ForgedCountsDoNotAllocate) {
    // An array header announcing 2^32 - 1 elements in a 6-byte file.
    const QByteArray forged("\xdd\xff\xff\xff\xff\x00", 6);
    EXPECT_THROW(nlp::ModelFile::parse(forged, "ner"), nlp::LoadError);
    // A binary header announcing 2^31 - 1 bytes with a single byte behind it.
    const QByteArray forged_bin("\xc6\x7f\xff\xff\xff\x00", 6);
    EXPECT_THROW(nlp::ModelFile::parse(forged_bin, "ner"), nlp::LoadError);
}

namespace {
QByteArray moves_file(const std::string& json) {
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(2);
    pack_str(p, "moves");
    pack_str(p, json);
    pack_str(p, "cfg");
    p.pack_map(1);
    pack_str(p, "neg_key");
    p.pack_nil();
    return QByteArray(buf.data(), static_cast<qsizetype>(buf.size()));
}

// Writes moves as text such as B-LOC. The position in kinds must equal the numeric value of the
// move's kind, and label index 0 means no label, so only the letter is written.
std::vector<std::string> names(const nlp::NerMoves& m) {
    const char* kinds = "?BILUO";
    std::vector<std::string> out;
    for (const nlp::Move& mv : m.moves)
        out.push_back(std::string(1, kinds[static_cast<int>(mv.kind)]) +
                      (mv.label ? "-" + m.labels[mv.label].toStdString() : std::string()));
    return out;
}
} // namespace

TEST(NlpMoves, OrderFollowsActionsThenFrequencies) {
    // Labels by falling frequency, ties by falling label; negative frequencies come after the others.
    const auto m = nlp::NerMoves::from_bytes(
        moves_file(
            R"({"0":{},"1":{"PER":5,"LOC":9,"ORG":5},"3":{"LOC":1,"MISC":-1},"4":{"":1,"PER":2},"5":{"":1,"X":3}})"),
        "ner");
    // Sorting is within an action: PER and ORG tie at 5, and PER comes first as the later name.
    // The negative L-MISC goes behind even O. Action 5 yields one bare O, and its label X reaches
    // neither the moves nor entity_labels.
    EXPECT_EQ(names(m),
              (std::vector<std::string>{"B-LOC", "B-PER", "B-ORG", "L-LOC", "U-PER", "U", "O", "L-MISC"}));
    EXPECT_EQ(m.entity_labels(), QStringList({"LOC", "MISC", "ORG", "PER"}));
}

TEST(NlpMoves, RejectsMalformedFiles) {
    // In order: a map header with no entry behind it, text that is not JSON, a frequency that is a
    // string, an unknown action number, and a file that yields no move.
    EXPECT_THROW(nlp::NerMoves::from_bytes(QByteArray("\x81", 1), "ner"), nlp::LoadError);
    EXPECT_THROW(nlp::NerMoves::from_bytes(moves_file("not json"), "ner"), nlp::LoadError);
    EXPECT_THROW(nlp::NerMoves::from_bytes(moves_file(R"({"1":{"PER":"x"}})"), "ner"), nlp::LoadError);
    EXPECT_THROW(nlp::NerMoves::from_bytes(moves_file(R"({"9":{"PER":1}})"), "ner"), nlp::LoadError);
    EXPECT_THROW(nlp::NerMoves::from_bytes(moves_file(R"({"0":{}})"), "ner"), nlp::LoadError);
}

namespace {
// ASSERT_TRUE returns from the function it stands in, so this must stay void. The file is flushed
// and closed when f goes out of scope.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray npy(std::int64_t rows, std::int64_t cols, const std::vector<float>& data,
               const char* descr = "<f4") {
    QByteArray header = QStringLiteral("{'descr': '%1', 'fortran_order': False, 'shape': (%2, %3), }")
                            .arg(QLatin1String(descr))
                            .arg(rows)
                            .arg(cols)
                            .toLatin1();
    // Pads so that the 10 bytes before the header, the header and its newline fill a multiple of
    // 64. For a 2 × 3 table of <f4 the text has 59 characters; 58 spaces and the newline bring the
    // total to 128, where the floats start.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    QByteArray out("\x93NUMPY\x01\x00", 8);
    // The header length is two bytes, low byte first, and counts the padding and newline.
    out += char(header.size() & 0xff);
    out += char(header.size() >> 8);
    out += header;
    out += QByteArray(reinterpret_cast<const char*>(data.data()),
                      static_cast<qsizetype>(data.size() * sizeof(float)));
    return out;
}

QByteArray key2row(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
    msgpack::sbuffer buf;
    Packer p(buf);
    p.pack_map(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [k, v] : entries) {
        p.pack(k);
        p.pack(v);
    }
    return QByteArray(buf.data(), static_cast<qsizetype>(buf.size()));
}
} // namespace

TEST(NlpVectors, MapsTheTableAndFindsRows) {
    QTemporaryDir dir;
    write(dir.filePath("vectors"), npy(2, 3, {1, 2, 3, 4, 5, 6}));
    // The first key is above the signed 64-bit maximum, so it is found only if keys stay unsigned.
    write(dir.filePath("key2row"), key2row({{0xfedcba9876543210ULL, 1}, {7, 0}}));
    write(dir.filePath("vectors.cfg"), R"({"mode":"default"})");
    const auto v = nlp::Vectors::load(dir.path());
    EXPECT_EQ(v->rows(), 2);
    EXPECT_EQ(v->width(), 3);
    EXPECT_EQ(v->find(0xfedcba9876543210ULL), 1);
    EXPECT_EQ(v->find(8), -1);
    // Row 1, column 2 is element 1 * 3 + 2 = 5 of the data, which is 6.
    EXPECT_EQ(v->row(1)[2], 6.0f);
}

TEST(NlpVectors, RejectsBadTables) {
    struct Case {
        QByteArray vectors;
        QByteArray keys;
        QByteArray cfg;
        const char* message_part;
    };
    // A two-row table has rows 0 and 1, so a key pointing to row 2 is out of range. The entry {5,
    // 1} packs into three bytes, and left(2) cuts off its row number.
    const Case cases[] = {
        {npy(2, 3, {1, 2, 3, 4, 5}), key2row({}), {}, "truncated"},
        {npy(2, 3, {1, 2, 3, 4, 5, 6}, "<f8"), key2row({}), {}, "float32"},
        {npy(2, 3, {1, 2, 3, 4, 5, 6}), key2row({{5, 2}}), {}, "row 2"},
        {npy(2, 3, {1, 2, 3, 4, 5, 6}), key2row({{5, 1}}).left(2), {}, "key2row"},
        {npy(2, 3, {1, 2, 3, 4, 5, 6}), key2row({}), R"({"mode":"floret"})", "floret"},
        {QByteArray("NUMPY"), key2row({}), {}, "not a NumPy"},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps one case's vectors.cfg from reaching the next; cases with an
        // empty cfg have no such file.
        QTemporaryDir dir;
        write(dir.filePath("vectors"), c.vectors);
        write(dir.filePath("key2row"), c.keys);
        if (!c.cfg.isEmpty())
            write(dir.filePath("vectors.cfg"), c.cfg);
        const std::string msg = message_of([&] { nlp::Vectors::load(dir.path()); });
        EXPECT_NE(msg.find(c.message_part), std::string::npos) << msg;
    }
}
