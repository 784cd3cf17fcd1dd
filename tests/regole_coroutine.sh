#!/usr/bin/env bash
# g++ 12 destroys a class-type temporary built inside a co_await expression twice (a braced
# list, an options struct, `Type{}` or `Type{...}`, a conditional expression, a lambda with its
# captures): the heap is
# corrupted silently in optimised builds, and the sanitizer build does not always show it. Such
# values are built as named locals first.
#
# The check reads the whole expression of every co_await, also when it spans several lines,
# with comments and literals blanked out: from the keyword to the `;`, `,` or closing bracket
# that ends it. Before the code base, the check reads its own examples in tests/regole_coroutine/:
# every co_await of da_segnalare.cpp must be reported, none of da_lasciare.cpp.
set -u
radice="$(cd "$(dirname "$0")/.." && pwd)"
esempi="$radice/tests/regole_coroutine"

# Prints file:line: expression for every co_await of the given files that builds a temporary.
controlla() {
  perl -e '
  use strict; use warnings;
  for my $file (@ARGV) {
    open(my $fh, "<", $file) or next;
    local $/; my $t = <$fh>; close $fh;
    # Blank out comments and literals, keeping every newline so that line numbers stay right.
    $t =~ s{ (//[^\n]*) | (/\*.*?\*/) | ("(?:\\.|[^"\\\n])*") | (\x27(?:\\.|[^\x27\\\n])*\x27) }{
      my $m = $&; (defined $1 || defined $2) ? ($m =~ tr/\n//cdr) : "\"\"" }gsex;
    while ($t =~ /\bco_await\b/g) {
      my $inizio = pos($t);
      my ($prof, $i, $n) = (0, $inizio, length $t);
      for (; $i < $n; $i++) {
        my $c = substr($t, $i, 1);
        if ($c =~ /[(\[{]/) { $prof++ }
        elsif ($c =~ /[)\]}]/) { last if $prof == 0; $prof-- }
        elsif ($prof == 0 && ($c eq ";" || $c eq ",")) { last }
      }
      my $espr = substr($t, $inizio, $i - $inizio);
      # A braced list as an argument or a designated initializer; a type followed by braces
      # (`Vista{}`, `std::vector<int>{1}`); a conditional expression; a lambda, whose closure
      # object holds its captures.
      next unless $espr =~ /[(,]\s*\{|\{\s*\.[A-Za-z_]|[A-Za-z0-9_>]\{|\?|\[[^\[\]]*\]\s*(\([^()]*\)\s*)?(mutable\s*)?(->\s*[\w:<>]+\s*)?\{/;
      my $riga = 1 + (substr($t, 0, $inizio) =~ tr/\n//);
      (my $breve = "co_await$espr") =~ s/\s+/ /g;
      print "$file:$riga: $breve\n";
    }
  }
' "$@"
}

attesi=$(grep -c 'co_await' "$esempi/da_segnalare.cpp")
segnalati=$(controlla "$esempi/da_segnalare.cpp" | wc -l)
if [ "$segnalati" -ne "$attesi" ]; then
  echo "Il controllo riconosce $segnalati dei $attesi temporanei di da_segnalare.cpp:"
  controlla "$esempi/da_segnalare.cpp"
  exit 1
fi
if [ -n "$(controlla "$esempi/da_lasciare.cpp")" ]; then
  echo "Il controllo segnala codice corretto in da_lasciare.cpp:"
  controlla "$esempi/da_lasciare.cpp"
  exit 1
fi

mapfile -t file < <(find "$radice/app" "$radice/host" "$radice/piattaforma" "$radice/finderlink" "$radice/tests" \
  -path "$esempi" -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print 2>/dev/null | sort)
trovati=$(controlla "${file[@]}")
if [ -n "$trovati" ]; then
  echo "Temporanei costruiti dentro un co_await (costruiscili prima in una variabile):"
  echo "$trovati"
  exit 1
fi
echo "1 passed, 0 failed"
