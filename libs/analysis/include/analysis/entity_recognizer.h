#pragma once
// Base of every recognizer: the entity types it finds and the language it serves.

#include "analysis/nlp_artifacts.h"
#include "analysis/recognizer_result.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace analysis {

// Runs task(i) for every i in [0, count), on as many threads as the caller allows, and returns once all of
// them have run (rethrowing what one threw). The analyzer knows nothing of threads: its caller gives this.
using TaskRunner = std::function<void(int count, const std::function<void(int)>& task)>;

// Starts task(i) for every i in [0, count) on threads that would otherwise wait, while the caller goes on,
// and gives the function that waits for them: it runs on the calling thread what no thread has started,
// returns once every task has run and rethrows what one threw. Dropped without being called, it waits for
// the tasks running and skips the others.
using TaskStarter = std::function<std::function<void()>(int count, std::function<void(int)> task)>;

// One recognizer's search of one text as independent tasks: run(i) for every task, on any threads at once,
// then results() once, on one thread. The results are those analyze() gives, whatever the order the tasks
// ran in. The text and artifacts it was planned for must outlive it.
class RecognizerWork {
public:
    virtual ~RecognizerWork() = default;
    virtual int tasks() const = 0;
    virtual void run(int task) = 0;
    virtual std::vector<RecognizerResult> results() = 0;
};

// Runs every task of `work` on this thread, then gives its results.
std::vector<RecognizerResult> run_here(RecognizerWork& work);

class EntityRecognizer {
public:
    EntityRecognizer(QStringList supported_entities, QString supported_language, QString name)
        : supported_entities_(std::move(supported_entities)),
          supported_language_(std::move(supported_language)), name_(std::move(name)) {}
    virtual ~EntityRecognizer() = default;

    const QStringList& supported_entities() const { return supported_entities_; }
    const QString& supported_language() const { return supported_language_; }
    const QString& name() const { return name_; }

    // Whether analyze() reads the language pipeline's artifacts. One that reads the text alone may be run
    // before the pipeline has, with empty artifacts.
    virtual bool reads_artifacts() const { return true; }

    // Findings of the requested `entities` (already filtered to this recognizer's types) in `text`.
    virtual std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                                  const NlpArtifacts& artifacts) const = 0;

    // The search of analyze() as tasks. `pieces` are the starts of the pieces the analyzer cut the text into
    // (the first is 0, then ascending); a recognizer that splits its work splits it there or by its own
    // measure. The default is one task that calls analyze().
    virtual std::unique_ptr<RecognizerWork> plan(const QString& text, const std::vector<qsizetype>& pieces,
                                                 const QStringList& entities,
                                                 const NlpArtifacts& artifacts) const;

private:
    QStringList supported_entities_;
    QString supported_language_;
    QString name_;
};

} // namespace analysis
