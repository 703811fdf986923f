/*
 * Wraps one OpenSSL EVP digest context for MD5: the constructor initializes it, update feeds
 * bytes, finish writes the 16 digest bytes once, and hex formats them. Any failure clears m_ok, so
 * later updates are skipped and finish leaves the digest all zero.
 */
#include "hash/Md5.h"

#include <cstring>
#include <openssl/evp.h>

md5::md5() : m_ctx(EVP_MD_CTX_new()), m_digest{}, m_ok(false), m_finished(false)
{
    m_ok = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) == 1;
}

md5::md5(size_t length, const void* bytes) : md5()
{
    if ( length )
        update(length, bytes);
    finish();
}

md5::~md5()
{
    EVP_MD_CTX_free(m_ctx);
}

void md5::update(size_t length, const void* bytes)
{
    if ( !m_ok || m_finished || length == 0 )
        return;
    if ( EVP_DigestUpdate(m_ctx, bytes, length) != 1 )
        m_ok = false;
}

void md5::finish()
{
    if ( m_finished )
        return;
    m_finished = true;
    unsigned int size = 0;
    if ( m_ok && (EVP_DigestFinal_ex(m_ctx, m_digest, &size) != 1 || size != sizeof m_digest) )
        m_ok = false;
    // Zeroing on failure makes hex() give 32 '0' characters, so callers must check ok() rather
    // than the text.
    if ( !m_ok )
        std::memset(m_digest, 0, sizeof m_digest);
}

std::string md5::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for ( size_t i = 0; i < sizeof m_digest; ++i )
    {
        text[2 * i] = digits[m_digest[i] >> 4];
        text[2 * i + 1] = digits[m_digest[i] & 15];
    }
    return text;
}
