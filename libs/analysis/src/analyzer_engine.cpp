/*
 * Runs the recognizers of one language over a text and merges their findings into one list. The
 * engine picks recognizers from the registry, cuts the text into pieces, and turns each recognizer
 * into a work object whose numbered tasks may run on several threads. Recognizers that read the
 * text alone can start while the language pipeline is still busy; the others are planned once its
 * artifacts exist. When the tasks are done, the findings are gathered, raised by context words,
 * stripped of duplicates and cut at the threshold, in that order.
 */
#include "analysis/analyzer_engine.h"

#include "analysis/context_enhancer.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

namespace analysis {

// Only a result sorted earlier can drop a later one, so a long finding with a lower score survives
// a short one inside it: [5,10) at 0.9 and [0,20) at 0.5 are both kept, while with the scores
// swapped [5,10) goes. The length key puts the longer of two equal starts first, so that it is
// there to contain the shorter.
std::vector<RecognizerResult> remove_duplicates(std::vector<RecognizerResult> results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const RecognizerResult& a, const RecognizerResult& b) {
                         if (a.score != b.score)
                             return a.score > b.score;
                         if (a.start != b.start)
                             return a.start < b.start;
                         return (a.end - a.start) > (b.end - b.start);
                     });
    // A result is dropped when a kept one of its entity type contains its span (an equal one does too).
    // Per type, a max-tree over the kept starts gives the largest kept end among spans starting at or
    // before a position, so that many findings in a long text are not each compared with all kept ones.
    QHash<QString, int> type_of;
    std::vector<std::vector<qsizetype>> starts;
    std::vector<int> type_index(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const auto it = type_of.constFind(results[i].entity_type);
        const int t = it != type_of.constEnd() ? *it : static_cast<int>(starts.size());
        // An index equal to the number of lists means the type is new; its list must be added
        // before the next lookup for the numbering to hold.
        if (t == static_cast<int>(starts.size())) {
            type_of.insert(results[i].entity_type, t);
            starts.emplace_back();
        }
        type_index[i] = t;
        starts[static_cast<size_t>(t)].push_back(results[i].start);
    }
    std::vector<std::vector<qsizetype>> max_end(starts.size());
    for (size_t t = 0; t < starts.size(); ++t) {
        std::sort(starts[t].begin(), starts[t].end());
        starts[t].erase(std::unique(starts[t].begin(), starts[t].end()), starts[t].end());
        // One slot more than there are starts, because tree positions count from 1; the minimum
        // value stands for no kept span yet.
        max_end[t].assign(starts[t].size() + 1, std::numeric_limits<qsizetype>::min());
    }
    std::vector<RecognizerResult> kept;
    kept.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        RecognizerResult& r = results[i];
        if (r.score == kMinScore)
            continue;
        const std::vector<qsizetype>& st = starts[static_cast<size_t>(type_index[i])];
        std::vector<qsizetype>& tree = max_end[static_cast<size_t>(type_index[i])];
        qsizetype widest = std::numeric_limits<qsizetype>::min();
        // Begins at the number of starts not after r.start and clears the lowest set bit each
        // step, so the slots read cover exactly those starts. With starts {0, 5, 9} and [0,20)
        // kept, slots 1 and 2 hold 20; [5,12) begins at k = 2, reads 20 and is dropped.
        for (size_t k = static_cast<size_t>(std::upper_bound(st.begin(), st.end(), r.start) - st.begin());
             k > 0; k &= k - 1)
            widest = std::max(widest, tree[k]);
        if (widest >= r.end)
            continue;
        // The start is surely in the list, since every result's start was entered above. Adding
        // the lowest set bit visits each slot whose range covers this position, the counterpart of
        // the query's steps.
        for (size_t k = static_cast<size_t>(std::lower_bound(st.begin(), st.end(), r.start) - st.begin()) + 1;
             k < tree.size(); k += k & (~k + 1))
            tree[k] = std::max(tree[k], r.end);
        kept.push_back(std::move(r));
    }
    return kept;
}

// Runs the tasks in order on the calling thread; the results are asked for only after the last
// one.
std::vector<RecognizerResult> run_here(RecognizerWork& work) {
    for (int i = 0; i < work.tasks(); ++i)
        work.run(i);
    return work.results();
}

