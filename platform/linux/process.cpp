/*
 * Starts child programs and waits for them to end, either collecting their output or letting them
 * use this process's own standard streams. A captured run makes three pipes, hands one end of each
 * to the child, then feeds the input and drains both outputs in a single poll loop before it waits
 * for the exit. Both ways build arguments and environment alike and read the exit status alike. An
 * error means that the child could not be started or awaited; a child that fails by itself is
 * reported through its exit code.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/error.hpp"

extern char** environ;

namespace vardok::platform {

namespace {

// An end that is closed or was never opened is -1; close_fd and the poll loop rely on this.
struct Pipe {
    int read = -1;
    int write = -1;
};

bool make_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other children started meanwhile. A stray copy
    // of a write end would keep the reader from ever seeing the end of the data.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

// May be called again on the same variable, which holds -1 after the first call.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Starts from this process's environment and applies the request: a value adds or replaces a
// variable, an entry without one removes it. The map sorts by name, so order keeps the sequence.
// With A=1 and B=2, removing A and setting B=3 and C=4 gives B=3, C=4.
std::vector<std::string> child_environment(const ProcessRequest& request) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        const std::string name = text.substr(0, eq);
        // An entry without "=" becomes a name with an empty value. If a name occurs twice, the
        // first one counts.
        if (vars.emplace(name, eq == std::string::npos ? "" : text.substr(eq + 1)).second) {
            order.push_back(name);
        }
    }
    for (const auto& [name, value] : request.environment) {
        if (value) {
            if (vars.insert_or_assign(name, *value).second) {
                order.push_back(name);
            }
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& name : order) {
        if (const auto it = vars.find(name); it != vars.end()) {
            out.push_back(name + "=" + it->second);
        }
    }
    return out;
}

// Starts the child with the given file actions; returns 0 or the error number.
int spawn(const ProcessRequest& request, const posix_spawn_file_actions_t& actions, pid_t& pid) {
    std::vector<std::string> argv_text;
    argv_text.push_back(request.program.string());
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    // The pointers lead into the strings of argv_text, so they are collected only once that vector
    // is complete; adding to it later could leave them dangling. The same holds for env_text and
    // envp.
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    auto env_text = child_environment(request);
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The program ignores SIGPIPE (ignore_broken_pipe), and an ignored signal stays ignored across
    // exec: the child gets the default action back, as any program expects.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // A program name without a slash is searched for in PATH. The error number is the return
    // value, not errno.
    const int started =
        ::posix_spawnp(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return started;
}

// Waits for the child; its exit code, or none when a signal ended it.
Result<std::optional<int>> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    // An exit with status 3 gives 3; a child ended by SIGKILL gives an empty optional, which is
    // not an error.
    if (WIFEXITED(status)) {
        return std::optional<int>(WEXITSTATUS(status));
    }
    return std::optional<int>();
}

}  // namespace

Result<ProcessOutput> run_captured(const ProcessRequest& request) {
    Pipe in, out, err;
    // Stops at the first pipe that fails. The others still hold -1, so all six ends can be passed
    // to close_fd, after the error text has been taken.
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
        const auto text = last_os_error_text();
        for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) {
            close_fd(*fd);
        }
        return fail(text);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's ends become its descriptors 0, 1 and 2. These copies do not carry the
    // close-on-exec flag and so survive the exec.
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (request.working_folder) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
    }

    pid_t pid = -1;
    const int started = spawn(request, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up the child's ends: while it held a copy of out.write or err.write,
    // the reads below would never see the end of the output.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    if (started != 0) {
        close_fd(in.write);
        close_fd(out.read);
        close_fd(err.read);
        return fail(os_error_text(started));
    }

    // A child that stops reading its input must not end us with SIGPIPE: the signal is blocked on
    // this thread while we write (the child was started with the mask as it was) and a pending
    // one that our writes raised is taken away before the mask is restored.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    sigset_t pending_before;
    ::sigpending(&pending_before);
    // A SIGPIPE that was pending before our writes is not ours and must still be there after the
    // cleanup.
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;

    ProcessOutput result;
    std::size_t input_done = 0;
    // Closing at once shows the child an empty input; otherwise a child that reads to the end
    // would wait forever. With input the pipe is made non-blocking, since a blocking write of a
    // large rest could stall here while the child is stuck on a full output pipe.
    if (request.input.empty()) {
        close_fd(in.write);
    } else {
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    }
    char buffer[65536];
    // All three pipes are served together, because a child blocked on one would never get to the
    // others. Each end becomes -1 when it is finished, and the loop ends when all are.
    while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        for (const int fd : {out.read, err.read}) {
            if (fd >= 0) {
                fds[count++] = pollfd{fd, POLLIN, 0};
            }
        }
        if (in.write >= 0) {
            fds[count++] = pollfd{in.write, POLLOUT, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // revents can also report a hang-up or an error that was not asked for; the read or
            // write below then finds out which.
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in.write) {
                const ssize_t wrote =
                    ::write(in.write, request.input.data() + input_done, request.input.size() - input_done);
                if (wrote > 0) {
                    input_done += static_cast<std::size_t>(wrote);
                }
                // EAGAIN and EINTR are left to the next round. Any other error, such as EPIPE from
                // a child that closed its input, ends the feeding but does not make the run fail.
                if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || input_done == request.input.size()) {
                    close_fd(in.write);
                }
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            std::string& target = fds[i].fd == out.read ? result.out : result.err;
            if (got <= 0) {
                close_fd(fds[i].fd == out.read ? out.read : err.read);
                continue;
            }
            // Output beyond the limit is still read but dropped, so that the child does not block
            // on a full pipe. If the limit were 100 with 90 bytes stored, a read of 30 would add
            // 10, and the next one nothing.
            const auto room = k_max_captured_output - std::min(k_max_captured_output, target.size());
            target.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
    }
    // After a failed poll some ends may still be open. Closing them before the wait lets the child
    // notice instead of blocking on them.
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    sigset_t pending_after;
    ::sigpending(&pending_after);
    if (!was_pending && sigismember(&pending_after, SIGPIPE) == 1) {
        // With a zero timeout the call returns at once even if the signal is no longer pending.
        const timespec no_wait{0, 0};
        (void)::sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

    auto ended = wait_for(pid);
    if (!ended) {
        return fail(std::move(ended).error());
    }
    result.exit_code = *ended;
    return result;
}

// No stream is redirected, so the child shares this process's input and output, and the caller is
// blocked until it ends.
Result<std::optional<int>> run_inherited(const ProcessRequest& request) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.working_folder) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
    }
    pid_t pid = -1;
    const int started = spawn(request, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return fail(os_error_text(started));
    }
    return wait_for(pid);
}

ProcessRequest shell_request(std::string command) {
    ProcessRequest request;
    request.program = "/bin/sh";
    // The whole command is one argument, so the shell itself interprets quotes, variables and
    // pipes in it; names inserted into it must already be quoted for the shell.
    request.args = {"-c", std::move(command)};
    return request;
}

}  // namespace vardok::platform
