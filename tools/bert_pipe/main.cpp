// bert_pipe [--threads N] [--truncate] [--logits] MODEL_DIR — reads the whole standard input as one UTF-8
// text, runs the model on it and prints one JSON object: "input_ids", "offsets" (code points, end
// exclusive, [0, 0] for [CLS] and [SEP]), "windows", "entities" (entity_group, score, word, start, end in
// code points) and, with --logits, "logits". --truncate keeps only the first window, as the reference
// pipeline does; by default a long text runs in overlapping windows. The offsets are of the text given: a
// byte-order mark at its start is a character like any other.

#include "core/utils/json_writer.h"
#include "nlp/bert.h"

#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: bert_pipe [--threads N] [--truncate] [--logits] MODEL_DIR < text\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    nlp::bert::RunOptions options;
    bool with_logits = false;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            options.threads = std::atoi(argv[++i]);
            if (options.threads < 1 || options.threads > 256)
                return usage();
        } else if (std::strcmp(argv[i], "--truncate") == 0) {
            options.truncate = true;
        } else if (std::strcmp(argv[i], "--logits") == 0) {
            with_logits = true;
        } else if (!dir && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            return usage();
        }
    }
    if (!dir)
        return usage();

    std::shared_ptr<const nlp::bert::Model> model;
    try {
        model = nlp::bert::Model::load(QString::fromLocal8Bit(dir));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // A byte-order mark at the start is a character of the text (fromUtf8 would drop it and shift every
    // offset by one).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8(QByteArrayView(input.data(), static_cast<qsizetype>(input.size())));
    const nlp::bert::Output out = model->run(text, options);

    // QString offsets → code points.
    std::vector<long long> cp(static_cast<std::size_t>(text.size()) + 1, 0);
    for (qsizetype i = 0, n = 0; i <= text.size(); ++i) {
        cp[static_cast<std::size_t>(i)] = n;
        if (i < text.size() && !(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++n;
    }
    // A position between the two halves of a pair never occurs in offsets; count it as the pair's start.
    const auto at = [&](qsizetype i) {
        return i > 0 && i < text.size() && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()
                   ? cp[static_cast<std::size_t>(i - 1)]
                   : cp[static_cast<std::size_t>(i)];
    };

    namespace json = velarion::json;
    json::Array ids;
    json::Array offsets;
    for (std::size_t i = 0; i < out.encoding.ids.size(); ++i) {
        ids.emplace_back(out.encoding.ids[i]);
        offsets.emplace_back(json::Array{at(out.encoding.starts[i]), at(out.encoding.ends[i])});
    }
    json::Array entities;
    for (const nlp::bert::EntityGroup& g : out.entities)
        entities.emplace_back(json::Object{{"entity_group", g.entity_group},
                                           {"score", static_cast<double>(g.score)},
                                           {"word", g.word},
                                           {"start", at(g.start)},
                                           {"end", at(g.end)}});
    json::Object result{{"input_ids", std::move(ids)},
                        {"offsets", std::move(offsets)},
                        {"windows", out.windows},
                        {"window_starts",
                         [&] {
                             json::Array a;
                             for (int w : out.window_starts)
                                 a.emplace_back(w);
                             return a;
                         }()},
                        {"entities", std::move(entities)}};
    if (with_logits) {
        json::Array rows;
        for (std::size_t r = 0; r < out.encoding.ids.size(); ++r) {
            json::Array row;
            for (int j = 0; j < out.num_labels; ++j)
                row.emplace_back(static_cast<double>(
                    out.logits[r * static_cast<std::size_t>(out.num_labels) + static_cast<std::size_t>(j)]));
            rows.emplace_back(std::move(row));
        }
        result.emplace_back("logits", std::move(rows));
    }
    json::DumpOptions dump;
    dump.ensure_ascii = false;
    const QByteArray bytes = json::dumps(result, dump).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
