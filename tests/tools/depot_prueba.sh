#!/usr/bin/env bash
# scripts/depot.sh for real: start it on a free port with a published release, GET objects back,
# upload the second version into the running depot, stop it and check that it cleaned up.
# Arguments: the mf-publicar program and scripts/depot.sh.
set -euo pipefail
publicar="$1"
depot="$2"
nodo="${MF_DEPOT_NODE:-$(dirname "$depot")/../tests/depot-node}"
if [ ! -f "$nodo/package.json" ]; then
  echo "sin tests/depot-node en este árbol: nada que probar" >&2
  exit 77
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-depot-prueba.XXXXXX")"
pid=""
limpiar() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap limpiar EXIT
falla() {
  echo "FALLA: $*" >&2
  cat "$tmp/err" >&2 2>/dev/null || true
  exit 1
}

"$publicar" --salida "$tmp/v1" --bloques 6 --tam-bloque 4K >/dev/null
"$publicar" --salida "$tmp/v2" --bloques 6 --tam-bloque 4K --version 2 >/dev/null

"$depot" --puerto 0 "$tmp/v1" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 600); do
  [ -s "$tmp/out" ] && break
  kill -0 "$pid" 2>/dev/null || falla "depot.sh terminó antes de dar su dirección"
  sleep 0.1
done
base="$(head -n1 "$tmp/out")"
[[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+/depot$ ]] || falla "dirección inesperada: '$base'"
datos="$(grep -o 'datos en [^ ]*' "$tmp/err" | cut -d' ' -f3)"
[ -d "$datos" ] || falla "no aparece la carpeta de datos de s3rver"

# Objects come back byte for byte, names with blanks and "&" included.
bajar() { curl -sS --fail --noproxy '*' "$base/$1"; }
for par in "blocks/00000000.mfb:blocks/00000000.mfb" "blocks/index.mf:blocks/index.mf" \
  "Marl%20%26%20Flint.exe:Marl & Flint.exe" "setting/OptionSet.dat:setting/OptionSet.dat"; do
  bajar "${par%%:*}" | cmp - "$tmp/v1/${par#*:}" || falla "${par#*:} no vuelve igual"
done
listado="$(bajar '?list-type=2&max-keys=1000')"
[ "$(grep -o '<Key>' <<<"$listado" | wc -l)" -eq 20 ] || falla "el listado no tiene los 20 objetos: $listado"

# The second version into the running depot.
"$depot" --subir "$base" "$tmp/v2" 2>>"$tmp/err" || falla "--subir falló"
bajar blocks/index.mf | cmp - "$tmp/v2/blocks/index.mf" || falla "index.mf no es el de la versión 2"
bajar clientcfg.dat | cmp - "$tmp/v2/clientcfg.dat" || falla "clientcfg.dat no es el de la versión 2"
bajar blocks/00000006.mfb | cmp - "$tmp/v2/blocks/00000006.mfb" || falla "falta el bloque añadido"

# Bad uses fail clearly.
if "$depot" --subir "http://example.com/depot" "$tmp/v2" 2>"$tmp/mal"; then falla "--subir aceptó otra máquina"; fi
grep -q "http://127.0.0.1:PUERTO/BUCKET" "$tmp/mal" || falla "mensaje de --subir: $(cat "$tmp/mal")"
if "$depot" --subir "$base" "$tmp/nada" 2>"$tmp/mal"; then falla "--subir aceptó una carpeta inexistente"; fi

# Stopping it stops s3rver and removes its data.
kill -TERM "$pid"
wait "$pid" || falla "depot.sh no terminó bien al pararlo"
pid=""
[ ! -e "$datos" ] || falla "quedaron los datos de s3rver en $datos"
if curl -s --noproxy '*' -o /dev/null "$base/hub.exe"; then falla "s3rver sigue escuchando"; fi
echo "depot.sh: bien"
