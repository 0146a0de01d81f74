#!/usr/bin/env bash
# Pictures of the prompt boxes and the About box under Wine, for the README
# (docs/screens). Needs a build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screens
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shoot() {
  local name=$1 world=$2
  shift 2
  echo "$world" | tests/with-wine sandbox/pennant-sandbox run - --out "$work/$name" -- "$@" >/dev/null
  cp "$work/$name/box-1.png" "$out/$name.png"
  echo "$out/$name.png"
}
id=/miniappid=pm01c7e2a94b3d5f10
shoot install '{"parley": {"installed": false}, "prompts": ["cancel"]}' "$id"
shoot upgrade '{"parley": {"packedVersion": 1660944384}, "prompts": ["none"]}' "$id"
shoot login '{"parley": {"loggedIn": false, "running": false}, "prompts": ["cancel"]}' "$id"
shoot xp '{"windows": "winxp", "prompts": ["ok"]}' "$id"
shoot about '{"ui": ["menuAbout"], "prompts": ["ok"], "page": {"loadEndMs": null}}' "$id" /showui=true
