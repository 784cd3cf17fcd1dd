#include "ostile.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace om::prova {

std::string jsonProfondo(int livelli, const std::string &dentro)
{
    return std::string(static_cast<size_t>(livelli), '[') + dentro + std::string(static_cast<size_t>(livelli), ']');
}

void applicaOstilita(const Servizio &s, const Ostilita &o, std::string corpo, const std::string &tipo,
                     httplib::Response &res)
{
    for (const auto &[nome, valore] : o.intestazioni)
        res.set_header(nome, valore);
    auto testo = std::make_shared<const std::string>(corpo.empty() && o.senzaFine ? std::string(" ") : std::move(corpo));
    const Servizio *servizio = &s;
    // The piece that starts at `offset`: one byte when dripping; the text over and over when
    // endless. Empty at the end of a body that ends.
    auto pezzo = [testo, o, servizio](size_t offset, size_t massimo) {
        if (o.gocciaMs > 0) {
            servizio->dormi(std::chrono::milliseconds(o.gocciaMs));
            massimo = 1;
        }
        std::string r;
        if (!o.senzaFine)
            return offset < testo->size() ? testo->substr(offset, massimo) : r;
        while (r.size() < massimo) {
            const size_t da = (offset + r.size()) % testo->size();
            r.append(*testo, da, std::min(massimo - r.size(), testo->size() - da));
        }
        return r;
    };
    if (o.senzaFine || o.senzaLunghezza) {
        // Typed as plain bytes: the server would compress a chunked JSON or text body, and its
        // compression would be the slowest part of an endless one.
        res.set_chunked_content_provider("application/octet-stream", [pezzo, servizio](size_t offset, httplib::DataSink &sink) {
            const std::string p = pezzo(offset, 64 * 1024);
            if (servizio->fermo())
                return false;
            if (p.empty()) {
                sink.done();
                return true;
            }
            return sink.write(p.data(), p.size());
        });
        return;
    }
    res.set_content_provider(testo->size(), tipo, [pezzo, servizio](size_t offset, size_t length, httplib::DataSink &sink) {
        const std::string p = pezzo(offset, std::min<size_t>(length, 64 * 1024));
        if (servizio->fermo() || p.empty())
            return false;
        return sink.write(p.data(), p.size());
    });
}

} // namespace om::prova
