// Token file, certificate files and fingerprint forms, the certificate read back with openssl.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/api/credentials.hpp"
#include "core/job/host.hpp"
#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

// Follows links, and the mask drops the file type: 0100600 becomes 0600.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The whole text must match, so a token of 'k' characters, as the tests write them, can never pass
// for a generated one.
bool is_made_token(const std::string& token) {
    return std::regex_match(token, std::regex("[0-9a-f]{64}"));
}

TEST(Fingerprint, Forms) {
    const std::string plain = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string display = api::format_fingerprint(plain);
    // 64 digits make 32 pairs, and 31 colons between them bring the length to 95.
    EXPECT_EQ(display.size(), 95U);
    EXPECT_EQ(display.substr(0, 12), "00:11:22:33:");
    EXPECT_EQ(display.substr(display.size() - 5), "EE:FF");
    EXPECT_EQ(api::normalize_fingerprint(display), plain);
    // Everything but hex digits is dropped, even inside a pair: "0g1" leaves "01". Capitals become
    // small letters.
    EXPECT_EQ(api::normalize_fingerprint("AB-cd ef\n0g1"), "abcdef01");
    // An odd last digit stays as a group of its own.
    EXPECT_EQ(api::format_fingerprint("abc"), "AB:C");
    EXPECT_EQ(api::format_fingerprint(""), "");
    EXPECT_EQ(api::format_fingerprint("xyz"), "");
    EXPECT_EQ(api::cert_fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Blank text counts as unset, so a setting left empty acts like one that is missing.
TEST(SettingText, TrimsAndBlanksAreUnset) {
    EXPECT_EQ(api::setting_text(std::nullopt), std::nullopt);
    EXPECT_EQ(api::setting_text(std::string(" \t ")), std::nullopt);
    EXPECT_EQ(api::setting_text(std::string(" 0.0.0.0:1 ")), std::optional<std::string>("0.0.0.0:1"));
}

TEST(ApiToken, KeptReplacedOrMade) {
    TempDir dir;
    const auto path = dir.path() / "api.token";

    const std::string forty(40, 'k');
    // The line end is not part of the token: the call returns 40 characters while the file keeps
    // its 41 bytes.
    write_text(path, forty + "\n");
    EXPECT_EQ(api::load_or_create_api_token(dir.path(), std::nullopt).value_or(""), forty);
    EXPECT_EQ(read_text(path), forty + "\n");  // not rewritten

    // Three unusable contents: one too short, one with nothing left after trimming, and two bytes
    // that are not valid UTF-8. Each is replaced by a new token instead of being reported as an
    // error.
    for (const std::string& weak : {std::string(31, 'k'), std::string("   \n"), std::string("\xff\xfe", 2)}) {
        write_text(path, weak);
        ::chmod(path.c_str(), 0644);
        auto token = api::load_or_create_api_token(dir.path(), std::nullopt);
        ASSERT_TRUE(token.has_value()) << token.error();
        EXPECT_TRUE(is_made_token(*token)) << *token;
        EXPECT_EQ(read_text(path), *token);
        // The file was set to 0644 just before, so this shows that the replacement does not take
        // over the old, wider mode.
        EXPECT_EQ(mode_of(path), 0600U);
    }

    std::filesystem::remove(path);
    auto made = api::load_or_create_api_token(dir.path(), std::nullopt);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(read_text(path), *made);
    // A second call must return the token made above; a new one on each start would lock out
    // clients that hold the old one.
    EXPECT_EQ(api::load_or_create_api_token(dir.path(), std::nullopt).value_or(""), *made);
}

TEST(ApiToken, OversizedFileIsRefusedAndKept) {
    TempDir dir;
    const auto path = dir.path() / "api.token";
    // One byte over 1 MiB. Unlike a weak token, a file of this size is an error and is not
    // replaced, so a wrong path cannot cost the user a large file.
    const std::string huge(1024 * 1024 + 1, 'k');
    write_text(path, huge);
    auto token = api::load_or_create_api_token(dir.path(), std::nullopt);
    ASSERT_FALSE(token.has_value());
    // The Linux text for EFBIG, compared in full.
    EXPECT_EQ(token.error(), "File too large (os error 27)");
    EXPECT_EQ(read_text(path).size(), huge.size());
}

TEST(ApiToken, ConfiguredFileInAMissingFolder) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the call has to create both folders.
    const auto file = dir.path() / "a" / "b" / "token.txt";
    auto token = api::load_or_create_api_token(dir.path() / "state", file);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(read_text(file), *token);
    // The configured file takes the place of the one in the state folder; no second token may
    // appear there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state" / "api.token"));
}

TEST(ApiToken, LinkAtThePathIsReplacedNotWrittenThrough) {
    TempDir dir;
    const auto victim = dir.path() / "victim";
    // Five characters are too few for a token, which forces a replacement. Writing through the
    // link would overwrite this file, so its text must still be "short" afterwards.
    write_text(victim, "short");
    std::filesystem::create_symlink(victim, dir.path() / "api.token");
    auto token = api::load_or_create_api_token(dir.path(), std::nullopt);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(read_text(victim), "short");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "api.token"));
}

