/*
 * Compiles glob patterns into an automaton whose states are the atoms of the pattern, and runs
 * paths through it. The compiler decodes the pattern, parses it into a tree while numbering the
 * atoms, then derives from the tree which atoms can come first, last and after one another, and
 * stores this as bit sets in the Glob. Matching keeps the set of live atoms and moves it on by one
 * code point at a time, so it never backtracks. Patterns made of literals alone skip the
 * automaton, and a literal ending is compared first to refuse a path early.
 */
#include "core/util/glob.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace vardok::util {

namespace {

// Pattern tree before the automaton is built. Each atom consumes one code point (a star any number).
struct Node {
    // An atom is a leaf, a seq matches its children in order, an alt matches one of them. A seq
    // without children matches the empty text.
    enum class Kind : std::uint8_t { atom, seq, alt };
    // What the node stands for in the pattern text, so that "**" can look at its neighbour.
    enum class Tag : std::uint8_t { none, slash, prefix, middle };

    Kind kind = Kind::atom;
    // Any tag but none counts as a boundary for a "**" that follows; slash also lets that "**"
    // absorb the slash before it.
    Tag tag = Tag::none;
    std::uint32_t atom = 0;  // index into the compiler's atoms
    std::vector<Node> children;
};

// Sets of positions, each a run of `words` 64-bit words.
struct Sets {
    // Whether the node can match the empty text.
    bool nullable = false;
    // Atoms that can take the first code point of a match of the node; `last` holds those that can
    // take its final one.
    std::vector<std::uint64_t> first;
    std::vector<std::uint64_t> last;
};

void set_bit(std::vector<std::uint64_t>& bits, std::size_t i) {
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Simple case folding, without the library call for ASCII.
char32_t fold(char32_t c) {
    if (c < 0x80) {
        return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
    }
    return fold_case(c);
}

// The code point that ends at `end`, moving `end` to its start; U+FFFD for a malformed byte.
char32_t decode_last(std::string_view text, std::size_t& end) {
    // Needs end > 0. Steps back over at most three continuation bytes, since a UTF-8 sequence has
    // at most four bytes.
    std::size_t start = end - 1;
    for (int steps = 0; start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++steps) {
        --start;
    }
    std::size_t pos = start;
    const char32_t c = decode_utf8(text, pos);
    // The forward decode must stop exactly where the backward walk began; otherwise the final byte
    // belongs to no whole sequence and is consumed alone.
    if (pos == end) {
        end = start;
        return c;
    }
    end -= 1;
    return U'\uFFFD';
}

void unite(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& from) {
    // Only the length of `into` is looked at, so both sets must have the same number of words.
    for (std::size_t w = 0; w < into.size(); ++w) {
        into[w] |= from[w];
    }
}

}  // namespace

// Holds the state of compiling one pattern. An object serves for a single run, because run moves
// both the tree and the finished Glob out of it.
class GlobCompiler {
  public:
    GlobCompiler(std::string_view pattern, GlobOptions options) : m_options(options) {
        m_glob.m_pattern = std::string(pattern);
        m_glob.m_case_insensitive = options.case_insensitive;
        std::size_t pos = 0;
        while (pos < pattern.size()) {
            m_chars.push_back(decode_utf8(pattern, pos));
        }
    }

    Result<Glob> run() {
        // The limit counts code points, not bytes. It also bounds the follow table, which grows
        // with the square of the number of atoms.
        if (m_chars.size() > k_glob_max_length) {
            return fail(fmt_error(k_glob_too_long));
        }
        if (auto parsed = parse(); !parsed) {
            return fail(fmt_error(parsed.error()));
        }
        Node root;
        root.kind = Node::Kind::seq;
        root.children = std::move(m_top);
        build(root);
        return std::move(m_glob);
    }

  private:
    using Atom = Glob::Atom;
    using AtomKind = Glob::AtomKind;

    std::string fmt_error(std::string_view reason) const {
        std::string text = "error parsing glob '";
        text += m_glob.m_pattern;
        text += "': ";
        text += reason;
        return text;
    }

