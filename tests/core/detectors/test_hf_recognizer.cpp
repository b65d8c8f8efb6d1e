// The transformer recognizer: where it finds the model, the one shared pipeline, the label mapping and the
// analysis rules, damaged models, long texts, fetching a model by identifier from a local hub, and the
// presence answers of the transformer variant. The real runtime runs the tiny reference model.

#include "core/detectors/hf_recognizer.h"

#include "../components/component_fixtures.h"
#include "analysis/analyzer_engine.h"
#include "core/detectors/presidio_detector.h"
#include "core/language_manager.h"
#include "core/models_manager.h"
#include "core/transformer_deps.h"
#include "core/utils/logging.h"
#include "core/utils/paths.h"
#include "nlp/pipeline.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace velarion;

namespace {

// Spans in this sentence, end excluded: "Marco Rossi" is 0 to 11, "Ferrari S.p.A." 26 to 40 and
// "Maranello" 43 to 52. Tests below compare against these offsets, so a changed word moves their
// expected values.
const QString kItalian = QStringLiteral("Marco Rossi lavora per la Ferrari S.p.A. a Maranello.");

QString tiny_model() {
    return velarion::testing::fixtures_dir() + QStringLiteral("/bert/tiny_wikineural");
}

// Collects formatted log lines while it lives. The handler holds a pointer to this object, so it
// must not be copied or moved, and the destructor has to take the handler off before the list goes
// away.
struct LogCapture {
    QStringList lines;
    int id;
    LogCapture() {
        id = logging::add_root_handler(
            [this](const logging::Record& r) { lines << logging::format_record(r); });
    }
    ~LogCapture() { logging::remove_root_handler(id); }
    // Matches the start of a line only, so a message can be counted without its changing end, such
    // as a path or the text of an error.
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& l : lines)
            n += l.startsWith(prefix);
        return n;
    }
    QString joined() const { return lines.join(u'\n'); }
};

const QString kHf = QStringLiteral("INFO  core.detectors.hf_recognizer  ");

analysis::RecognizerResult result(const QString& type, qsizetype start, qsizetype end, double score) {
    analysis::RecognizerResult r;
    r.entity_type = type;
    r.start = start;
    r.end = end;
    r.score = score;
    return r;
}

bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Gives the model folder's config.json a width its weights do not have.
bool write_config_mismatch(const QString& dir) {
    QFile f(dir + "/config.json");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray cfg = f.readAll();
    f.close();
    // The search text has to match the fixture's config.json down to the blank after the colon,
    // since replace leaves the bytes alone when nothing matches.
    cfg.replace("\"hidden_size\": 64", "\"hidden_size\": 32");
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(cfg) == cfg.size();
}

// A pipeline that answers with fixed entries and counts its calls.
class FakePipeline : public HfPipeline {
public:
    explicit FakePipeline(QList<QVariantMap> entries, bool fail = false)
        : entries_(std::move(entries)), fail_(fail) {}
    QList<QVariantMap> operator()(const QString&) const override {
        ++calls;
        if (fail_)
            throw std::runtime_error("boom");
        return entries_;
    }
    // Mutable because the call operator is const; tests read it to tell whether the model was
    // asked.
    mutable int calls = 0;

private:
    QList<QVariantMap> entries_;
    bool fail_;
};

