#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs the demo: a synthetic content set
# written as the client's two DAT files, verified, packed, listed, sharded and exported.
# Usage: scripts/demo.sh [OUTPUT_DIR] (default: out/demo).
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program (and the libraries it links) is built, not the tests.
scripts/setup.sh default quillmarsh
exec build/default/apps/quillmarsh/quillmarsh demo "${1:-out/demo}"
