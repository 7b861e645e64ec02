#!/bin/sh
# Runs the Paradox conformance check of `orvcat dump` against the shared sample tables.
# Exit status 77 tells CTest to count the test as skipped when the samples are absent.
# usage: run_conformance.sh PYTHON ORVCAT SHARED_DIR
python=$1
orvcat=$2
shared=$3
samples="$shared/paradox-samples"
checker="$shared/tools/paradox_conformance.py"
if [ ! -f "$samples/EXPECTED.json" ] || [ ! -f "$checker" ]; then
    echo "sample tables or checker not found under $shared; skipping"
    exit 77
fi
exec "$python" "$checker" --dump-cmd "\"$orvcat\" dump" --dir "$samples" --expect "$samples/EXPECTED.json"