// Each test starts with no shared pipeline, the application folder in a temporary folder of its own and no
// per-user copy of the model; it may install the tiny model in either place.
class HfRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logging::configure_root(logging::Level::Info);
        // The shared pipeline and the factory outlive a test object, so both are cleared before
        // the test as well as after it. An empty factory leaves the loading to the real code.
        HuggingFaceRecognizer::_reset_shared_pipeline();
        HuggingFaceRecognizer::_set_pipeline_factory({});
        ASSERT_TRUE(app_.isValid());
        previous_app_ = application_dir();
        set_application_dir(app_.path());
        QDir(user_hf_model_dir()).removeRecursively();
        previous_endpoint_ = qgetenv("HF_ENDPOINT");
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9"); // nothing may reach the real hub
    }
    void TearDown() override {
        HuggingFaceRecognizer::_reset_shared_pipeline();
        HuggingFaceRecognizer::_set_pipeline_factory({});
        QDir(user_hf_model_dir()).removeRecursively();
        set_application_dir(previous_app_);
        qputenv("HF_ENDPOINT", previous_endpoint_);
    }
    void install_user(const QString& from = tiny_model()) {
        ASSERT_TRUE(velarion::testing::copy_tree(from, user_hf_model_dir()));
    }
    void install_bundled() {
        ASSERT_TRUE(velarion::testing::copy_tree(tiny_model(), bundled_hf_model_dir()));
    }
    // To be called before a recognizer is constructed, because the pipeline is obtained there. The
    // factory ignores its two arguments and hands out the same object each time, which the
    // returned pointer shares with the test for reading the call count.
    std::shared_ptr<FakePipeline> use_fake(QList<QVariantMap> entries, bool fail = false) {
        auto fake = std::make_shared<FakePipeline>(std::move(entries), fail);
        HuggingFaceRecognizer::_set_pipeline_factory(
            [fake](const QString&, const QString&) -> std::shared_ptr<const HfPipeline> { return fake; });
        return fake;
    }

    QTemporaryDir app_;
    QString previous_app_;
    QByteArray previous_endpoint_;
};

TEST_F(HfRecognizerTest, ModelLocationOrder) {
    LogCapture log;
    EXPECT_EQ(_resolve_model_path("Owner/model"), "Owner/model");
    EXPECT_EQ(
        log.count(kHf + "Modello HF non trovato localmente, verrà scaricato da HuggingFace Hub: Owner/model"),
        1);
    // A folder without config.json is not a model.
    ASSERT_TRUE(QDir().mkpath(bundled_hf_model_dir()));
    ASSERT_TRUE(QDir().mkpath(user_hf_model_dir()));
    EXPECT_EQ(_resolve_model_path("Owner/model"), "Owner/model");
    ASSERT_TRUE(QDir().mkpath(user_hf_model_dir() + "/config.json")); // a folder, not a file
    EXPECT_EQ(_resolve_model_path("Owner/model"), "Owner/model");
    // The folder called config.json stands where the fixture's file of that name has to be copied.
    QDir(user_hf_model_dir()).removeRecursively();
    // The rest installs the fixture model.
    VELARION_REQUIRE_FIXTURES();
    install_user();
    EXPECT_EQ(_resolve_model_path("Owner/model"), user_hf_model_dir());
    EXPECT_EQ(log.count(kHf + "Modello HF trovato in cache utente: " + user_hf_model_dir()), 1);
    // The copy beside the program wins, whatever the identifier says.
    install_bundled();
    EXPECT_EQ(_resolve_model_path("Other/name"), bundled_hf_model_dir());
    EXPECT_EQ(log.count(kHf + "Modello HF trovato in bundle: " + bundled_hf_model_dir()), 1);
    EXPECT_TRUE(user_hf_model_dir().startsWith(velarion::testing::sandbox_dir()));
    EXPECT_TRUE(user_hf_model_dir().endsWith("/models_hf_ner"));
}

