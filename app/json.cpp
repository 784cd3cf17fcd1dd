#include "app/json.h"

#include <QCoroFuture>

#include <QtConcurrent>

namespace om {

bool entroProfondita(const char *dati, qsizetype quanti, int massimo)
{
    int livello = 0;
    bool inTesto = false;
    for (qsizetype k = 0; k < quanti; ++k) {
        const char c = dati[k];
        if (inTesto) {
            if (c == '\\')
                ++k; // the escaped character cannot end the string
            else if (c == '"')
                inTesto = false;
            continue;
        }
        switch (c) {
        case '"':
            inTesto = true;
            break;
        case '[':
        case '{':
            if (++livello > massimo)
                return false;
            break;
        case ']':
        case '}':
            // An unbalanced text is the parser's to refuse.
            if (livello > 0)
                --livello;
            break;
        default:
            break;
        }
    }
    return true;
}

QCoro::Task<Json> leggiJsonInSottofondo(QByteArray dati)
{
    if (dati.size() <= sogliaJsonInSottofondo)
        co_return leggiJson(dati);
    // leggiJson never throws: the future carries the value (a discarded one for bad text). The
    // future is named first: GCC 12 destroys a lambda built inside a co_await expression twice.
    QFuture<Json> futuro = QtConcurrent::run([dati = std::move(dati)] { return leggiJson(dati); });
    co_return co_await futuro;
}

} // namespace om
