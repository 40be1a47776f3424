#!/bin/bash
# The recording scenarios on the road a Wine user with a real recorder
# has: Wine's own stub wnaspi32, the recorder as the Linux unit /dev/sr0
# (libvrec_unit.so in every Wine process, the Wine server included) on the
# CD-ROM letter D:, reached by the component's pass-through emulation
# through Wine's own IOCTL_SCSI_PASS_THROUGH_DIRECT -> SG_IO. Two sessions
# on a CD-R, a DVD+R and a DVD-RW, every session read back by xorriso and
# isoinfo and compared file by file with its sources.
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin xorriso isoinfo
recording_sources
RECORDER_ROAD=passthrough

road_two_sessions cd-r
road_two_sessions dvd+r
road_two_sessions dvd-rw-seq

wine_test_end
