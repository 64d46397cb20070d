// vardok: the command-line program, also the background service (service-run).

#include "cli/entry.hpp"
#include "platform/output.hpp"

int main(int argc, char** argv) {
    // A closed standard output (a pager quit early, a service whose log reader went away) must
    // give failed writes, never end the program in the middle of a run.
    vardok::platform::ignore_broken_pipe();
    // The system hands the arguments over already split; the program name goes.
    vardok::cli::Args args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return vardok::cli::run_program(std::move(args));
}