// The answer is a string: "-1" for no accelerator, the index of a CUDA device, or "mps". The
// device with most memory is taken and the first one on a tie, so 4, 12 and 12 GB give "1". "mps"
// needs both of the last two flags. LL keeps the shift in 64 bits: 8 << 30 would not fit a 32-bit
// int.
TEST_F(HfRecognizerTest, DeviceChoice) {
    using D = AcceleratorInfo::CudaDevice;
    const struct {
        AcceleratorInfo info;
        QString device;
    } cases[] = {
        {{}, "-1"},
        {{true, {D{"A", 8LL << 30}}, false, false}, "0"},
        {{true, {D{"A", 8LL << 30}, D{"B", 8LL << 30}}, false, false}, "0"},
        {{true, {D{"A", 4LL << 30}, D{"B", 12LL << 30}, D{"C", 12LL << 30}}, false, false}, "1"},
        {{false, {}, true, true}, "mps"},
        {{false, {}, true, false}, "-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_choose_device(c.info), c.device);
    LogCapture log;
    _choose_device({true, {D{"A", 4LL << 30}, D{"B", 12LL << 30}}, false, false});
    EXPECT_EQ(log.lines, QStringList{kHf + "Selezionata GPU CUDA 1: B (12.0 GB VRAM)"});
    // This build has no GPU code.
    EXPECT_EQ(_choose_device(accelerator_info()), "-1");
}

TEST_F(HfRecognizerTest, LoadsOnceAndEveryLanguageReusesThePipeline) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    LogCapture log;
    HfRecognizerOptions it;
    it.supported_language = "it";
    const HuggingFaceRecognizer first(it);
    EXPECT_EQ(first.name(), "HuggingFaceRecognizer_it");
    EXPECT_EQ(first.supported_entities(), (QStringList{"PERSON", "LOCATION", "ORGANIZATION"}));
    EXPECT_EQ(first.model_name(), DEFAULT_HF_MODEL);
    EXPECT_TRUE(first.has_pipeline());
    EXPECT_EQ(log.count(kHf + "Caricamento modello HF '" + user_hf_model_dir() + "' (device=-1)..."), 1)
        << log.joined().toStdString();
    EXPECT_EQ(log.count(kHf + "Modello HF caricato con successo."), 1);
    // The second language touches neither the disk nor the model: even with the copy gone it works.
    QDir(user_hf_model_dir()).removeRecursively();
    HfRecognizerOptions en;
    en.supported_language = "en";
    // This name has no effect here: once a pipeline exists, a new recognizer takes it without
    // looking at its own model name.
    en.model_name = "Another/model";
    const HuggingFaceRecognizer second(en);
    EXPECT_EQ(log.count(kHf + "Riuso pipeline HF condivisa per lingua 'en'"), 1);
    EXPECT_EQ(log.count(kHf + "Caricamento modello HF"), 1);
    const auto a = first.analyze(kItalian, {}, {});
    EXPECT_EQ(second.analyze(kItalian, {}, {}), a);
    HfRecognizerOptions blank;
    blank.supported_language = "";
    const HuggingFaceRecognizer third(blank);
    EXPECT_EQ(log.count(kHf + "Riuso pipeline HF condivisa per lingua '?'"), 1);
}

// The real model through the analyzer: its groups mapped to entity types with their mean scores.
TEST_F(HfRecognizerTest, FindingsThroughTheAnalyzer) {
    VELARION_REQUIRE_FIXTURES();
    install_bundled();
    analysis::AnalyzerEngine engine(nullptr, {"it"});
    engine.registry().add_recognizer(std::make_shared<HuggingFaceRecognizer>());
    auto results = engine.analyze(kItalian, "it");
    // The table below is in text order, and no two expected findings start at the same place, so
    // start alone settles the order.
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    // The closing full stop, 52 to 53, is a finding of the tiny model as well. The row stands for
    // what that model answers, not for what a reader would call an organization.
    const struct {
        const char* type;
        qsizetype start, end;
        double score;
    } want[] = {
        {"PERSON", 0, 11, 0.977232},
        {"ORGANIZATION", 26, 40, 0.926550},
        {"LOCATION", 43, 52, 0.999055},
        {"ORGANIZATION", 52, 53, 0.626605},
    };
    // Stops here on a different count, because the loop indexes both lists with one counter.
    ASSERT_EQ(results.size(), std::size(want));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].entity_type, want[i].type) << i;
        EXPECT_EQ(results[i].start, want[i].start) << i;
        EXPECT_EQ(results[i].end, want[i].end) << i;
        EXPECT_NEAR(results[i].score, want[i].score, 1e-4) << i;
    }
}

