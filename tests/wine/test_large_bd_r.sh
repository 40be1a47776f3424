#!/bin/bash
# A backup larger than a single-layer DVD through real COM under Wine:
# BurnDisc of a sparse 4.5 GiB file beside a small tree onto the
# recorder's BD-R in sequential recording mode, read back byte for byte by
# independent readers (see large_backup.sh).
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin isoinfo xorriso 7z bsdtar
. "$(dirname "$0")/large_backup.sh"

burn_onto bd-r "BD-R"

wine_test_end
