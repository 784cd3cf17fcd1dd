/*
 * Computes the SHA-256 of a local file by feeding it block by block to OpenSSL, counting the bytes
 * as they pass. The background variant runs the same function on the thread pool, carries its
 * result or its exception back in one value, and rethrows in the awaiting coroutine.
 */
#include "app/impronta.h"

#include "app/errori.h"

#include <QCoroFuture>

#include <QFileInfo>
#include <QtConcurrent>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace om {

namespace {

// Large reads keep the system calls few; the buffer is the only memory the hash needs.
constexpr size_t bufferLettura = 1 << 20;

[[noreturn]] void nonLeggibile(const QString &percorso, int errore)
{
    // The sentence names only the file, without its folders; the system's text is also passed
    // alone as `sistema`.
    throw ErroreFile(QStringLiteral("Non riesco a leggere il file «%1»: %2.")
                         .arg(QFileInfo(percorso).fileName(), QString::fromLocal8Bit(std::strerror(errore))),
                     QString::fromLocal8Bit(std::strerror(errore)));
}

struct ChiudiFd {
    int fd;
    ~ChiudiFd() { ::close(fd); }
};

struct LiberaContesto {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

} // namespace

Impronta improntaFile(const QString &percorso)
{
    const QByteArray nome = QFile::encodeName(percorso);
    const int fd = ::open(nome.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        nonLeggibile(percorso, errno);
    // Declared right after the check, so every later exit, exceptions included, closes the
    // descriptor.
    ChiudiFd chiudi{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, LiberaContesto> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ErroreFile(QStringLiteral("SHA-256 non disponibile."));

    // On the heap, since 1 MiB is a lot for a thread's stack.
    std::vector<unsigned char> buffer(bufferLettura);
    qint64 letti = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before any byte came: the same read is repeated.
            if (errno == EINTR)
                continue;
            nonLeggibile(percorso, errno);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        // Counted from the reads, so the size matches the hashed bytes even when the file grows
        // meanwhile.
        letti += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int lunghezza = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &lunghezza);
    // `lunghezza` is 32 for SHA-256, less than the array holds; in hexadecimal that makes 64
    // digits.
    const QByteArray digest(reinterpret_cast<const char *>(md), static_cast<int>(lunghezza));
    return Impronta{QString::fromLatin1(digest.toHex()), letti};
}

namespace {

struct EsitoImpronta {
    Impronta impronta;
    std::exception_ptr errore;
};

EsitoImpronta improntaProtetta(const QString &percorso)
{
    try {
        return {improntaFile(percorso), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

} // namespace

QCoro::Task<Impronta> improntaInSottofondo(QString percorso)
{
    // The failure travels as a value: QFuture would wrap anything but a QException.
    const EsitoImpronta esito = co_await QtConcurrent::run(improntaProtetta, percorso);
    // The caller catches the same exception type that a direct call to `improntaFile` would throw.
    if (esito.errore)
        std::rethrow_exception(esito.errore);
    co_return esito.impronta;
}

} // namespace om
