// The sample and minimal settings texts: their exact bytes, and that they read as the settings they
// describe in every language.

#include "core/config/sample.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"

namespace vardok::config {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string and no error, so callers must check the content or the line count before they rely on it.
std::string read_fixture(const std::string& name) {
    std::ifstream in(fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "config" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at line feeds and drops them. A final line feed adds no empty line: "a\nb\n" gives two
// lines, "a\n\n" gives "a" and "", and an empty text gives none.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            out.emplace_back(text.substr(pos));
            // Leaving here matters: npos + 1 wraps round to 0, so going on would start again at
            // the first line and never end.
            break;
        }
        out.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The language set by store_language outlives a test. Resetting it on both sides keeps a test that
// switches languages from changing the text that the next one sees.
class SampleTexts : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }
    void TearDown() override { i18n::store_language(i18n::Language::en); }
};

TEST_F(SampleTexts, MinimalTextIsExact) {
    EXPECT_EQ(DEFAULT_CONFIG_TEXT,
              "[general]\nlanguage = \"auto\"\nlow_priority = true\n\n[general.api]\nlisten = "
              "\"127.0.0.1:7631\"\n");
    // Line by line, each with its line feed: 10 + 18 + 20 + 1 + 14 + 26 = 89 bytes.
    EXPECT_EQ(DEFAULT_CONFIG_TEXT.size(), 89u);
}

TEST_F(SampleTexts, MinimalTextReadsAsDefaultsWithoutJobs) {
    const auto config = parse_config(DEFAULT_CONFIG_TEXT);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_TRUE(config->job.empty());
    EXPECT_EQ(config->general.language, "auto");
    EXPECT_TRUE(config->general.low_priority);
    EXPECT_EQ(config->general.api.listen, "127.0.0.1:7631");
    // Comparing the whole struct also covers the fields that the text does not mention. A changed
    // default for low_priority or the listen address fails here until the minimal text follows it.
    General expected;
    expected.language = "auto";
    EXPECT_EQ(config->general, expected);
}

TEST_F(SampleTexts, TemplateHasSeventyLinesAndEveryInsertionPointOnce) {
    ASSERT_TRUE(SAMPLE_CONFIG.ends_with('\n'));
    EXPECT_EQ(lines_of(SAMPLE_CONFIG).size(), 70u);
    EXPECT_EQ(SAMPLE_CONFIG.find('\r'), std::string_view::npos);
    for (std::size_t i = 0; i < k_sample_argument_count; ++i) {
        // The closing brace is part of the search, so "{1}" is not found inside "{10}".
        const std::string point = "{" + std::to_string(i) + "}";
        const std::size_t first = SAMPLE_CONFIG.find(point);
        ASSERT_NE(first, std::string_view::npos) << point;
        EXPECT_EQ(SAMPLE_CONFIG.find(point, first + 1), std::string_view::npos) << point;
    }
    // fill_template leaves a point without an argument in the text, as the {11} case below shows
    // with eleven arguments, so a surplus point would reach the user's file.
    EXPECT_EQ(SAMPLE_CONFIG.find("{29}"), std::string_view::npos);
}

// The golden file was made from the layout table and the English catalogue, independently of the
// template in the code.
TEST_F(SampleTexts, EnglishSampleIsExact) {
    const std::string expected = read_fixture("sample-en.toml");
    // A missing fixture reads as an empty string; this tells that apart from a wrong sample text.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(sample_config_text(), expected);
}

// Fields not set here keep their defaults. The sample may therefore show further settings only as
// comments or with their default values, or the comparisons with this Config fail.
Config expected_sample() {
    Config config;
    config.general.language = "auto";
    Job job;
    job.name = "web";
    // The example paths of this platform (Windows: C:\inetpub and D:\Data into E:\Backup).
    job.sources = {fs::path("/var/www"), fs::path("/srv/data")};
    job.destination = fs::path("/var/backups/vardok");
    job.schedule = "0 2 * * *";
    job.exclude = {"**/*.log", "**/cache", "**/node_modules"};
    config.job.push_back(job);
    return config;
}

