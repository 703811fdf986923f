#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

/// Incremental MD5 digest (RFC 1321), carried by OpenSSL's EVP interface.
/// One object digests one input: update any number of times, then finish once.
class md5
{
public:
    md5();
    /// Digests the bytes in one step; the digest is ready on return.
    md5(size_t length, const void* bytes);
    ~md5();
    md5(const md5&) = delete;
    md5& operator=(const md5&) = delete;

    /// Adds bytes to the digest; ignored after finish().
    void update(size_t length, const void* bytes);
    /// Completes the digest; later calls do nothing.
    void finish();

    /// False when the digest could not be computed (e.g. MD5 disabled in OpenSSL).
    bool ok() const { return m_ok; }

    /// The 16 digest bytes; valid after finish().
    const unsigned char* digest() const { return m_digest; }
    /// Lower-case hex text of the digest (32 characters).
    std::string hex() const;

private:
    evp_md_ctx_st* m_ctx;
    unsigned char m_digest[16];
    bool m_ok;
    bool m_finished;
};