// Before the windows, a text longer than the model's positions failed in the model and the recognizer
// gave nothing; now its far end is analysed as well.
TEST_F(HfRecognizerTest, LongTextsAreAnalysedToTheEnd) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    LogCapture log;
    const HuggingFaceRecognizer r;
    QString text;
    // Each sentence has 59 characters with its trailing blank, so the test sentence starts at 708
    // and Maranello is expected from 751 to 760.
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Il contratto è stato firmato ieri e il documento è pronto. ");
    const qsizetype at = text.size();
    text += kItalian;
    const auto results = r.analyze(text, {}, {});
    // An error during inference does not reach the caller, it is logged and gives an empty result;
    // hence the check of the log beside that of the findings.
    EXPECT_EQ(log.count("ERROR"), 0) << log.joined().toStdString();
    const bool found = std::any_of(results.begin(), results.end(), [&](const auto& f) {
        return f.entity_type == "LOCATION" && f.start == at + 43 && f.end == at + 52;
    });
    EXPECT_TRUE(found);
}

// VELARION_WORKERS bounds the threads the recognizer's encoder runs on, as it bounds the pipelines': with 1
// it starts none beside the caller, with 3 two of the runtime's pool. Counted in a process of its own,
// where the pool starts empty.
using HfRecognizerDeathTest = HfRecognizerTest;
TEST_F(HfRecognizerDeathTest, TheWorkersSettingBoundsTheEncodersThreads) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    // The threadsafe style starts the test program again for the child process and runs this test
    // there up to the block, instead of just forking with the threads that already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step went wrong: 3 for no findings at all, 1 for a changed thread
    // count with one worker, 2 for a wrong number of new threads with three.
    EXPECT_EXIT(
        {
            const auto threads = [] {
                // Linux keeps one folder per thread of the process here, so their number is the
                // number of live threads.
                return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                            .size());
            };
            QString text;
            for (int i = 0; i < 30; ++i)
                text += kItalian + u' ';
            const HuggingFaceRecognizer r;
            qputenv("VELARION_WORKERS", "1");
            // A sanitizer starts a helper thread of its own with the process's second thread: one started
            // and joined here counts it in the start.
            std::thread([] {}).join();
            const int start = threads();
            if (r.analyze(text, {}, {}).empty())
                std::_Exit(3);
            if (threads() != start) {
                std::fprintf(stderr, "one worker: %d threads, %d before\n", threads(), start);
                std::_Exit(1);
            }
            qputenv("VELARION_WORKERS", "3");
            r.analyze(text, {}, {});
            if (threads() <= start || threads() > start + 2) {
                // Reached when no thread was added or more than two were: with 2 at the start, 3
                // and 4 pass while 2 and 5 do not.
                std::fprintf(stderr, "three workers: %d threads, %d before\n", threads(), start);
                std::_Exit(2);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(HfRecognizerTest, EntriesMappedScoredAndFiltered) {
    // Three of the nine entries survive. Dropped are a label without a mapping, an entry without a
    // label, those without a start or an end, one whose end 99 lies beyond the 23 characters, and
    // one with a null start. A missing score counts as 0.5, and a score given as text is read as a
    // number.
    const auto fake = use_fake({
        {{"entity_group", "PER"}, {"score", 0.91}, {"start", 0}, {"end", 5}},
        {{"entity_group", "MISC"}, {"score", 0.99}, {"start", 6}, {"end", 9}},
        {{"score", 0.99}, {"start", 6}, {"end", 9}},
        {{"entity_group", "LOC"}, {"start", 10}, {"end", 14}},
        {{"entity_group", "ORG"}, {"score", "0.75"}, {"start", 15}, {"end", 20}},
        {{"entity_group", "ORG"}, {"score", 0.8}, {"end", 20}},
        {{"entity_group", "ORG"}, {"score", 0.8}, {"start", 15}},
        {{"entity_group", "PER"}, {"score", 0.8}, {"start", 15}, {"end", 99}},
        {{"entity_group", "PER"}, {"score", 0.8}, {"start", QVariant()}, {"end", 20}},
    });
    const HuggingFaceRecognizer r;
    const QString text = "Mario and Roma Acme Spa";
    // PERSON comes back although only LOCATION was asked for: it is one of the recognizer's own types.
    const auto got = r.analyze(text, {"LOCATION"}, {});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], result("PERSON", 0, 5, 0.91));
    EXPECT_EQ(got[1], result("LOCATION", 10, 14, 0.5));
    EXPECT_EQ(got[2], result("ORGANIZATION", 15, 20, 0.75));
    EXPECT_EQ(fake->calls, 1);
}

