#pragma once
// Glob patterns: compiled once, matched against many "/"-separated paths.
//
// Grammar (a pattern is matched against the whole path, code point by code point):
//
//   pattern     = { item }
//   item        = "?"                 one code point, "/" included
//               | "*"                 any run of code points, "/" included
//               | "**"                a whole path component, see below
//               | class
//               | "{" alternative { "," alternative } "}"
//               | any other code point, itself ("\" included: there is no escape character)
//   alternative = { item }            no "{" inside; "," outside a group is an ordinary character
//   class       = "[" [ "!" | "^" ] [ "]" ] { member } "]"     "!" or "^" negates
//   member      = c "-" c             an inclusive range; first > last is an error
//               | c                   "-" first or last in the class is itself
//
// "**" must stand alone between boundaries: before it the start of the pattern or of an alternative, or
// "/"; after it the end of the pattern or of an alternative, or "/". Then:
//   "**"     alone           matches anything;
//   "**/x"   at the start    x at any depth ("x", "a/x", "a/b/x");
//   "x/**"   at the end      everything below x ("x/a", "x/a/b"), not x itself;
//   "x/**/y" in the middle   "x/y", "x/a/y", "x/a/b/y".
//
// With `case_insensitive` every code point is compared after Unicode simple case folding, and classes
// hold every case variant of their members (ICU case closure).
//
// Errors are "error parsing glob '<pattern>': " and one of the reasons below.
//
// A compiled Glob is immutable; matching it is thread-safe and allocates nothing (a pattern of more than
// 512 positions reuses one scratch buffer per thread).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "core/util/unicode.hpp"

namespace vardok::util {

inline constexpr std::string_view k_glob_invalid_recursive = "invalid use of **; must be one path component";
inline constexpr std::string_view k_glob_unclosed_class = "unclosed character class; missing ']'";
inline constexpr std::string_view k_glob_unopened_alternates =
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
inline constexpr std::string_view k_glob_unclosed_alternates =
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
inline constexpr std::string_view k_glob_nested_alternates = "nested alternate groups are not allowed";
// The automaton keeps a follow set of every position for every position, so its size grows with the
// square of the pattern's length; beyond this many code points a pattern is refused.
inline constexpr std::size_t k_glob_max_length = 4096;
inline constexpr std::string_view k_glob_too_long = "pattern is too long (more than 4096 characters)";
// The range reason is "invalid range; '<first>' > '<last>'".

struct GlobOptions {
    // Compare letters without regard to case (Unicode simple case folding).
    bool case_insensitive = false;
};

class Glob {
  public:
    // Compiles `pattern`; the error text is ready to show.
    [[nodiscard]] static Result<Glob> compile(std::string_view pattern, GlobOptions options = {});

    // True when the whole of `path` matches. Malformed UTF-8 bytes count as U+FFFD each.
    [[nodiscard]] bool matches(std::string_view path) const;

    // The pattern as written.
    [[nodiscard]] const std::string& pattern() const { return m_pattern; }

  private:
    enum class AtomKind : std::uint8_t { literal, any, star, cls };
    struct Atom {
        AtomKind kind = AtomKind::literal;
        bool negated = false;  // cls
        char32_t c = 0;        // literal (folded when case is ignored)
        std::uint32_t ranges_begin = 0;
        std::uint32_t ranges_end = 0;
    };
    friend class GlobCompiler;

    Glob() = default;
    [[nodiscard]] bool atom_matches(const Atom& atom, char32_t c) const;
    [[nodiscard]] bool matches_literal(std::string_view path) const;
    // True when the path cannot end with m_tail (a quick refusal before the automaton runs).
    [[nodiscard]] bool tail_differs(std::string_view path) const;

    std::string m_pattern;
    bool m_case_insensitive = false;
    // Set when the pattern has no wildcard: then the path is compared with m_literal directly.
    bool m_is_literal = false;
    std::u32string m_literal;
    std::u32string m_tail;

    // Position automaton: one position per atom; a star loops on itself. m_follow holds, for each position,
    // the positions that may consume the next code point; every set is m_words words of bits.
    std::vector<Atom> m_atoms;
    std::vector<CodePointRange> m_ranges;
    std::size_t m_words = 0;
    std::vector<std::uint64_t> m_follow;
    std::vector<std::uint64_t> m_first;
    std::vector<std::uint64_t> m_last;
    std::vector<std::uint64_t> m_free;  // positions that match every code point (?, *)
    bool m_nullable = false;
};

// A list of globs that matches a path when any of them does.
class GlobSet {
  public:
    GlobSet() = default;
    explicit GlobSet(std::vector<Glob> globs) : m_globs(std::move(globs)) {}

    void add(Glob glob) { m_globs.push_back(std::move(glob)); }
    [[nodiscard]] bool matches(std::string_view path) const;
    [[nodiscard]] bool empty() const { return m_globs.empty(); }
    [[nodiscard]] std::size_t size() const { return m_globs.size(); }

  private:
    std::vector<Glob> m_globs;
};

// Compiles every pattern in order. The first that fails gives "<pattern>: <compiler's error text>".
[[nodiscard]] Result<GlobSet> compile_glob_set(std::span<const std::string> patterns,
                                               GlobOptions options = {});

}  // namespace vardok::util