    // The list that new nodes join: the open alternative inside braces, else the top level. A
    // comma adds an alternative and may move these lists in memory, so do not keep the reference
    // across one.
    std::vector<Node>& seq() { return m_in_group ? m_alternatives.back() : m_top; }

    void push_atom(Atom atom, Node::Tag tag = Node::Tag::none) {
        // With the pattern folded here, matching has to fold only the path's code point and can
        // then compare for equality.
        if (atom.kind == AtomKind::literal && m_options.case_insensitive) {
            atom.c = fold(atom.c);
        }
        Node node;
        node.kind = Node::Kind::atom;
        node.tag = tag;
        // The index in m_atoms is also the atom's bit number in every position set.
        node.atom = static_cast<std::uint32_t>(m_atoms.size());
        m_atoms.push_back(atom);
        seq().push_back(std::move(node));
    }

    // Registers an atom as push_atom does, but returns its node instead of appending it, for use
    // inside a larger node.
    Node atom_node(Atom atom) {
        if (atom.kind == AtomKind::literal && m_options.case_insensitive) {
            atom.c = fold(atom.c);
        }
        Node node;
        node.kind = Node::Kind::atom;
        node.atom = static_cast<std::uint32_t>(m_atoms.size());
        m_atoms.push_back(atom);
        return node;
    }

    static Node make(Node::Kind kind, Node::Tag tag, std::vector<Node> children) {
        Node node;
        node.kind = kind;
        node.tag = tag;
        node.children = std::move(children);
        return node;
    }

    // "" or any run that ends with "/": what "**/" stands for.
    Node prefix_node() {
        std::vector<Node> deep;
        deep.push_back(atom_node({.kind = AtomKind::star}));
        deep.push_back(atom_node({.kind = AtomKind::literal, .c = U'/'}));
        std::vector<Node> choices;
        choices.push_back(make(Node::Kind::seq, Node::Tag::none, {}));
        choices.push_back(make(Node::Kind::seq, Node::Tag::none, std::move(deep)));
        return make(Node::Kind::alt, Node::Tag::prefix, std::move(choices));
    }

    Status parse() {
        while (m_pos < m_chars.size()) {
            const char32_t c = m_chars[m_pos++];
            switch (c) {
                case U'?':
                    // Both '?' and '*' accept the slash as well, so "*.log" also matches
                    // "a/b.log".
                    push_atom({.kind = AtomKind::any});
                    break;
                case U'*':
                    // Two stars are read together before a single one is considered, so "a**" is
                    // refused by parse_recursive and not taken as two plain stars.
                    if (m_pos < m_chars.size() && m_chars[m_pos] == U'*') {
                        ++m_pos;
                        VARDOK_TRY(parse_recursive());
                    } else {
                        push_atom({.kind = AtomKind::star});
                    }
                    break;
                case U'[':
                    VARDOK_TRY(parse_class());
                    break;
                case U'{':
                    // The group state is one flag and one list of alternatives, not a stack, so a
                    // second open brace cannot be represented.
                    if (m_in_group) {
                        return fail(std::string(k_glob_nested_alternates));
                    }
                    m_in_group = true;
                    m_alternatives.clear();
                    // The first alternative exists from the start, which gives seq() a list to
                    // fill; "{}" becomes a group with one empty choice.
                    m_alternatives.emplace_back();
                    break;
                case U'}': {
                    if (!m_in_group) {
                        return fail(std::string(k_glob_unopened_alternates));
                    }
                    std::vector<Node> choices;
                    for (auto& alternative : m_alternatives) {
                        choices.push_back(make(Node::Kind::seq, Node::Tag::none, std::move(alternative)));
                    }
                    m_alternatives.clear();
                    m_in_group = false;
                    // Groups do not nest, so the result belongs at the top level. It carries no
                    // tag, and a "**" right after a group is therefore refused, even when the
                    // alternatives end with a slash.
                    m_top.push_back(make(Node::Kind::alt, Node::Tag::none, std::move(choices)));
                    break;
                }
                case U',':
                    if (m_in_group) {
                        // Empty alternatives are kept: "{a,}b" matches "ab" and "b".
                        m_alternatives.emplace_back();
                    } else {
                        push_atom({.kind = AtomKind::literal, .c = c});
                    }
                    break;
                case U'/':
                    push_atom({.kind = AtomKind::literal, .c = c}, Node::Tag::slash);
                    break;
                default:
                    push_atom({.kind = AtomKind::literal, .c = c});
                    break;
            }
        }
        if (m_in_group) {
            return fail(std::string(k_glob_unclosed_alternates));
        }
        return ok();
    }