TEST_F(HfRecognizerTest, LabelMappingAndSupportedEntities) {
    use_fake({{{"entity_group", "MISC"}, {"score", 0.6}, {"start", 0}, {"end", 4}},
              {{"entity_group", "PER"}, {"score", 0.9}, {"start", 5}, {"end", 9}}});
    HfRecognizerOptions empty;
    // An empty mapping counts as none given, so the defaults apply: PER becomes PERSON and MISC is
    // dropped, which leaves one finding.
    empty.label_mapping = QHash<QString, QString>{};
    const HuggingFaceRecognizer defaults(empty);
    EXPECT_EQ(defaults.label_mapping(), HuggingFaceRecognizer::DEFAULT_LABEL_MAPPING());
    EXPECT_EQ(defaults.analyze("Euro Anna", {}, {}).size(), 1u);

    HfRecognizerOptions custom;
    // A mapping replaces the defaults, it does not add to them. PER has no entry here, so "Anna"
    // is missing from both results although PERSON is supported.
    custom.label_mapping = QHash<QString, QString>{{"MISC", "NRP"}};
    custom.supported_entities = QStringList{"PERSON"};
    const HuggingFaceRecognizer r(custom);
    EXPECT_TRUE(r.analyze("Euro Anna", {}, {}).empty()); // NRP is neither requested nor supported
    const auto got = r.analyze("Euro Anna", {"NRP"}, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], result("NRP", 0, 4, 0.6));
}

TEST_F(HfRecognizerTest, BlankTextsNeverReachTheModel) {
    const auto fake = use_fake({{{"entity_group", "PER"}, {"score", 0.9}, {"start", 0}, {"end", 1}}});
    const HuggingFaceRecognizer r;
    // The null string and the ideographic and no-break spaces count as blank along with the ASCII
    // ones.
    for (const QString& blank :
         {QString(), QString("   "), QString(" \n\t\r\n "), QString::fromUtf8("\u3000\u00a0")})
        EXPECT_TRUE(r.analyze(blank, {}, {}).empty());
    EXPECT_EQ(fake->calls, 0);
    EXPECT_EQ(r.analyze("x", {}, {}).size(), 1u);
    EXPECT_EQ(fake->calls, 1);
}

TEST_F(HfRecognizerTest, InferenceErrorIsLoggedAndGivesNothing) {
    use_fake({}, true);
    HfRecognizerOptions o;
    o.model_name = "Owner/model";
    const HuggingFaceRecognizer r(o);
    // Set up after the construction so that its log lines stay out of the exact comparison below.
    LogCapture log;
    EXPECT_TRUE(r.analyze("Mario Rossi", {}, {}).empty());
    EXPECT_EQ(
        log.lines,
        QStringList{"ERROR  core.detectors.hf_recognizer  Errore durante l'inferenza di Owner/model: boom"});
}

TEST_F(HfRecognizerTest, DamagedModelFailsTheConstructionAndTheNextOneTriesAgain) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    QFile f(user_hf_model_dir() + "/model.safetensors");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A third of the file is left, so the weights end early and loading has to fail; the message
    // must name the damaged file.
    ASSERT_TRUE(f.resize(f.size() / 3));
    f.close();
    try {
        HuggingFaceRecognizer r;
        ADD_FAILURE() << "a truncated model loaded";
    } catch (const nlp::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("model.safetensors"), std::string::npos) << e.what();
    }
    QDir(user_hf_model_dir()).removeRecursively();
    install_user();
    LogCapture log;
    const HuggingFaceRecognizer r;
    // One loading line, not a line about reuse: the failed construction left nothing in the shared
    // place, so this one read the repaired folder.
    EXPECT_EQ(log.count(kHf + "Caricamento modello HF"), 1);
    EXPECT_FALSE(r.analyze(kItalian, {}, {}).empty());
}

