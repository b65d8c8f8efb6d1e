// nlp_pipe MODEL_DIR — reads the whole standard input as one UTF-8 text, runs the pipeline on it and prints
// {"tokens": [...], "entities": [...]} with offsets in the runtime's text offsets (UTF-16 indices). Every
// token also gives what the pipeline's components set: "tag", "pos", "morph", "dep" (empty when no
// component sets them), "head" (the head token's index; a root and every token without a parser is its
// own) and "is_sent_start" (true or false; null when no parser says). VELARION_WORKERS sets the threads the
// pipeline uses (the machine's cores without it); the output is the same for every number. A byte-order
// mark at the start of the input is a character of the text like any other.

#include "core/utils/json_writer.h"
#include "core/utils/workers.h"
#include "nlp/pipeline.h"

#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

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
    // A byte-order mark at the start is a character of the text (fromUtf8 would drop it and shift every
    // offset by one).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8(QByteArrayView(input.data(), static_cast<qsizetype>(input.size())));
    const nlp::Doc doc = pipeline->process(text, {.threads = velarion::workers()});

    namespace json = velarion::json;
    json::Array tokens;
    tokens.reserve(doc.tokens.size());
    for (const nlp::Token& t : doc.tokens) {
        json::Value sent_start; // null: unknown
        if (t.sent_start != 0)
            sent_start = json::Value(t.sent_start > 0);
        tokens.emplace_back(json::Object{{"text", t.text()},
                                         {"idx", static_cast<long long>(t.idx)},
                                         {"ws", t.ws},
                                         {"norm", t.norm()},
                                         {"lemma", t.lemma()},
                                         {"shape", t.shape()},
                                         {"is_punct", t.is_punct},
                                         {"is_stop", t.is_stop},
                                         {"tag", t.tag()},
                                         {"pos", t.pos()},
                                         {"morph", t.morph()},
                                         {"head", static_cast<long long>(t.head)},
                                         {"dep", t.dep()},
                                         {"is_sent_start", sent_start}});
    }
    json::Array entities;
    for (const nlp::Entity& e : doc.ents) {
        entities.emplace_back(json::Object{{"label", e.label},
                                           {"start", static_cast<long long>(e.start)},
                                           {"end", static_cast<long long>(e.end)}});
    }
    json::DumpOptions options;
    options.ensure_ascii = false;
    const QString out =
        json::dumps(json::Object{{"tokens", std::move(tokens)}, {"entities", std::move(entities)}}, options);
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
