/*
 * Runs the s3rver_peer.js script under node as a child process, with a temporary data folder of
 * its own. The constructor spawns it with pipes on its standard input and output and blocks until
 * it prints its port. The write end of the input pipe stays open for the object's life. stop()
 * ends and reaps the child, then deletes the folder; both the destructor and the failed-start path
 * use it.
 */
#include "tests/peers/s3rver_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace vardok::test {

S3rverPeer::S3rverPeer(const std::string& bucket, const std::string& seed_prefix, int seed_count) {
    std::random_device random;
    // The process id and a random number keep test runs that share the temp directory apart.
    m_folder = std::filesystem::temp_directory_path() /
               ("vardok-s3rver-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_folder);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; with its own copy of the
    // write end it would never see its input close. The dup2 copies on 0 and 1 do not carry the
    // flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("s3rver: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

    const std::string script = std::string(VARDOK_SOURCE_DIR) + "/tests/peers/s3rver_peer.js";
    std::vector<std::string> args = {"node", "--openssl-legacy-provider", script, m_folder.string(), bucket};
    if (seed_count > 0) {
        args.push_back(seed_prefix);
        args.push_back(std::to_string(seed_count));
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These point into the strings of args, which must stay unchanged until the spawn.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (spawned != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::runtime_error(std::string("s3rver: node could not be started: ") + std::strerror(spawned));
    }
    m_pid = pid;
    m_stdin = in_pipe[1];

    // The first line is "port <n>"; seeding many objects may take a while before it comes.
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t got = ::read(out_pipe[0], &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream means the child exited before printing a full line; the prefix check below
        // then reports it.
        if (got <= 0 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    ::close(out_pipe[0]);
    if (!line.starts_with("port ")) {
        // A constructor that throws gets no destructor call, so the child and folder are cleaned
        // up here.
        stop();
        throw std::runtime_error("s3rver did not start (is tests/peers/node_modules installed?)");
    }
    m_port = std::stoi(line.substr(5));
}

S3rverPeer::~S3rverPeer() {
    stop();
}

// Can be called twice: the closed descriptor and the reaped pid are reset to -1.
void S3rverPeer::stop() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    // The child is gone by now and cannot write new files. The error_code form does not throw,
    // which matters inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string S3rverPeer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace vardok::test
