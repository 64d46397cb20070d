// Replies of an S3 server: the tags the S3 store reads, and the error detail.
#include "core/remote/s3_sign.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = vardok::fuzz::as_text(data, size);
    for (const char* tag : {"UploadId", "Message", "Key", "IsTruncated", "NextContinuationToken", ""}) {
        (void)vardok::remote::xml_values(body, tag);
    }
    (void)vardok::remote::s3_status_detail(500, body);
    return 0;
}
