#!/usr/bin/env bash
# Checks every #include of the tree against the layer table (cmake/RkLayerTable.cmake): prints
# FILE:LINE and the rule for each include that goes up or sideways, and fails if there is one.
set -euo pipefail
exec cmake -P "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check-layers.cmake"
