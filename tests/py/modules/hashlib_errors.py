# hashlib: names other than "sha1" and "sha256" (exactly, in lower case) and wrong argument types.
import hashlib


def attempt(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, type(e).__name__, e)


for name in ("md5", "SHA256", "sha-1", "sha", "sha2566", "", "sha512"):
    attempt(repr(name), lambda: hashlib.new(name))
attempt("name not str", lambda: hashlib.new(5))
attempt("data not buffer", lambda: hashlib.new("sha1", 5))
attempt("update not buffer", lambda: hashlib.new("sha1").update(None))
attempt("digest_size read-only", lambda: setattr(hashlib.new("sha1"), "digest_size", 3))
attempt("sizes", lambda: (hashlib.new("sha1").digest_size, hashlib.new("sha256").digest_size))
attempt("type", lambda: type(hashlib.new("sha1")).__name__)
# A str is hashed as its UTF-8 bytes (through the buffer protocol).
attempt("str data", lambda: hashlib.new("sha256", "t\u00e9xt").digest() == hashlib.new("sha256", "t\u00e9xt".encode()).digest())
attempt("str update", lambda: hashlib.new("sha1").update("abc"))
