// Every text a person reads comes from the catalogue. This test reads the programs' own sources
// (core/, cli/, console/, platform/) and holds them to two rules:
//   1. No string literal carries the English text of a catalogue key: such a text would stay
//      English in every language. Texts are compared in pieces between their placeholders.
//   2. Every literal that reads as English words ("two words", as a regular expression finds them)
//      is listed in tests/fixtures/i18n/english-literals.txt with its reason: the texts the system
//      keeps in English on purpose (the management interface's JSON errors, texts of the operating
//      system and of the general facilities: JSON and TOML readers, tar, glob, TLS, HTTP, mail).
//      A listed literal that no longer occurs is reported too, so the list stays short and true.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/embedded.hpp"

namespace vardok::i18n {
namespace {

namespace fs = std::filesystem;

struct Literal {
    int line = 0;
    std::string text;  // escapes of the source decoded; adjacent literals joined
};

bool is_ident_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string decode_escapes(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += c;  // \" \\ \' and others: the character itself is close enough here
        }
    }
    return out;
}

// The string literals of one C++ source, skipping comments and character literals. Literals that
// follow each other with only white space or comments between them are joined, as the compiler does.
std::vector<Literal> string_literals(std::string_view src) {
    std::vector<Literal> out;
    bool joinable = false;  // nothing but blanks and comments since the last literal
    int line = 1;
    std::size_t i = 0;
    auto add = [&](int at, std::string text) {
        if (joinable && !out.empty()) {
            out.back().text += text;
        } else {
            out.push_back({at, std::move(text)});
        }
        joinable = true;
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (src.substr(i, 2) == "//") {
            while (i < src.size() && src[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (src.substr(i, 2) == "/*") {
            const auto end = src.find("*/", i + 2);
            const auto stop = end == std::string_view::npos ? src.size() : end + 2;
            line += static_cast<int>(std::count(src.begin() + i, src.begin() + stop, '\n'));
            i = stop;
            continue;
        }
        // Raw string: an optional encoding prefix, R, the delimiter and "(".
        if (c == 'R' || c == 'u' || c == 'U' || c == 'L') {
            std::size_t j = i;
            if (src.substr(j, 2) == "u8") {
                j += 2;
            } else if (src[j] != 'R') {
                ++j;
            }
            const bool at_token_start = i == 0 || !is_ident_char(src[i - 1]);
            if (at_token_start && j + 1 < src.size() && src[j] == 'R' && src[j + 1] == '"') {
                const auto open = src.find('(', j + 2);
                const std::string delimiter = ")" + std::string(src.substr(j + 2, open - j - 2)) + "\"";
                const auto close = src.find(delimiter, open + 1);
                const int at = line;
                line += static_cast<int>(std::count(src.begin() + i, src.begin() + close, '\n'));
                add(at, std::string(src.substr(open + 1, close - open - 1)));
                i = close + delimiter.size();
                continue;
            }
        }
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '"' && src[j] != '\n') {
                j += src[j] == '\\' ? 2 : 1;
            }
            add(line, decode_escapes(src.substr(i + 1, j - i - 1)));
            i = j + 1;
            continue;
        }
        if (c == '\'') {
            // A digit separator inside a number (1'000'000) is no character literal.
            std::size_t k = i;
            while (k > 0 && (is_ident_char(src[k - 1]) || src[k - 1] == '\'')) {
                --k;
            }
            if (k < i && src[k] >= '0' && src[k] <= '9') {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '\'' && src[j] != '\n') {
                j += src[j] == '\\' ? 2 : 1;
            }
            i = j + 1;
            joinable = false;
            continue;
        }
        joinable = false;
        ++i;
    }
    return out;
}

bool reads_as_english(const std::string& text) {
    static const std::regex two_words("[A-Za-z]{2,} [a-z]{2,}");
    return std::regex_search(text, two_words);
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \n\t");
    if (b == std::string_view::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \n\t");
    return std::string(s.substr(b, e - b + 1));
}

// The pieces of an English catalogue text between its placeholders and line breaks that are long
// enough to be unmistakable (two words and 12 characters at least).
std::vector<std::string> english_pieces(const std::string& text) {
    static const std::regex split(R"(\{[A-Za-z0-9_]*\}|\n)");
    std::vector<std::string> pieces;
    for (std::sregex_token_iterator it(text.begin(), text.end(), split, -1), end; it != end; ++it) {
        auto piece = trim(it->str());
        // A colon or comma left at either end by a placeholder is no part of the wording.
        while (!piece.empty() && (piece.front() == ':' || piece.front() == ',')) {
            piece = trim(piece.substr(1));
        }
        if (piece.size() >= 12 && reads_as_english(piece)) {
            pieces.push_back(piece);
        }
    }
    return pieces;
}

struct SourceLiteral {
    std::string path;  // relative to the source root, with "/"
    Literal literal;
};

std::string lines(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += "\n  " + item;
    }
    return out;
}

std::vector<SourceLiteral> product_literals() {
    const fs::path root(VARDOK_SOURCE_DIR);
    std::vector<SourceLiteral> all;
    for (const char* top : {"core", "cli", "console", "platform"}) {
        std::error_code ec;
        if (!fs::is_directory(root / top, ec)) {
            continue;
        }
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension();
            if (it->is_regular_file() && (ext == ".cpp" || ext == ".hpp")) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const auto rel = fs::relative(file, root).generic_string();
            for (auto& literal : string_literals(text.str())) {
                all.push_back({rel, std::move(literal)});
            }
        }
    }
    return all;
}