TEST(ApiCertificate, MadeOnceReusedAndRemadeWhenHalfMissing) {
    TempDir dir;
    // The folder does not exist yet; the first call creates it.
    const auto state = dir.path() / "state";
    auto first = api::load_or_create_api_tls(state);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->fingerprint.size(), 64U);
    EXPECT_EQ(mode_of(state / "api-cert.der"), 0600U);
    EXPECT_EQ(mode_of(state / "api-key.der"), 0600U);

    auto again = api::load_or_create_api_tls(state);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->fingerprint, first->fingerprint);

    // With one half of the pair gone, the remaining certificate is of no use without its key, so
    // both are made anew. The fingerprint changes with them, and clients that pinned the old one
    // must be told the new one.
    std::filesystem::remove(state / "api-key.der");
    auto remade = api::load_or_create_api_tls(state);
    ASSERT_TRUE(remade.has_value());
    EXPECT_NE(remade->fingerprint, first->fingerprint);
}

// Counterpart of the half-missing case: when both files are there but cannot be used, the call
// fails and leaves them for the user to sort out.
TEST(ApiCertificate, UnusableFilesAreAnErrorAndStay) {
    TempDir dir;
    write_text(dir.path() / "api-cert.der", "not a certificate");
    write_text(dir.path() / "api-key.der", "not a key");
    EXPECT_FALSE(api::load_or_create_api_tls(dir.path()).has_value());
    EXPECT_EQ(read_text(dir.path() / "api-cert.der"), "not a certificate");

    // A key of another certificate.
    TempDir other;
    ASSERT_TRUE(api::load_or_create_api_tls(other.path()).has_value());
    ASSERT_TRUE(api::load_or_create_api_tls(dir.path() / "fresh").has_value());
    // Both keys are valid by themselves, so parsing alone would accept this pair; only checking
    // the key against the certificate finds the mismatch.
    std::filesystem::copy_file(other.path() / "api-key.der", dir.path() / "fresh" / "api-key.der",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string cert_before = read_text(dir.path() / "fresh" / "api-cert.der");
    auto mismatched = api::load_or_create_api_tls(dir.path() / "fresh");
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_FALSE(mismatched.error().empty());
    EXPECT_EQ(read_text(dir.path() / "fresh" / "api-cert.der"), cert_before);
}

TEST(ApiCertificate, ProfileAsOpensslReadsIt) {
    TempDir dir;
    auto tls = api::load_or_create_api_tls(dir.path());
    ASSERT_TRUE(tls.has_value());
    const std::string cert = (dir.path() / "api-cert.der").string();

    const auto fingerprint =
        run_tool("openssl", {"x509", "-inform", "DER", "-in", cert, "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(fingerprint.code, 0) << fingerprint.err;
    // Checks the program's own hash against an independent one. The wording around it is openssl's
    // and can differ between its versions, as can the spacing in the texts below.
    EXPECT_EQ(fingerprint.out, "sha256 Fingerprint=" + api::format_fingerprint(tls->fingerprint) + "\n");

    const auto text = run_tool("openssl", {"x509", "-inform", "DER", "-in", cert, "-noout", "-text"});
    ASSERT_EQ(text.code, 0) << text.err;
    // Issuer and subject carry the same name, as in a self-signed certificate. The line end right
    // after "Alternative Name: " means that the extension is not marked critical, since openssl
    // would print the word there.
    for (const std::string& expected :
         {std::string("Version: 3 (0x2)"), std::string("Signature Algorithm: ecdsa-with-SHA256"),
          std::string("Issuer: CN = Vardok ") + job::host_name(),
          std::string("Subject: CN = Vardok ") + job::host_name(),
          std::string("Not Before: Jan  1 00:00:00 1975 GMT"),
          std::string("Not After : Jan  1 00:00:00 2046 GMT"), std::string("ASN1 OID: prime256v1"),
          std::string("X509v3 Subject Alternative Name: \n"), std::string("DNS:vardok\n")}) {
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
    }
    const auto asn1 = run_tool("openssl", {"asn1parse", "-inform", "DER", "-in", cert});
    EXPECT_NE(asn1.out.find(":commonName"), std::string::npos);
    // The -text form does not show how a name is encoded; asn1parse does, and the name must be a
    // UTF8String, not a PrintableString.
    EXPECT_NE(asn1.out.find("UTF8STRING        :Vardok "), std::string::npos) << asn1.out;

    // Read as PKCS #8 (a key in another form fails here), and the outer structure is PKCS #8's.
    const std::string key = (dir.path() / "api-key.der").string();
    const auto pkcs8 =
        run_tool("openssl", {"pkcs8", "-inform", "DER", "-nocrypt", "-in", key, "-out", "/dev/null"});
    EXPECT_EQ(pkcs8.code, 0) << pkcs8.err;
    const auto key_asn1 = run_tool("openssl", {"asn1parse", "-inform", "DER", "-in", key});
    // A dot does not match a line end here, so each part stands for one line of output: version 0,
    // the opening of the algorithm sequence, the key type, the curve, then the wrapped key. A bare
    // EC key has version 1 and no such algorithm part in front.
    EXPECT_TRUE(std::regex_search(
        key_asn1.out,
        std::regex("INTEGER +:00\n.*\n.*OBJECT +:id-ecPublicKey\n.*OBJECT +:prime256v1\n.*OCTET STRING")))
        << key_asn1.out;
}

}  // namespace
}  // namespace vardok::test
