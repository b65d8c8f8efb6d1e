/*
 * Checks the link between the stored language choices, the installed model folders and the
 * detector that loads them. Settings and model folders yield a set of pipeline locations, made of
 * the working languages plus an Italian fallback, and the detector loads whatever its pipeline
 * source returns when it is reloaded. The sources for pipelines and working languages are
 * process-wide functions that some tests replace, so the fixture connects the real ones again
 * after each test.
 */
#include "core/detection_components.h"
#include "core/detectors/entity_catalog.h"
#include "core/detectors/presidio_detector.h"
#include "core/language_manager.h"
#include "core/models_manager.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

using namespace velarion;

namespace {

// A package folder the model store counts as installed: "<name>/<name>-3.7.0" holding config.cfg.
QString fake_install(const QString& package) {
    // The configuration file is left empty: the model store only has to find it, and no test loads
    // a model from these folders. The folder is returned because the expected locations contain
    // it.
    const QString folder = QDir(user_models_dir()).filePath(package + "/" + package + "-3.7.0");
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile config(folder + "/config.cfg");
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    return folder;
}

class DetectionComponents : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        // Tests here replace the process-wide sources, and later tests in the program would
        // otherwise keep using them. The detector instance is not rebuilt.
        connect_detection_to_components();
    }
    static void clear() {
        QDir(user_models_dir()).removeRecursively();
        QSettings().remove("languages/working");
        // Removing a group key in QSettings also removes the keys below it, so no choice stored
        // under "models" survives.
        QSettings().remove("models");
    }
};

// German is a working language but has no installed model, so it is skipped and the others keep
// the order of the setting. The Italian model appears both as a working pipeline and as the
// fallback.
TEST_F(DetectionComponents, PipelinesOfTheInstalledWorkingLanguagesInTheirOrder) {
    QSettings().setValue("languages/working", QStringList{"en", "de", "it"});
    const QString en = fake_install("en_core_web_lg");
    const QString it = fake_install("it_core_news_lg");
    const DetectorPipelines pipelines = installed_detector_pipelines();
    EXPECT_EQ(pipelines.working, (std::vector<PipelineLocation>{{"en", en, "en_core_web_lg", "lg"},
                                                                {"it", it, "it_core_news_lg", "lg"}}));
    EXPECT_EQ(pipelines.fallback, (PipelineLocation{"it", it, "it_core_news_lg", "lg"}));
}

TEST_F(DetectionComponents, FallbackIsTheSelectedItalianVariantElseTheDefaultModelElseNone) {
    QSettings().setValue("languages/working", QStringList{"de"});
    set_selected_variant("it", "sm");
    EXPECT_EQ(installed_detector_pipelines(), DetectorPipelines{});

    const QString lg = fake_install("it_core_news_lg");
    // The selected small model is missing, so the default large one is used, yet the location
    // still carries the selected variant "sm". Once the small model is installed, it takes over.
    EXPECT_EQ(installed_detector_pipelines().fallback, (PipelineLocation{"it", lg, "it_core_news_lg", "sm"}));
    const QString sm = fake_install("it_core_news_sm");
    EXPECT_EQ(installed_detector_pipelines().fallback, (PipelineLocation{"it", sm, "it_core_news_sm", "sm"}));
    EXPECT_TRUE(installed_detector_pipelines().working.empty());
}

TEST_F(DetectionComponents, EntityCatalogueWithoutSourceHasNoWorkingLanguages) {
    QSettings().setValue("languages/working", QStringList{"de"});
    EXPECT_EQ(get_selected_language_codes(), QStringList{"de"});
    // An empty function disconnects the source: the stored "de" is no longer seen, and only the
    // base entity types remain.
    set_working_languages_source({});
    EXPECT_EQ(get_selected_language_codes(), QStringList());
    EXPECT_EQ(get_entity_types_for_selected_languages(), base_entity_types());
    set_working_languages_source([] { return QStringList{"fr"}; });
    EXPECT_EQ(get_entity_types_for_selected_languages(), get_entity_types_for_languages({"fr"}));
}

TEST_F(DetectionComponents, DetectorLoadsTheLocationsItsSourceGives) {
    VELARION_REQUIRE_FIXTURES();
    // Straight from the fixture folder: no model store, no working languages.
    const QString folder = velarion::testing::fixture_pipeline("it_test_ner_lg");
    // The lambda holds its own copy of the folder because it is stored in the detector class and
    // called later, by reload().
    PresidioDetector::set_pipeline_source([folder] {
        return DetectorPipelines{{{"it", folder, "it_test_ner_lg", "lg"}}, std::nullopt};
    });
    PresidioDetector::reload();
    // This copy is kept to compare with the instance after the failed reload below.
    const PresidioDetector detector = PresidioDetector::instance();
    EXPECT_EQ(detector.supported_languages(), QStringList{"it"});
    EXPECT_FALSE(detector.detect("Scriva a mario.rossi@example.com", "it").empty());

    // Without a source nothing is found, and the detector already built stays.
    PresidioDetector::set_pipeline_source({});
    try {
        PresidioDetector::reload();
        ADD_FAILURE() << "reload without pipelines succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Modelli linguistici non trovati.")) << e.what();
    }
    // The copy and the instance return the same list object, so equal addresses show that the
    // failed reload did not put another detector in place.
    EXPECT_EQ(&PresidioDetector::instance().supported_languages(), &detector.supported_languages());

    // The fallback alone is loaded as Italian.
    PresidioDetector::set_pipeline_source([folder] {
        return DetectorPipelines{{{"en", "/nonexistent", "en_core_web_lg", "lg"}},
                                 PipelineLocation{"it", folder, "it_test_ner_lg", ""}};
    });
    PresidioDetector::reload();
    EXPECT_EQ(PresidioDetector::instance().supported_languages(), QStringList{"it"});
}

} // namespace
