"""Independent S3 Signature Version 4 signer for the tests: botocore's S3SigV4Auth, run offline.

Reads one request per line on standard input, every field hexadecimal UTF-8 (so no quoting is
needed), separated by single spaces:

    method scheme host bucket key region access_key secret amz_date payload_hash [name=value ...]

`key` is "-" for a bucket-level request. Writes one Authorization value per line.
"""

import sys
from urllib.parse import quote

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def text(field):
    return bytes.fromhex(field).decode("utf-8")


class FixedPayloadAuth(S3SigV4Auth):
    """S3SigV4Auth with the payload hash given by the test instead of one it computes."""

    def __init__(self, credentials, region, payload_hash):
        super().__init__(credentials, "s3", region)
        self._payload_hash = payload_hash

    def payload(self, request):
        return self._payload_hash


def sign(fields):
    method, scheme, host, bucket, key, region, access, secret, when, payload = fields[:10]
    pairs = []
    for pair in fields[10:]:
        name, value = pair.split("=", 1)
        pairs.append((text(name), text(value)))
    path = "/" + text(bucket)
    if key != "-":
        path += "/" + text(key)
    # botocore's serializer puts an S3 key into the URL encoded like this, and the S3 signer takes
    # the URL's path as it stands.
    url = f"{text(scheme)}://{text(host)}{quote(path, safe='/~')}"
    request = AWSRequest(method=text(method), url=url, params=pairs)
    request.headers["host"] = text(host)
    request.context["timestamp"] = text(when)
    auth = FixedPayloadAuth(Credentials(text(access), text(secret)), text(region), text(payload))
    auth._modify_request_before_signing(request)
    canonical = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical)
    auth._inject_signature_to_request(request, auth.signature(string_to_sign, request))
    return request.headers["Authorization"]


for line in sys.stdin:
    line = line.strip()
    if line:
        print(sign(line.split(" ")))
