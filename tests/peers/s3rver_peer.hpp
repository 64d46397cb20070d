#pragma once
// The npm s3rver (an S3-compatible server) on loopback for tests of the S3 back end: started on a
// free port with its own data folder and one bucket, signature checking on, stopped and removed
// when the object goes. Its one account has the access key and secret "S3RVER".

#include <filesystem>
#include <string>

namespace vardok::test {

class S3rverPeer {
  public:
    // Starts the server with `bucket` and, when `seed_count` is not 0, that many one-byte objects
    // named `seed_prefix` and a four-digit number from 0000. Throws std::runtime_error on failure.
    explicit S3rverPeer(const std::string& bucket, const std::string& seed_prefix = "", int seed_count = 0);
    ~S3rverPeer();
    S3rverPeer(const S3rverPeer&) = delete;
    S3rverPeer& operator=(const S3rverPeer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string endpoint() const;
    // Where the server keeps the bucket's objects (<folder>/<bucket>/<key>._S3rver_object).
    [[nodiscard]] const std::filesystem::path& data_folder() const { return m_folder; }

  private:
    void stop();

    std::filesystem::path m_folder;
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

}  // namespace vardok::test
