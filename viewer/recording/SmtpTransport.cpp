/*
 * Moves the bytes of an SMTP dialogue over a TCP socket and can lay TLS over that same socket in
 * mid-connection. Connect comes first; after a successful StartTls the presence of ssl_ switches
 * SendAll and Receive to the TLS path. OpenSSL reaches the socket through a custom BIO whose
 * callbacks turn the socket's -2, "try again", into OpenSSL's retry flags. The handshake, SendAll
 * and Receive try first and call WaitFor when told to retry, which is where the deadline applies.
 * Close undoes both layers.
 */
#include "viewer/recording/SmtpTransport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace ws::recording {

namespace {

// The longest single wait, and so roughly how late a raised stop flag is noticed.
constexpr std::chrono::milliseconds kWaitSlice{100};

bool isIpLiteral(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 ||
           inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Takes the oldest queued error, usually the root cause, and empties the queue so that a later
// call doesn't report a stale one.
std::string lastSslError(const char* fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

// TLS records go through the socket's own send and receive, which never raise SIGPIPE:
// the library's socket BIO writes with write(), and a server that closes during the
// handshake or at QUIT would end the whole program.
int socketBioWrite(BIO* bio, const char* data, int length) {
    auto* socket = static_cast<platform::TcpSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    long sent = socket->Send(data, static_cast<size_t>(length));
    if (sent == -2) {
        // Without this flag SSL_get_error would report a broken connection instead of
        // SSL_ERROR_WANT_WRITE, and the caller would give up instead of waiting.
        BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(sent);
}

int socketBioRead(BIO* bio, char* buffer, int size) {
    auto* socket = static_cast<platform::TcpSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    long got = socket->Receive(buffer, static_cast<size_t>(size));
    if (got == -2) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(got);
}

// OpenSSL flushes its BIO during the handshake and needs success back. Nothing is buffered here,
// so there is no work to do.
long socketBioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socketBioCreate(BIO* bio) {
    // BIO_read and BIO_write refuse a BIO that isn't marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* makeSocketBioMethod() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
    if (method != nullptr) {
        BIO_meth_set_write(method, socketBioWrite);
        BIO_meth_set_read(method, socketBioRead);
        BIO_meth_set_ctrl(method, socketBioControl);
        BIO_meth_set_create(method, socketBioCreate);
    }
    return method;
}

// Built once and shared by every transport; never changed after.
const BIO_METHOD* socketBioMethod() {
    static BIO_METHOD* const method = makeSocketBioMethod();
    return method;
}

}  // namespace

bool SmtpTransport::Connect(const std::string& host, uint16_t port,
                            std::chrono::milliseconds timeout) {
    // Drops an earlier TLS session too; a leftover ssl_ would send the new connection's plain
    // bytes through it.
    Close();
    return socket_.Connect(host, port, timeout);
}

bool SmtpTransport::WaitFor(bool writable, Clock::time_point deadline) const {
    while (!Stopped()) {
        // Rounds down to whole milliseconds, so less than 1 ms left counts as expired. With 250 ms
        // left the waits are 100, 100 and about 50.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        auto slice = std::min(left, kWaitSlice);
        auto result = writable ? socket_.WaitWritable(slice) : socket_.WaitReadable(slice);
        if (result == platform::TcpSocket::Wait::Ready) {
            return true;
        }
        if (result == platform::TcpSocket::Wait::Failed) {
            return false;
        }
    }
    return false;
}

bool SmtpTransport::StartTls(const std::string& serverName, const std::string& extraCaFile,
                             Clock::time_point deadline, std::string& error) {
    // SSL_get_error also looks at this thread's error queue, so old entries could distort the
    // result of the handshake.
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) {
        error = lastSslError("no TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context_.get()) != 1) {
        error = lastSslError("no system certificate store");
        return false;
    }
    // Adds to the system store, so certificates the system accepts keep working.
    if (!extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(context_.get(), extraCaFile.c_str(), nullptr) != 1) {
        error = lastSslError("cannot load the CA file");
        return false;
    }
    // Held locally until the handshake has succeeded; on failure IsTls doesn't start to report
    // true.
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context_.get()));
    BIO* bio = socketBioMethod() != nullptr ? BIO_new(socketBioMethod()) : nullptr;
    if (!ssl || bio == nullptr) {
        // The session doesn't own the BIO yet, so it is freed here; BIO_free accepts null.
        BIO_free(bio);
        error = lastSslError("no TLS session");
        return false;
    }
    // The BIO keeps a bare pointer to this object's socket_, so the transport must stay at its
    // address while the session lives.
    BIO_set_data(bio, &socket_);
    // One BIO serves both directions, and from here on the session owns it.
    SSL_set_bio(ssl.get(), bio, bio);
    // An address is matched against the certificate's IP entries. Server name indication carries
    // host names only, so it is sent just in the other branch.
    if (isIpLiteral(serverName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), serverName.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), serverName.c_str());
        SSL_set1_host(ssl.get(), serverName.c_str());
    }
    while (true) {
        int result = SSL_connect(ssl.get());
        if (result == 1) {
            break;
        }
        int reason = SSL_get_error(ssl.get(), result);
        if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) &&
            WaitFor(reason == SSL_ERROR_WANT_WRITE, deadline)) {
            continue;
        }
        // A failed certificate check has its own text, which says more than the general handshake
        // error.
        long verify = SSL_get_verify_result(ssl.get());
        error = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                    : lastSslError("TLS handshake failed");
        return false;
    }
    if (SSL_get_verify_result(ssl.get()) != X509_V_OK) {
        error = "certificate not verified";
        return false;
    }
    ssl_ = std::move(ssl);
    return true;
}