// Takes the language reset from SampleTexts and adds a parameter, the language as a number. The
// casts below need the Language values to run from 0 to k_language_count - 1.
class SampleInLanguage : public SampleTexts, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SampleInLanguage, ReadsAsTheExampleJob) {
    const auto language = static_cast<i18n::Language>(GetParam());
    // Must come before sample_config_text, which takes its comments from the language in force
    // when it is called.
    i18n::store_language(language);
    const std::string text = sample_config_text();
    const auto config = parse_config(text);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, expected_sample());
    ASSERT_EQ(config->job.size(), 1u);
    // Paths compare element by element, so "/var//www" would equal "/var/www" above. The string
    // checks pin the exact spelling.
    EXPECT_EQ(config->job[0].sources[0].string(), "/var/www");
    EXPECT_EQ(config->job[0].destination.string(), "/var/backups/vardok");
}

// Only comments change with the language: with the comments cut off, every line is the English one.
TEST_P(SampleInLanguage, CommentsAreInTheLanguageAndSettingsAreNot) {
    const std::vector<std::string> english = lines_of(read_fixture("sample-en.toml"));
    const auto language = static_cast<i18n::Language>(GetParam());
    i18n::store_language(language);
    const std::vector<std::string> lines = lines_of(sample_config_text());
    ASSERT_EQ(lines.size(), 70u);
    ASSERT_EQ(english.size(), 70u);
    EXPECT_EQ(lines[0], "# " + std::string(t("sample.title")));
    EXPECT_EQ(lines[1], "# " + std::string(t("sample.intro")));
    EXPECT_EQ(lines[4], "language = \"auto\"              # " + std::string(t("sample.language")));
    EXPECT_EQ(lines[54], "# [[job.remote]]                # " + std::string(t("sample.remote")));
    // The unfilled template shows which lines carry a translated comment and at which column it
    // starts. Its lines match the filled ones by index because no inserted text may add a line.
    const std::vector<std::string> layout = lines_of(SAMPLE_CONFIG);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t comment = layout[i].find("# {");
        if (comment == std::string::npos) {
            EXPECT_EQ(lines[i], english[i]) << "line " << i + 1;
        } else {
            // The compared part runs up to and including "# ". For a template line that begins
            // with "# {" the column is 0, so just these two characters must match.
            EXPECT_TRUE(lines[i].starts_with(english[i].substr(0, comment + 2))) << "line " << i + 1;
        }
    }
}

// The end of Range is exclusive. GoogleTest needs parameter names that are unique and made of
// letters, digits and underscores, so the language codes must stay so.
INSTANTIATE_TEST_SUITE_P(AllLanguages, SampleInLanguage,
                         ::testing::Range<std::size_t>(0, i18n::k_language_count),
                         [](const auto& param_info) {
                             return std::string(i18n::LANGUAGE_CODES[param_info.param]);
                         });

TEST_F(SampleTexts, WrittenSampleLoadsFromAFile) {
    std::random_device random;
    // The random number keeps test runs at the same time from using one another's file.
    const fs::path path = fs::temp_directory_path() / ("vardok-sample-" + std::to_string(random()) + ".toml");
    {
        // The inner block closes the stream, and so flushes it, before load_config opens the file.
        const std::string text = sample_config_text();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const auto config = load_config(path);
    std::error_code ignored;
    // Removed before the assertion, which would leave the function early and the file behind. The
    // error code keeps a failed removal from throwing.
    fs::remove(path, ignored);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, expected_sample());
}

TEST(FillTemplate, ReplacesEachPointOnceInOnePass) {
    // Index 2 holds a text that itself looks like an insertion point, and index 10 needs two
    // digits, so "{10}" must not be taken for "{1}" followed by a 0.
    std::array<std::string_view, 11> args = {"zero", "one", "{0}", "", "", "", "", "", "", "", "ten"};
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // With eleven arguments 10 is the last valid index: {11} and a number too long for 64 bits
    // stay as written. Leading zeros are allowed, so {01} is argument 1, and in "{{1}}" the outer
    // braces are plain text.
    const Case cases[] = {
        {"{1} {10}", "one ten"},
        {"{10}{1}", "tenone"},
        {"{2}", "{0}"},  // an inserted text is not searched again
        {"{11} {99999999999999999999999}", "{11} {99999999999999999999999}"},
        {"{x} {} {1", "{x} {} {1"},
        {"{{1}}", "{one}"},
        {"{01}", "one"},
        {"", ""},
        {"no points", "no points"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill_template(c.text, args), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vardok::config
