// Each wait below builds a class-type temporary inside its expression: each must be reported.
QCoro::Task<> esempi()
{
    // One wait builds one temporary, whatever its other arguments are.
    co_await apri(Vista{}, false);
    co_await apri(Vista{.tipo = tipo}, false);
    // A braced argument counts even with no type name before it.
    co_await invia(client, richiesta, {.metodo = "POST"});
    co_await invia(client, richiesta, OpzioniRichiesta{"POST", corpo});
    co_await collega(email, tipo, token, {});
    co_await elenca(std::vector<int>{1, 2});
    // The braces close on the next line, so matching goes past the line's end.
    co_await elenca(std::vector<int>{
        1, 2});
    co_await FileProviderMac::configura(spazi,
                                        Utente{.id = 1});
    co_await apri(staff ? vistaA : vistaB);
    const auto x = co_await f(g(Vista{}));
    // A lambda's closure is itself a class-type temporary.
    co_await QtConcurrent::run([dati = std::move(dati)] { return leggi(dati); });
    co_await QtConcurrent::run([&dati](int n) mutable -> Json { return leggi(dati, n); }, 3);
    if (co_await prova(Vista{}))
        co_return;
}
