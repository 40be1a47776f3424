#!/bin/bash
# Backups through real COM under Wine, with the virtual recorder as
# WNASPI32.DLL: a folder and a file burnt to a CD-R, a second burn appended
# as a new session, the same list written into an ISO image file and that
# image burnt to a DVD+RW, an abort mid-burn. The disc image and the image
# file are then read back at each session's start block by xorriso and
# isoinfo and every file compared with its source. test_passthrough_*.sh
# run the same scenarios on the pass-through road.
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin xorriso isoinfo
recording_sources

road_two_sessions cd-r
road_image dvd+rw
road_abort cd-r

wine_test_end
