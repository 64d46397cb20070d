// vardok: the command-line program, also the background service (service-run).

#include "cli/entry.hpp"

int main(int argc, char** argv) {
    // The system hands the arguments over already split; the program name goes.
    vardok::cli::Args args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return vardok::cli::run_program(std::move(args));
}