namespace {

// The default work of a recognizer that does not split its text: a single task. It refers to the
// recognizer, the text and the artifacts, which must outlive it.
class WholeTextWork : public RecognizerWork {
public:
    WholeTextWork(const EntityRecognizer& recognizer, const QString& text, const QStringList& entities,
                  const NlpArtifacts& artifacts)
        : recognizer_(recognizer), text_(text), entities_(entities), artifacts_(artifacts) {}
    int tasks() const override { return 1; }
    void run(int) override { results_ = recognizer_.analyze(text_, entities_, artifacts_); }
    // Moves the findings out, so they can be taken once, after run().
    std::vector<RecognizerResult> results() override { return std::move(results_); }

private:
    const EntityRecognizer& recognizer_;
    const QString& text_;
    // A copy, unlike its neighbours: the engine passes a list that ends with its planning loop's
    // iteration, before the task runs.
    const QStringList entities_;
    const NlpArtifacts& artifacts_;
    std::vector<RecognizerResult> results_;
};

} // namespace

std::unique_ptr<RecognizerWork> EntityRecognizer::plan(const QString& text, const std::vector<qsizetype>&,
                                                       const QStringList& entities,
                                                       const NlpArtifacts& artifacts) const {
    return std::make_unique<WholeTextWork>(*this, text, entities, artifacts);
}

// Piece starts are strictly increasing and begin with 0, even for an empty text. piece_size must
// be positive or the loop would not advance. With size 100, 250 characters and a line feed at 110,
// the search covers 100 to 124 and cuts at 111; the next search still begins at 200, giving 0,
// 111, 200.
std::vector<qsizetype> piece_starts(const QString& text, qsizetype piece_size) {
    std::vector<qsizetype> starts{0};
    const qsizetype n = text.size();
    for (qsizetype at = piece_size; at < n; at += piece_size) {
        // Just after a line feed where there is one close by: values seldom run across lines, so the walks
        // of both pieces meet at once.
        const qsizetype feed = QStringView(text).sliced(at, std::min(n - at, piece_size / 4)).indexOf(u'\n');
        qsizetype cut = feed >= 0 ? at + feed + 1 : at;
        // Moves past the second half of a surrogate pair, so that no piece begins inside a
        // character.
        if (cut < n && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate())
            ++cut;
        if (cut < n && cut > starts.back())
            starts.push_back(cut);
    }
    return starts;
}

void RecognizerRegistry::add_recognizer(std::shared_ptr<const EntityRecognizer> recognizer) {
    if (!recognizer)
        throw std::invalid_argument("Cannot add an empty recognizer");
    recognizers_.push_back(std::move(recognizer));
}

std::vector<std::shared_ptr<const EntityRecognizer>>
RecognizerRegistry::get_recognizers(const QString& language, const QStringList& entities) const {
    std::vector<std::shared_ptr<const EntityRecognizer>> out;
    for (const auto& r : recognizers_) {
        if (r->supported_language() != language)
            continue;
        if (!entities.isEmpty()) {
            // One shared entity type is enough to be chosen; the engine later narrows the list it
            // passes on.
            const bool wanted = std::any_of(r->supported_entities().begin(), r->supported_entities().end(),
                                            [&](const QString& e) { return entities.contains(e); });
            if (!wanted)
                continue;
        }
        out.push_back(r);
    }
    return out;
}

AnalyzerEngine::AnalyzerEngine(std::shared_ptr<const NlpEngine> nlp_engine, QStringList supported_languages)
    : nlp_engine_(std::move(nlp_engine)), supported_languages_(std::move(supported_languages)) {}