    // Called after "**" was read.
    Status parse_recursive() {
        auto& items = seq();
        const Node::Tag before = items.empty() ? Node::Tag::none : items.back().tag;
        // Inside braces only the current alternative is seen, so its start counts as a boundary
        // whatever stands before the group: "a{**,b}" is accepted.
        const bool boundary_before = items.empty() || before != Node::Tag::none;
        bool slash_after = false;
        bool boundary_after = false;
        if (m_pos == m_chars.size()) {
            boundary_after = true;
        } else if (m_chars[m_pos] == U'/') {
            boundary_after = true;
            slash_after = true;
        } else if (m_in_group && (m_chars[m_pos] == U',' || m_chars[m_pos] == U'}')) {
            boundary_after = true;
        }
        if (!boundary_before || !boundary_after) {
            return fail(std::string(k_glob_invalid_recursive));
        }
        if (slash_after) {
            ++m_pos;
            if (before == Node::Tag::slash) {
                // "/**/": the slash, then "" or any run ending with "/".
                items.pop_back();
                std::vector<Node> parts;
                parts.push_back(atom_node({.kind = AtomKind::literal, .c = U'/'}));
                parts.push_back(prefix_node());
                seq().push_back(make(Node::Kind::seq, Node::Tag::middle, std::move(parts)));
            } else {
                seq().push_back(prefix_node());
            }
            return ok();
        }
        if (before == Node::Tag::slash) {
            // "/**" at the end: the slash and anything after it.
            items.pop_back();
            std::vector<Node> parts;
            parts.push_back(atom_node({.kind = AtomKind::literal, .c = U'/'}));
            parts.push_back(atom_node({.kind = AtomKind::star}));
            seq().push_back(make(Node::Kind::seq, Node::Tag::none, std::move(parts)));
            return ok();
        }
        push_atom({.kind = AtomKind::star});
        return ok();
    }

    Status parse_class() {
        Atom atom{.kind = AtomKind::cls};
        if (m_pos < m_chars.size() && (m_chars[m_pos] == U'!' || m_chars[m_pos] == U'^')) {
            atom.negated = true;
            ++m_pos;
        }
        std::vector<CodePointRange> ranges;
        // True until one member has been read. A ']' or '-' in that place stands for itself, so
        // "[]a]" holds ']' and 'a'.
        bool first = true;
        bool in_range = false;
        auto extend = [&](char32_t last) -> Status {
            // A range is always there to extend, because in_range is set only after the first
            // member was stored.
            auto& range = ranges.back();
            range.last = last;
            if (range.last < range.first) {
                std::string reason = "invalid range; '";
                append_utf8(reason, range.first);
                reason += "' > '";
                append_utf8(reason, range.last);
                reason += "'";
                return fail(std::move(reason));
            }
            return ok();
        };
        while (true) {
            if (m_pos == m_chars.size()) {
                return fail(std::string(k_glob_unclosed_class));
            }
            const char32_t c = m_chars[m_pos++];
            if (c == U']') {
                if (!first) {
                    break;
                }
                ranges.push_back({c, c});
            } else if (c == U'-') {
                if (first) {
                    ranges.push_back({c, c});
                } else if (in_range) {
                    // A dash can also end a range: "[+--]" runs from '+' to '-'.
                    VARDOK_TRY(extend(c));
                    in_range = false;
                } else {
                    in_range = true;
                }
            } else {
                if (in_range) {
                    VARDOK_TRY(extend(c));
                } else {
                    ranges.push_back({c, c});
                }
                in_range = false;
            }
            first = false;
        }
        // A dash still waiting for its right end when the class closes is a plain member: "[a-]"
        // holds 'a' and '-'.
        if (in_range) {
            ranges.push_back({U'-', U'-'});
        }
        if (m_options.case_insensitive) {
            ranges = case_closure(ranges);
        } else {
            // The binary search in atom_matches needs ranges that are sorted and do not overlap, a
            // rule that the result of case_closure must keep as well. Overlapping and adjacent
            // ranges are joined here: a-c and d-f become a-f.
            std::sort(ranges.begin(), ranges.end(),
                      [](const CodePointRange& a, const CodePointRange& b) { return a.first < b.first; });
            std::vector<CodePointRange> merged;
            for (const auto& range : ranges) {
                if (!merged.empty() && range.first <= merged.back().last + 1) {
                    merged.back().last = std::max(merged.back().last, range.last);
                } else {
                    merged.push_back(range);
                }
            }
            ranges = std::move(merged);
        }
        // The classes share one range table, and each atom keeps a half-open slice of it. Indices
        // stay valid while the table grows and when the Glob is moved; pointers into it could not
        // be relied on during that growth.
        atom.ranges_begin = static_cast<std::uint32_t>(m_glob.m_ranges.size());
        m_glob.m_ranges.insert(m_glob.m_ranges.end(), ranges.begin(), ranges.end());
        atom.ranges_end = static_cast<std::uint32_t>(m_glob.m_ranges.size());
        push_atom(atom);
        return ok();
    }

