#pragma once
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

// The system's libssl (and the libcrypto it needs), loaded with dlopen the
// first time a tls:// port opens, so that a run that never uses one neither
// loads nor relocates them. The program is not linked with them: every call
// goes through the table below, whose entries have the types of the
// functions the headers declare.

// The functions TlsClient calls; their macros (BIO_set_fd, SSL_CTX_set_mode,
// ...) are spelt out with the calls they stand for.
// clang-format off
#define NEB_TLS_FUNCTIONS(X)                                                                             \
  X(BIO_clear_flags) X(BIO_ctrl) X(BIO_int_ctrl) X(BIO_new) X(BIO_s_socket) X(BIO_set_flags)             \
  X(BIO_meth_new) X(BIO_meth_get_create) X(BIO_meth_get_ctrl) X(BIO_meth_get_destroy)                    \
  X(BIO_meth_get_puts) X(BIO_meth_get_read) X(BIO_meth_set_create) X(BIO_meth_set_ctrl)                  \
  X(BIO_meth_set_destroy) X(BIO_meth_set_puts) X(BIO_meth_set_read) X(BIO_meth_set_write)                \
  X(ERR_clear_error) X(TLS_client_method) X(X509_VERIFY_PARAM_set1_ip_asc)                               \
  X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_load_verify_locations) X(SSL_CTX_new)                        \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_options) X(SSL_CTX_set_verify)                       \
  X(SSL_connect) X(SSL_ctrl) X(SSL_free) X(SSL_get0_param) X(SSL_get_error) X(SSL_get_verify_result)     \
  X(SSL_new) X(SSL_pending) X(SSL_read_ex) X(SSL_set1_host) X(SSL_set_bio) X(SSL_set_hostflags)          \
  X(SSL_shutdown) X(SSL_write_ex)
// clang-format on

struct TlsLibrary {
#define NEB_TLS_ENTRY(name) decltype(&::name) name = nullptr;
  NEB_TLS_FUNCTIONS(NEB_TLS_ENTRY)
#undef NEB_TLS_ENTRY
};

// The library, loaded by the first call; nullptr, with a short reason for the
// port alert, when it is not installed or lacks one of the functions. A
// library that would not load is tried again by the next call.
const TlsLibrary* tlsLibrary(std::string& reason);

// For tests: the file name to load instead of the system's libssl.so.3
// (nullptr: that one again). What was loaded before stays loaded.
void setTlsLibraryName(const char* soname);