// The detector: a language on the "trf" variant gets the recognizer; with a damaged model only the error
// line is written and the language is analysed without it.
class HfDetectorTest : public HfRecognizerTest {
protected:
    void SetUp() override {
        // The base class comes first because it sets the application folder; TearDown calls the
        // base class last.
        HfRecognizerTest::SetUp();
        QDir(user_models_dir()).removeRecursively();
        // The transformer recognizer is added to an ordinary pipeline for the language, so Italian
        // gets one here under its lg name.
        velarion::testing::install_fixture_as_italian_lg("it_test_ner_lg");
        QSettings().setValue("languages/working", QStringList{"it"});
        QSettings().setValue("models/it/variant", "trf");
    }
    void TearDown() override {
        QSettings().remove("languages/working");
        QSettings().remove("models/it/variant");
        QDir(user_models_dir()).removeRecursively();
        HfRecognizerTest::TearDown();
    }
};

TEST_F(HfDetectorTest, TrfLanguageRunsTheRecognizer) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    LogCapture log;
    // The detector reads settings and model folder while it is built, so reload has to follow the
    // installation.
    PresidioDetector::reload();
    EXPECT_EQ(log.count("ERROR"), 0) << log.joined().toStdString();
    EXPECT_EQ(log.count(kHf + "Modello HF caricato con successo."), 1);
    const auto found = PresidioDetector::instance().detect(kItalian, "it");
    // The transformer's mean score for Maranello, which no other recognizer gives.
    const bool from_model = std::any_of(found.begin(), found.end(), [](const DetectedEntity& e) {
        return e.entity_type == "LOCATION" && e.text == "Maranello" && std::abs(e.score - 0.999055) < 1e-4;
    });
    EXPECT_TRUE(from_model);
}

TEST_F(HfDetectorTest, DamagedModelLeavesTheLanguageWithoutTheRecognizer) {
    VELARION_REQUIRE_FIXTURES();
    install_user();
    // The folder looks complete, so the failure comes from loading: the config states a width of
    // 32 while the weights were made for 64.
    ASSERT_TRUE(write_config_mismatch(user_hf_model_dir()));
    LogCapture log;
    PresidioDetector::reload();
    EXPECT_EQ(
        log.count("ERROR  core.detectors.presidio_detector  Impossibile inizializzare HuggingFaceRecognizer "
                  "per 'it': "),
        1)
        << log.joined().toStdString();
    EXPECT_NE(log.joined().indexOf("config.json gives"), -1);
    EXPECT_EQ(PresidioDetector::instance().supported_languages(), QStringList{"it"});
    const auto found = PresidioDetector::instance().detect(kItalian, "it");
    // Maranello may still be found by the ordinary pipeline; what must be gone is the
    // transformer's score.
    EXPECT_FALSE(std::any_of(found.begin(), found.end(),
                             [](const DetectedEntity& e) { return std::abs(e.score - 0.999055) < 1e-4; }));
}