    // Position sets of a node (Glushkov construction); fills the follow sets on the way.
    Sets sets_of(const Node& node) {
        Sets out;
        out.first.assign(m_words, 0);
        out.last.assign(m_words, 0);
        switch (node.kind) {
            case Node::Kind::atom: {
                set_bit(out.first, node.atom);
                set_bit(out.last, node.atom);
                // A star may take nothing, and after one code point it may take another, hence the
                // link to itself.
                if (m_atoms[node.atom].kind == AtomKind::star) {
                    out.nullable = true;
                    set_bit(follow(node.atom), node.atom);
                }
                break;
            }
            case Node::Kind::seq: {
                // A sequence starts out as the empty text, and each child is then joined to its
                // end.
                out.nullable = true;
                for (const auto& child : node.children) {
                    Sets part = sets_of(child);
                    // Every atom that can end the part so far may be followed by every atom that
                    // can start this child. This must read out.last before the child's own last
                    // atoms go into it.
                    for (std::size_t p = 0; p < m_atoms.size(); ++p) {
                        if ((out.last[p / 64] >> (p % 64)) & 1) {
                            unite(follow(p), part.first);
                        }
                    }
                    // The child can start the sequence only if all children before it can be
                    // empty. out.nullable still describes just those here, which is why it is
                    // updated at the end of the round.
                    if (out.nullable) {
                        unite(out.first, part.first);
                    }
                    // A child that can be empty leaves the earlier endings valid: "a*" may end
                    // with either atom, "*a" only with the 'a'.
                    if (part.nullable) {
                        unite(out.last, part.last);
                    } else {
                        out.last = std::move(part.last);
                    }
                    out.nullable = out.nullable && part.nullable;
                }
                break;
            }
            case Node::Kind::alt: {
                // Alternatives never follow one another, so their sets are merged without any new
                // follow links.
                for (const auto& child : node.children) {
                    Sets part = sets_of(child);
                    unite(out.first, part.first);
                    unite(out.last, part.last);
                    out.nullable = out.nullable || part.nullable;
                }
                break;
            }
        }
        return out;
    }

