// Matching a compiled glob must not allocate: the source walk matches every path of a backup.
// Counts the allocations of this thread while a match runs by replacing the global operator new.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "core/util/glob.hpp"

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

void* counted_malloc(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every unaligned form, so that each delete below frees what one of them allocated.
void* operator new(std::size_t size) {
    if (void* p = counted_malloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}

// The replacement pair is malloc/free on purpose; the compiler cannot see that new and delete match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace vardok::util {
namespace {

TEST(GlobAllocation, MatchingAllocatesNothing) {
    std::string long_pattern(600, '?');
    long_pattern += "*";
    for (const auto& pattern : {std::string("**/*.LOG"), std::string("{a,b}/**/[!x-z]?c*"),
                                std::string("cache"), std::string("Straße"), long_pattern}) {
        auto glob = Glob::compile(pattern, {.case_insensitive = true});
        ASSERT_TRUE(glob) << pattern;
        const std::string path =
            "a/Some/Deeper/Folder/with-ünïcödé/file-name." + std::string(600, 'x') + ".log";
        (void)glob->matches(path);  // a long pattern sets up its per-thread buffer once
        t_allocations = 0;
        t_counting = true;
        for (int i = 0; i < 100; ++i) {
            (void)glob->matches(path);
            (void)glob->matches("cache");
        }
        t_counting = false;
        EXPECT_EQ(t_allocations, 0u) << pattern;
    }
}

}  // namespace
}  // namespace vardok::util
