/*
 * Supplies the Linux example folders; the returned span refers to a constant static array.
 */
#include "platform/examples.hpp"

namespace vardok::platform {

namespace {

constexpr std::string_view k_sources[] = {"/var/www", "/srv/data"};

}  // namespace

ExamplePaths example_paths() {
    return {k_sources, "/var/backups/vardok"};
}

}  // namespace vardok::platform