    void build(const Node& root) {
        const std::size_t positions = m_atoms.size();
        // Rounded up, so 65 atoms need two words; an empty pattern still gets one.
        m_words = std::max<std::size_t>(1, (positions + 63) / 64);
        // Must be sized before sets_of runs, which writes into these sets as it walks the tree.
        m_follow_sets.assign(positions, std::vector<std::uint64_t>(m_words, 0));
        Sets sets = sets_of(root);

        Glob& g = m_glob;
        g.m_atoms = m_atoms;
        g.m_words = m_words;
        g.m_nullable = sets.nullable;
        g.m_first = std::move(sets.first);
        g.m_last = std::move(sets.last);
        g.m_free.assign(m_words, 0);
        g.m_follow.assign(positions * m_words, 0);
        bool literal = true;
        for (std::size_t p = 0; p < positions; ++p) {
            // The sets are laid end to end, that of atom p at p * m_words; matches() finds them by
            // the same sum.
            std::copy(m_follow_sets[p].begin(), m_follow_sets[p].end(),
                      g.m_follow.begin() + static_cast<std::ptrdiff_t>(p * m_words));
            // Atoms that accept every code point are collected, so that matching can pass them a
            // whole word at a time.
            if (m_atoms[p].kind == AtomKind::any || m_atoms[p].kind == AtomKind::star) {
                set_bit(g.m_free, p);
            }
            if (m_atoms[p].kind != AtomKind::literal) {
                literal = false;
            }
        }
        // Without groups the atoms stand in pattern order, so a pattern of literals is one plain text.
        literal = literal && std::none_of(root.children.begin(), root.children.end(),
                                          [](const Node& n) { return n.kind != Node::Kind::atom; });
        // The empty pattern also ends up here and matches only the empty path.
        if (literal) {
            g.m_is_literal = true;
            for (const auto& atom : m_atoms) {
                g.m_literal.push_back(atom.c);
            }
            return;
        }
        // The literal code points that end every match ("**/*.log" ends with ".log").
        for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) {
            // The walk goes backward and stops at the first group, class or wildcard, because the
            // text before that point is not fixed.
            if (it->kind != Node::Kind::atom || m_atoms[it->atom].kind != AtomKind::literal) {
                break;
            }
            g.m_tail.insert(g.m_tail.begin(), m_atoms[it->atom].c);
        }
    }

    std::vector<std::uint64_t>& follow(std::size_t p) { return m_follow_sets[p]; }

    GlobOptions m_options;
    Glob m_glob;
    std::u32string m_chars;
    std::size_t m_pos = 0;
    std::vector<Node> m_top;
    bool m_in_group = false;
    // The alternatives of the open group, the last one being filled; empty outside a group.
    std::vector<std::vector<Node>> m_alternatives;
    std::vector<Atom> m_atoms;
    std::size_t m_words = 1;
    // For each atom, the atoms that may take the code point right after it.
    std::vector<std::vector<std::uint64_t>> m_follow_sets;
};

Result<Glob> Glob::compile(std::string_view pattern, GlobOptions options) {
    GlobCompiler compiler(pattern, options);
    return compiler.run();
}

// When the glob ignores case, `c` must come in folded, as the literals were folded at compile
// time.
bool Glob::atom_matches(const Atom& atom, char32_t c) const {
    switch (atom.kind) {
        case AtomKind::literal:
            return atom.c == c;
        case AtomKind::any:
        case AtomKind::star:
            return true;
        case AtomKind::cls: {
            const auto* begin = m_ranges.data() + atom.ranges_begin;
            const auto* end = m_ranges.data() + atom.ranges_end;
            // First range whose end is not below c.
            const auto* it = std::lower_bound(begin, end, c,
                                              [](const CodePointRange& r, char32_t v) { return r.last < v; });
            // Only the range found can hold `c`, because those before it end too low. With a-c and
            // x-z, 'm' stops at x-z, whose start is above it, so it is outside; a negated class
            // then accepts it.
            const bool inside = it != end && it->first <= c;
            return inside != atom.negated;
        }
    }
    return false;
}

bool Glob::matches_literal(std::string_view path) const {
    std::size_t pos = 0;
    for (const char32_t expected : m_literal) {
        if (pos == path.size()) {
            return false;
        }
        char32_t c = decode_utf8(path, pos);
        if (m_case_insensitive) {
            c = fold(c);
        }
        if (c != expected) {
            return false;
        }
    }
    // Path text left over after the last literal means no match.
    return pos == path.size();
}

bool Glob::tail_differs(std::string_view path) const {
    std::size_t end = path.size();
    for (auto it = m_tail.rbegin(); it != m_tail.rend(); ++it) {
        // Each tail atom takes exactly one code point, so a path shorter than the tail cannot
        // match.
        if (end == 0) {
            return true;
        }
        char32_t c = decode_last(path, end);
        if (c == U'\uFFFD') {
            return false;  // let the automaton judge malformed text
        }
        if (m_case_insensitive) {
            c = fold(c);
        }
        if (c != *it) {
            return true;
        }
    }
    return false;
}

