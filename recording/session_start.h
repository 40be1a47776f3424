#pragma once
// Starting and stopping recording sessions. Each starter sets up the
// engine-wide references, lays the image out where needed, creates the
// read-ahead cache, waits on the calling (main) thread until the cache is
// primed and then starts the write thread; the outcome arrives later
// through the burner's OnWriteDone.
//
// All of these run on the main thread (see engine_state.h for the rules).
#include <cstdint>
#include <string>

#include "device/volume_search.h"

class TBurner;

namespace recording {

// The write thread was started: True. False when the session failed
// before (OnWriteDone already told why) or another one is running.
// Closes the session an aborted burn left open on a CD-R, CD-RW or DVD+R,
// leaving the disc appendable; nothing on other media, in test mode, or
// when no session is open. BurnCompilation does it first; the caller may
// do it before measuring the space in use, so that the measure counts the
// close's lead-out and the next lead-in.
void CloseAbandonedSession(TBurner& burner);
// Reads the disc type (CurrentDiscType, which BurnCompilation then
// prepares the disc for) and lays the compilation out from block 0: the
// size of the session a disc recording will write, measured before it
// starts. The command trace stays off until the next PrepareImage.
void MeasureDiscSession(TBurner& burner);
// A disc burn whose volume search failed to read ends here, before
// anything is recorded: True after OnWriteDone with the read and the
// drive's text (the burn ends with errors, no file counts as written).
// False for a good answer or no search.
bool RefuseUnreadDisc(TBurner& burner, const device::VolumeSearch& volume);
// A disc burn that ends here, before anything is recorded: OnWriteDone
// with the text (the burn ends with errors, no file counts as written).
void RefuseBurn(TBurner& burner, const std::string& text);
bool BurnCompilation(TBurner& burner);
bool BurnISOImage(TBurner& burner, const std::string& fileName);
void SaveISOImage(TBurner& burner, const std::string& fileName);
bool StartWriteThread(TBurner& burner, bool toImageFile);
// The running write session ends with "OPERATION ABORTED BY USER" before
// its next WRITE(10) or take. An erase is not affected.
void AbortWriting();

// Formats the BD-RE in the drive when the drive reports it blank and not
// formatted, and waits for the format; empty when the disc is formatted
// (or needed none), the refusal text otherwise. Nothing else is recorded.
std::string FormatBlankBdRe(TBurner& burner);

// Chunk size for a disc type: 27 blocks on CD-R and CD-RW, else 32.
int32_t ChunkSizeFor(uint16_t discType);
// The blocks a session of imageBlocks takes on a disc of the type: a DVD
// is written in whole 32-block units (a DVD-R reserves as many).
int64_t SessionBlocksOnDisc(int64_t imageBlocks, uint16_t discType);

// A write session (priming included), an erase, a check of a disc or a
// restore has not ended yet.
bool RecordingBusy();
bool WriteSessionRunning();
bool EraseRunning();
// Joins the threads of sessions that have ended and frees their objects.
void ReleaseEndedThreads();
// Ends whatever runs: aborts the write session, cuts every wait short,
// serves the threads' calls to the main thread meanwhile, joins them and
// frees the cache. Then the engine is idle and may be used again.
void ShutdownRecording();

// The source file the cache was still reading when the last starter went
// on without its first data (see the engine's primeLimitMs); empty when
// the data came in time.
std::string UnprimedSourceFile();

// The progress the write thread keeps for the service.
int64_t BytesWritten();
std::string ProcessedFile();
// The session started last (or failed to start) wrote an image file / burnt
// an ISO image file to the disc.
bool LastSessionToImageFile();
bool LastSessionBurntImage();

}  // namespace recording