struct Allowed {
    std::string path;     // a file, or a folder ending in "/"
    std::string literal;  // the literal's text, or "*" for every English literal of the path
    std::string reason;
    bool used = false;

    bool covers_path(const std::string& p) const {
        return path.ends_with('/') ? p.starts_with(path) : p == path;
    }
};

std::vector<Allowed> allowed_literals() {
    std::vector<Allowed> list;
    std::ifstream in(std::string(VARDOK_SOURCE_DIR) + "/tests/fixtures/i18n/english-literals.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto a = line.find(" | ");
        const auto b = line.rfind(" | ");
        if (a == std::string::npos || a == b) {
            ADD_FAILURE() << "malformed line (path | literal | reason): " << line;
            continue;
        }
        // The literal is written with the escapes of a C++ literal (\n for a line break).
        list.push_back(
            {line.substr(0, a), decode_escapes(line.substr(a + 3, b - a - 3)), line.substr(b + 3)});
    }
    return list;
}

TEST(LiteralAudit, ReadsLiteralsAsTheCompilerDoes) {
    const std::string source =
        "// \"in a comment\"\n"
        "/* \"in a block\n comment\" */ f(\"one two\");\n"
        "char q = '\"'; int n = 1'000'000; auto u = U'x';\n"
        "g(\"joined \" /* gap */ \"across\"\n  \"lines\");\n"
        "h(R\"x(raw \"text\" here)x\", u8R\"(more)\", \"esc \\\"q\\\"\\n\");\n";
    const auto found = string_literals(source);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[0].text, "one two");
    EXPECT_EQ(found[1].line, 5);
    EXPECT_EQ(found[1].text, "joined acrosslines");
    EXPECT_EQ(found[2].line, 7);
    EXPECT_EQ(found[2].text, "raw \"text\" here");
    EXPECT_EQ(found[3].text, "more");
    EXPECT_EQ(found[4].text, "esc \"q\"\n");
    EXPECT_TRUE(reads_as_english("could not resolve"));
    EXPECT_FALSE(reads_as_english("%Y-%m-%d %H:%M:%S"));
    EXPECT_FALSE(reads_as_english("Content-Type"));
    EXPECT_EQ(english_pieces("{path}: file is too large (more than {limit} bytes)"),
              std::vector<std::string>{"file is too large (more than"});
}

TEST(LiteralAudit, NoCatalogueTextIsWrittenAsAnEnglishLiteral) {
    const auto english = parse_catalogue(k_embedded_catalogues[language_index(Language::en)]);
    ASSERT_TRUE(english.has_value()) << english.error();
    std::vector<std::pair<std::string, std::string>> pieces;  // piece, key
    for (const auto& [key, text] : *english) {
        for (auto& piece : english_pieces(text)) {
            pieces.emplace_back(std::move(piece), key);
        }
    }
    std::vector<std::string> found;
    for (const auto& [path, literal] : product_literals()) {
        for (const auto& [piece, key] : pieces) {
            if (literal.text.find(piece) != std::string::npos) {
                found.push_back(path + ":" + std::to_string(literal.line) + ": \"" + literal.text +
                                "\" holds the English text of " + key + "; look it up with t or tf");
                break;
            }
        }
    }
    EXPECT_TRUE(found.empty()) << lines(found);
}

TEST(LiteralAudit, EveryEnglishLiteralIsListedWithItsReason) {
    auto allowed = allowed_literals();
    ASSERT_FALSE(allowed.empty());
    std::vector<std::string> unlisted;
    for (const auto& [path, literal] : product_literals()) {
        if (!reads_as_english(literal.text)) {
            continue;
        }
        bool covered = false;
        for (auto& entry : allowed) {
            if (entry.covers_path(path) && (entry.literal == "*" || entry.literal == literal.text)) {
                entry.used = true;
                covered = true;
            }
        }
        if (!covered) {
            unlisted.push_back(path + ":" + std::to_string(literal.line) + ": \"" + literal.text + "\"");
        }
    }
    EXPECT_TRUE(unlisted.empty())
        << lines(unlisted)
        << "\nan English text a person can read belongs in the catalogue (core/i18n/lang/*.toml, every "
           "language); a text that must stay English goes into tests/fixtures/i18n/english-literals.txt "
           "with its reason";
    std::vector<std::string> stale;
    for (const auto& entry : allowed) {
        EXPECT_FALSE(entry.reason.empty()) << entry.path << " | " << entry.literal;
        if (!entry.used) {
            stale.push_back(entry.path + " | " + entry.literal);
        }
    }
    EXPECT_TRUE(stale.empty()) << "listed but no longer in the code:" << lines(stale);
}

}  // namespace
}  // namespace vardok::i18n