// A model fetched by identifier from the hub (a local server here): its files land in the per-user folder,
// the model loads, and the presence answers turn true.
TEST_F(HfRecognizerTest, FetchesAModelByIdentifier) {
    VELARION_REQUIRE_FIXTURES();
    components_test::FileServer hub;
    // The server offers each of these files under the hub's own path form: owner, name, "resolve",
    // the revision "main" and the file.
    for (const char* name : {"config.json", "vocab.txt", "tokenizer_config.json", "special_tokens_map.json",
                             "model.safetensors"}) {
        QFile f(tiny_model() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        hub.put(std::string("/Owner/tiny/resolve/main/") + name, f.readAll());
    }
    // Replaces the dead endpoint from SetUp before the constructor, which does the fetching, runs;
    // TearDown restores the earlier value.
    qputenv("HF_ENDPOINT", hub.url("").toUtf8());
    EXPECT_FALSE(is_spacy_transformers_installed());
    HfRecognizerOptions o;
    o.model_name = "Owner/tiny";
    const HuggingFaceRecognizer r(o);
    EXPECT_TRUE(QFile::exists(user_hf_model_dir() + "/model.safetensors"));
    EXPECT_FALSE(r.analyze(kItalian, {}, {}).empty());
    EXPECT_TRUE(is_spacy_transformers_installed());
    // Nothing named like an unfinished fetch may remain beside the final folder, the parent of
    // which is listed here.
    EXPECT_EQ(QDir(QFileInfo(user_hf_model_dir()).absolutePath())
                  .entryList({"models_hf_ner.partial-*"}, QDir::AllEntries | QDir::Hidden),
              QStringList{});
}

TEST_F(HfRecognizerTest, AFailedFetchLeavesNoCopy) {
    VELARION_REQUIRE_FIXTURES();
    components_test::FileServer hub;
    for (const char* name :
         {"config.json", "vocab.txt", "tokenizer_config.json", "special_tokens_map.json"}) {
        QFile f(tiny_model() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        hub.put(std::string("/Owner/tiny/resolve/main/") + name, f.readAll());
    }
    // A well-formed but empty safetensors file: eight bytes give the header length 8,
    // little-endian, then "{}" and six blanks fill it. The download can therefore succeed while
    // the load fails for want of weights. The size 16 is passed because the zero bytes would
    // otherwise end the string.
    hub.put("/Owner/tiny/resolve/main/model.safetensors", QByteArray("\x08\0\0\0\0\0\0\0{}      ", 16));
    qputenv("HF_ENDPOINT", hub.url("").toUtf8());
    HfRecognizerOptions o;
    o.model_name = "Owner/tiny";
    // Braces are needed: with parentheses the statement would declare a variable named o.
    EXPECT_THROW(HuggingFaceRecognizer{o}, nlp::LoadError);
    EXPECT_FALSE(QFileInfo::exists(user_hf_model_dir()));
    EXPECT_EQ(QDir(QFileInfo(user_hf_model_dir()).absolutePath())
                  .entryList({"models_hf_ner.partial-*"}, QDir::AllEntries | QDir::Hidden),
              QStringList{});
    // An identifier that would leave the hub's model paths is refused before any request.
    const int before = hub.hits();
    // Each breaks the form owner/name in its own way: a step upwards as the owner or in the
    // middle, a third part, a full address, a query.
    for (const char* bad : {"../etc", "Owner/../x", "Owner/tiny/extra", "http://evil/x", "Owner/tiny?x=1"}) {
        o.model_name = bad;
        EXPECT_THROW(HuggingFaceRecognizer{o}, std::runtime_error) << bad;
    }
    EXPECT_EQ(hub.hits(), before);
}

TEST_F(HfRecognizerTest, TrfPresenceFollowsTheModelFolder) {
    QSettings().setValue("languages/working", QStringList{"it"});
    QSettings().setValue("models/it/variant", "trf");
    EXPECT_FALSE(is_spacy_transformers_installed());
    EXPECT_FALSE(is_trf_available());
    EXPECT_TRUE(any_trf_model_needs_install());
    ASSERT_TRUE(QDir().mkpath(user_hf_model_dir()));
    // An empty file will do: presence is decided by config.json being there, not by reading it or
    // by the weights.
    ASSERT_TRUE(touch(user_hf_model_dir() + "/config.json"));
    EXPECT_TRUE(is_spacy_transformers_installed());
    EXPECT_TRUE(is_trf_available());
    EXPECT_FALSE(any_trf_model_needs_install());
    EXPECT_FALSE(can_install_transformer_deps());
    QDir(user_hf_model_dir()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(bundled_hf_model_dir()));
    ASSERT_TRUE(touch(bundled_hf_model_dir() + "/config.json"));
    EXPECT_TRUE(is_spacy_transformers_installed());
    EXPECT_TRUE(is_trf_bundled());
    // Nothing is left to fetch, so progress is reported once, as 1 of 1.
    int calls = 0;
    install_spacy_transformers([&](std::int64_t d, std::int64_t t) {
        ++calls;
        EXPECT_EQ(d, 1);
        EXPECT_EQ(t, 1);
    });
    EXPECT_EQ(calls, 1);
    // The plain fixture does not touch these two keys, so the test has to remove them for the ones
    // after it.
    QSettings().remove("languages/working");
    QSettings().remove("models/it/variant");
}

} // namespace