bool SmtpTransport::SendAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (Stopped()) {
            return false;
        }
        if (ssl_) {
            // 16384 bytes is the most one TLS record carries, and the bound keeps the size within
            // int.
            int length = static_cast<int>(std::min<size_t>(data.size(), 16384));
            int sent = SSL_write(ssl_.get(), data.data(), length);
            if (sent > 0) {
                data.remove_prefix(static_cast<size_t>(sent));
                continue;
            }
            int reason = SSL_get_error(ssl_.get(), sent);
            if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) &&
                WaitFor(reason == SSL_ERROR_WANT_WRITE, deadline)) {
                // A repeated SSL_write must get the same bytes and length. That holds because data
                // is shortened only after a success.
                continue;
            }
            return false;
        }
        long sent = socket_.Send(data.data(), data.size());
        if (sent > 0) {
            // A result of 0 counts as failure, like any other value except -2. On false, part of
            // the data may already be sent.
            data.remove_prefix(static_cast<size_t>(sent));
        } else if (sent != -2 || !WaitFor(true, deadline)) {
            return false;
        }
    }
    return true;
}

long SmtpTransport::Receive(char* buffer, size_t size, Clock::time_point deadline) {
    while (!Stopped()) {
        if (ssl_) {
            // Read before waiting: OpenSSL may already hold decrypted bytes, for which the socket
            // would never become readable.
            int got = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<size_t>(size, 65536)));
            if (got > 0) {
                return got;
            }
            int reason = SSL_get_error(ssl_.get(), got);
            // The peer ended TLS properly. A connection cut without that notice ends in -1 below.
            if (reason == SSL_ERROR_ZERO_RETURN) {
                return 0;
            }
            if ((reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) &&
                WaitFor(reason == SSL_ERROR_WANT_WRITE, deadline)) {
                continue;
            }
            ERR_clear_error();
            return -1;
        }
        long got = socket_.Receive(buffer, size);
        if (got >= 0) {
            return got;
        }
        if (got != -2 || !WaitFor(false, deadline)) {
            return -1;
        }
    }
    return -1;
}

void SmtpTransport::Close() {
    if (ssl_) {
        // Sends the closing notice without waiting for the peer's, so the socket must still be
        // open at this point.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ssl_.reset();
    context_.reset();
    socket_.Close();
}

}  // namespace ws::recording
