// nlp_pipe MODEL_DIR — reads the whole standard input as one UTF-8 text, runs the pipeline on it and prints
// {"tokens": [...], "entities": [...]} with offsets in the runtime's text offsets (UTF-16 indices). Every
// token also gives what the pipeline's components set: "tag", "pos", "morph", "dep" (empty when no
// component sets them), "head" (the head token's index; a root and every token without a parser is its
// own) and "is_sent_start" (true or false; null when no parser says). VELARION_WORKERS sets the threads the
// pipeline uses (the machine's cores without it); the output is the same for every number. A byte-order
// mark at the start of the input is a character of the text like any other.
//
// The JSON is written token by token as it is made, in the bytes the program's JSON writer gives for the
// whole document.

#include "core/utils/json_writer.h"
#include "core/utils/workers.h"
#include "nlp/pipeline.h"

#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// The output, handed to standard output in large pieces.
class Output {
public:
    ~Output() { flush(); }
    Output& operator<<(const char* s) {
        bytes_.append(s);
        return *this;
    }
    Output& operator<<(long long n) {
        bytes_.append(QByteArray::number(n));
        return *this;
    }
    Output& operator<<(bool b) { return *this << (b ? "true" : "false"); }
    // A JSON string, escaped as the program's writer escapes it (without ensure_ascii).
    Output& operator<<(const QString& s) {
        bool plain = true;
        for (const QChar c : s)
            plain = plain && c.unicode() >= 0x20 && c != u'"' && c != u'\\';
        if (plain)
            bytes_.append('"').append(s.toUtf8()).append('"');
        else
            bytes_.append(velarion::json::dumps(velarion::json::Value(s), options()).toUtf8());
        if (bytes_.size() >= kFlushBytes)
            flush();
        return *this;
    }
    void flush() {
        std::fwrite(bytes_.constData(), 1, static_cast<std::size_t>(bytes_.size()), stdout);
        bytes_.clear();
    }

private:
    static constexpr qsizetype kFlushBytes = 1 << 20;
    static const velarion::json::DumpOptions& options() {
        static const velarion::json::DumpOptions o = [] {
            velarion::json::DumpOptions d;
            d.ensure_ascii = false;
            return d;
        }();
        return o;
    }
    QByteArray bytes_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nlp_pipe MODEL_DIR < text\n");
        return 2;
    }
    std::shared_ptr<const nlp::Pipeline> pipeline;
    try {
        pipeline = nlp::Pipeline::load(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8(QByteArrayView(input.data(), static_cast<qsizetype>(input.size())));
    const nlp::Doc doc = pipeline->process(text, {.threads = velarion::workers()});

    Output out;
    out << "{\"tokens\": [";
    for (std::size_t i = 0; i < doc.tokens.size(); ++i) {
        const nlp::Token& t = doc.tokens[i];
        out << (i ? ", " : "") << "{\"text\": " << t.text() << ", \"idx\": " << static_cast<long long>(t.idx)
            << ", \"ws\": " << static_cast<bool>(t.ws) << ", \"norm\": " << t.norm()
            << ", \"lemma\": " << t.lemma() << ", \"shape\": " << t.shape()
            << ", \"is_punct\": " << static_cast<bool>(t.is_punct)
            << ", \"is_stop\": " << static_cast<bool>(t.is_stop) << ", \"tag\": " << t.tag()
            << ", \"pos\": " << t.pos() << ", \"morph\": " << t.morph()
            << ", \"head\": " << static_cast<long long>(t.head) << ", \"dep\": " << t.dep()
            << ", \"is_sent_start\": ";
        if (t.sent_start == 0) // unknown
            out << "null}";
        else
            out << (t.sent_start > 0) << "}";
    }
    out << "], \"entities\": [";
    for (std::size_t i = 0; i < doc.ents.size(); ++i) {
        const nlp::Entity& e = doc.ents[i];
        out << (i ? ", " : "") << "{\"label\": " << e.label
            << ", \"start\": " << static_cast<long long>(e.start)
            << ", \"end\": " << static_cast<long long>(e.end) << "}";
    }
    out << "]}\n";
    return 0;
}