bool Glob::matches(std::string_view path) const {
    if (m_is_literal) {
        return matches_literal(path);
    }
    if (!m_tail.empty() && tail_differs(path)) {
        return false;
    }
    // Must be answered before the loop, which would not run for an empty path and would leave the
    // current set unfilled.
    if (path.empty()) {
        return m_nullable;
    }
    const std::size_t words = m_words;
    // Room for two sets of up to 8 words, that is 512 atoms. Longer patterns use a buffer that
    // belongs to the thread and is kept between calls, so it grows only when a larger pattern
    // comes.
    constexpr std::size_t k_stack_words = 8;
    std::uint64_t stack_buffer[2 * k_stack_words];
    std::uint64_t* buffer = stack_buffer;
    if (words > k_stack_words) {
        thread_local std::vector<std::uint64_t> scratch;
        if (scratch.size() < 2 * words) {
            scratch.resize(2 * words);
        }
        buffer = scratch.data();
    }
    std::uint64_t* current = buffer;
    std::uint64_t* candidates = buffer + words;

    bool first_step = true;
    std::size_t pos = 0;
    // For "a*b" with atoms 0, 1, 2 and the path "axb": 'a' leaves {0}; its followers {1, 2} on 'x'
    // leave {1}; the followers {1, 2} on 'b' leave {1, 2}, and atom 2 may end the pattern, so the
    // path matches.
    while (pos < path.size()) {
        char32_t c = decode_utf8(path, pos);
        if (m_case_insensitive) {
            c = fold(c);
        }
        if (first_step) {
            std::copy(m_first.begin(), m_first.end(), candidates);
            first_step = false;
        } else {
            std::fill(candidates, candidates + words, 0);
            for (std::size_t w = 0; w < words; ++w) {
                // Each set bit is an atom that took the previous code point; the candidates are
                // the union of their follow sets.
                std::uint64_t bits = current[w];
                while (bits != 0) {
                    const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
                    // Clears the lowest set bit, so the loop runs once for each live atom.
                    bits &= bits - 1;
                    const std::uint64_t* next = m_follow.data() + (w * 64 + bit) * words;
                    for (std::size_t v = 0; v < words; ++v) {
                        candidates[v] |= next[v];
                    }
                }
            }
        }
        bool alive = false;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t accepted = candidates[w] & m_free[w];
            // Only literals and classes need a test of their own; the free atoms were accepted by
            // the mask above.
            std::uint64_t check = candidates[w] & ~m_free[w];
            while (check != 0) {
                const auto bit = static_cast<std::size_t>(std::countr_zero(check));
                check &= check - 1;
                if (atom_matches(m_atoms[w * 64 + bit], c)) {
                    accepted |= std::uint64_t{1} << bit;
                }
            }
            current[w] = accepted;
            alive = alive || accepted != 0;
        }
        // With no live atom there are no followers either, so the rest of the path cannot change
        // the result.
        if (!alive) {
            return false;
        }
    }
    for (std::size_t w = 0; w < words; ++w) {
        // The path matches when an atom that took its final code point is one that may end the
        // pattern.
        if ((current[w] & m_last[w]) != 0) {
            return true;
        }
    }
    return false;
}

bool GlobSet::matches(std::string_view path) const {
    // Stops at the first glob that matches; an empty set matches nothing.
    return std::any_of(m_globs.begin(), m_globs.end(), [&](const Glob& g) { return g.matches(path); });
}

Result<GlobSet> compile_glob_set(std::span<const std::string> patterns, GlobOptions options) {
    std::vector<Glob> globs;
    globs.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        auto glob = Glob::compile(pattern, options);
        if (!glob) {
            // One faulty pattern fails the whole set, and no partial set is returned.
            return fail(pattern + ": " + glob.error());
        }
        globs.push_back(std::move(*glob));
    }
    return GlobSet(std::move(globs));
}

}  // namespace vardok::util
