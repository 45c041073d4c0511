// A self-signed certificate for 127.0.0.1, made for one test with OpenSSL: the key and
// certificate for a loopback TLS server, and the certificate as a PEM file for a client to
// trust.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zelmor_core::testing {

// Owns both OpenSSL objects until destruction. Copying is deleted because two owners would free
// the same pointers twice.
class SelfSignedCert {
 public:
  explicit SelfSignedCert(const std::filesystem::path& pem_file) {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    cert_ = X509_new();
    if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("no key or certificate");
    // X.509 versions count from zero, so 2 means v3, the version that allows the extensions added
    // below.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // A self-signed certificate names itself as issuer. The subject must be filled first, because
    // its present value is copied here.
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext stores a copy, so the extension made here still has to be freed after adding.
      if (ext == nullptr || X509_add_ext(cert_, ext, -1) != 1)
        throw std::runtime_error("cannot add a certificate extension");
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields and extensions set above;
    // changing one afterwards would make it invalid.
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
    FILE* f = std::fopen(pem_file.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, cert_) != 1) throw std::runtime_error("cannot write");
    std::fclose(f);
  }
  SelfSignedCert(const SelfSignedCert&) = delete;
  ~SelfSignedCert() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  // Both getters lend pointers that stay owned by this object and must not be used after it is
  // gone.
  X509* cert() const { return cert_; }
  EVP_PKEY* key() const { return key_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

}  // namespace zelmor_core::testing
