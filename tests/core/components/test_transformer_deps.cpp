/*
 * Pins down how a build without the Transformer runtime behaves: the runtime is reported absent,
 * its installer refuses, and the "trf" variant counts as needing an install only when a working
 * language has chosen it. Language choices go through the process-wide settings, which the test
 * using them clears before and after.
 */
#include "core/language_manager.h"
#include "core/transformer_deps.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace velarion;

TEST(TransformerDeps, NoRuntimeInThisBuild) {
    EXPECT_FALSE(is_spacy_transformers_installed());
    EXPECT_FALSE(can_install_transformer_deps());
    EXPECT_FALSE(is_trf_available());
    EXPECT_TRUE(is_frozen());
    EXPECT_EQ(TRANSFORMER_DEPS_SIZE_MB, 2500);
}

TEST(TransformerDeps, NeedsInstallOnlyWhenAWorkingLanguageChoseTrf) {
    QSettings().clear();
    QSettings().setValue("languages/working", QStringList{"it", "de"});
    EXPECT_FALSE(any_trf_model_selected());
    EXPECT_FALSE(any_trf_model_needs_install());
    // The choice is stored, but "fr" is not among the working "it" and "de", so it does not count.
    // Choosing "trf" for "de" then turns both answers true.
    set_selected_variant("fr", "trf"); // not a working language
    EXPECT_FALSE(any_trf_model_needs_install());
    set_selected_variant("de", "trf");
    EXPECT_TRUE(any_trf_model_selected());
    EXPECT_TRUE(any_trf_model_needs_install());
    QSettings().clear();
}

TEST(TransformerDeps, InstallerRefusesInACompiledBuild) {
    // A count of zero shows that the refusal comes before any progress is reported. If nothing
    // were thrown, the message would stay empty and the comparison below would fail.
    int calls = 0;
    std::string message;
    try {
        install_spacy_transformers([&](std::int64_t, std::int64_t) { ++calls; });
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message,
              "Impossibile installare dipendenze in un build compilato. I modelli Transformer richiedono "
              "un build che includa transformers e torch.");
    EXPECT_EQ(calls, 0);
}

// The result depends on the machine, so the test asks only that repeated calls agree and that both
// functions give the same answer.
TEST(TransformerDeps, GpuProbeAnswersTheSameEveryTime) {
    const bool first = has_gpu_acceleration();
    EXPECT_EQ(has_gpu_acceleration(), first);
    EXPECT_EQ(has_cuda_gpu(), first);
}
