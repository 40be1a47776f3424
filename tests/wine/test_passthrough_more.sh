#!/bin/bash
# More of the script's work on the pass-through road of
# test_passthrough_burns.sh: the drive queries, an ISO image file made and
# burnt, the erase of a CD-RW and of a DVD+RW, the tray, an abort.
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin xorriso isoinfo
recording_sources
RECORDER_ROAD=passthrough

road_queries
road_image cd-r
road_erase cd-rw
road_erase dvd+rw
road_tray
road_abort cd-r

wine_test_end
