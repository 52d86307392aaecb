/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and hands both
 * back as PEM text with the server's key. Each certificate goes through the same steps: a bare one
 * from NewCert, then the issuer name, the extensions and last the signature, which covers all that
 * was set before it. The authority's private key is dropped on return, so nothing more can be
 * issued under it.
 */
#include "test_cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace orvane::fakes {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

base::Error Failed(std::string_view what) {
  return base::Error(base::ErrorKind::kInternal,
                     "test certificate: " + std::string(what) + " failed");
}

// Builds an extension from OpenSSL's configuration text and appends it to cert. The context lets
// "hash" read the subject's public key and "keyid" the issuer's key identifier, so both must be in
// place before the call.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so ext is freed whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

// Returns a certificate with no issuer, extensions or signature, which the caller must add, or
// null if allocation fails.
Cert NewCert(EVP_PKEY* key, const char* cn, long serial) {
  Cert c(X509_new());
  if (!c) return c;
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // A start in the past keeps the certificate valid for a peer whose clock runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 2 * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1,
                             0);
  return c;
}

// Runs a PEM writer against a memory buffer. An empty string means failure.
std::string Pem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the BIO, so the bytes are copied before it is freed.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

base::Result<TestCertificate> MakeTestCertificate(
    const std::vector<std::string>& dns_names) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return base::Fail(Failed("key generation"));

  Cert ca = NewCert(ca_key.get(), "Orvane test authority", 1);
  if (!ca) return base::Fail(Failed("authority"));
  // Subject and issuer are the same name, which makes the authority self-signed.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  // X509_sign returns the signature's size, so 0 is its failure value. It runs last in the chain,
  // after every extension is in.
  if (!AddExtension(ca.get(), ca.get(), NID_basic_constraints,
                    "critical,CA:TRUE") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage,
                    "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return base::Fail(Failed("authority"));
  }

  // Two names a.test and b.test become "DNS:a.test,DNS:b.test". With no names the extension is
  // left out and the common name is localhost.
  std::string san;
  for (const auto& n : dns_names) {
    if (!san.empty()) san += ",";
    san += "DNS:" + n;
  }
  const char* cn = dns_names.empty() ? "localhost" : dns_names[0].c_str();
  Cert cert = NewCert(key.get(), cn, 2);
  if (!cert) return base::Fail(Failed("server certificate"));
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  // "keyid:always" fails unless the issuer already has a subject key identifier, so the authority
  // must be finished first. The signature uses ca_key, not the server's own key.
  if (!AddExtension(cert.get(), ca.get(), NID_basic_constraints, "CA:FALSE") ||
      !AddExtension(cert.get(), ca.get(), NID_key_usage,
                    "critical,digitalSignature") ||
      !AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), ca.get(), NID_authority_key_identifier,
                    "keyid:always") ||
      (!san.empty() && !AddExtension(cert.get(), ca.get(), NID_subject_alt_name,
                                     san.c_str())) ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return base::Fail(Failed("server certificate"));
  }

  TestCertificate out;
  out.ca_pem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.cert_pem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  // No cipher is passed, so the key is written unencrypted and loads without a passphrase.
  out.key_pem = Pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr);
  });
  if (out.ca_pem.empty() || out.cert_pem.empty() || out.key_pem.empty()) {
    return base::Fail(Failed("writing"));
  }
  return out;
}

}  // namespace orvane::fakes