std::vector<RecognizerResult> AnalyzerEngine::analyze(const QString& text, const QString& language,
                                                      const QStringList& entities, double score_threshold,
                                                      const std::optional<QString>& nlp_text,
                                                      const TaskRunner& run, const TaskStarter& start) const {
    if (!supported_languages_.contains(language))
        throw std::invalid_argument(
            QStringLiteral("No matching recognizers were found to serve the request (language: %1)")
                .arg(language)
                .toStdString());
    // The artifacts' offsets are applied to the analysed text, so both texts must have the same
    // length.
    if (nlp_text && nlp_text->size() != text.size())
        throw std::invalid_argument("The pipeline's text must have the length of the analysed text");
    const auto recognizers = registry_.get_recognizers(language, entities);
    // An empty request means every type the chosen recognizers support.
    QStringList requested = entities;
    if (requested.isEmpty())
        for (const auto& r : recognizers)
            for (const QString& e : r->supported_entities())
                if (!requested.contains(e))
                    requested.push_back(e);

    const auto run_all = [&run](int count, const std::function<void(int)>& task) {
        if (run)
            run(count, task);
        else
            for (int i = 0; i < count; ++i)
                task(i);
    };
    // The recognizers' tasks, a list for each step: the long ones of one recognizer and the short ones of the
    // others share the threads.
    const std::vector<qsizetype> pieces = piece_starts(text, kPieceSize);
    const NlpArtifacts no_artifacts;
    // Sized once and never grown while tasks run: the second planning fills other slots while
    // early tasks use theirs.
    std::vector<std::unique_ptr<RecognizerWork>> work(recognizers.size());
    using Tasks = std::vector<std::pair<std::size_t, int>>; // (recognizer, its task)
    // Plans the recognizers that have no work yet. The first call may take those that read the
    // text alone; the second takes whatever is left, which is all of them when nothing was started
    // early.
    const auto plan = [&](bool text_alone, const NlpArtifacts& artifacts) {
        Tasks tasks;
        for (std::size_t k = 0; k < recognizers.size(); ++k) {
            const EntityRecognizer& r = *recognizers[k];
            if (work[k] || (text_alone && r.reads_artifacts()))
                continue;
            QStringList own;
            for (const QString& e : r.supported_entities())
                if (requested.contains(e))
                    own.push_back(e);
            work[k] = r.plan(text, pieces, own, artifacts);
            for (int t = 0; t < work[k]->tasks(); ++t)
                tasks.emplace_back(k, t);
        }
        return tasks;
    };
    // The returned function refers to the task list, which must therefore live until its tasks
    // have ended.
    const auto runner = [&work](const Tasks& tasks) {
        return [&work, &tasks](int i) {
            const auto [w, t] = tasks[static_cast<std::size_t>(i)];
            work[w]->run(t);
        };
    };
    // The recognizers that read the text alone run while the pipeline does, in the time its threads would
    // wait. Declared after what the tasks read, so that leaving early waits for them first.
    Tasks early;
    std::function<void()> wait_early;
    if (start) {
        early = plan(true, no_artifacts);
        if (!early.empty())
            wait_early = start(static_cast<int>(early.size()), runner(early));
    }
    // Without an engine the artifacts are empty, so the enhancer finds no words and raises no
    // score.
    const NlpArtifacts artifacts =
        nlp_engine_ ? nlp_engine_->process(nlp_text ? *nlp_text : text, language) : NlpArtifacts{};
    const Tasks rest = plan(false, artifacts);
    run_all(static_cast<int>(rest.size()), runner(rest));
    // The early tasks must have ended before any results are read.
    if (wait_early)
        wait_early();
    std::vector<RecognizerResult> results;
    // Gathered in registry order, not in the order tasks finish, so that ties in the later stable
    // sort do not depend on the threads. Types that were not requested are filtered out here.
    for (const auto& w : work) {
        for (auto& f : w->results())
            if (requested.contains(f.entity_type))
                results.push_back(std::move(f));
    }
    work.clear();
    // Each finding is raised on its own; the pieces only share what the enhancer remembers of a token.
    constexpr std::size_t kEnhanced = 4096;
    // Rounds up: 5000 findings make two chunks, of 4096 and 904, and none make zero. The chunks do
    // not overlap, so they can be changed in parallel.
    const int chunks = static_cast<int>((results.size() + kEnhanced - 1) / kEnhanced);
    run_all(chunks, [&](int c) {
        const std::size_t from = static_cast<std::size_t>(c) * kEnhanced;
        LemmaContextAwareEnhancer().enhance(
            std::span(results).subspan(from, std::min(kEnhanced, results.size() - from)), artifacts);
    });
    // Must follow the raising, since the score decides which duplicate stays. Applying the
    // threshold afterwards loses nothing: a dropped result never scored higher than the one that
    // contained it. A score equal to the threshold stays.
    results = remove_duplicates(std::move(results));
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [&](const RecognizerResult& r) { return r.score < score_threshold; }),
                  results.end());
    return results;
}

} // namespace analysis
