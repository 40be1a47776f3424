#include "recording/earlier_session.h"

#include "image/burner.h"
#include "image/volume_chain.h"
#include "recording/disc_sessions.h"

namespace recording {

EarlierSession ReadNewestSession(TBurner& burner) {
  EarlierSession out;
  if (IsOverwritableDisc(burner.GetDiscType())) {
    // The volume search tells a disc with nothing recorded (a blank
    // DVD+RW answers its reads as out of range) from one that did not read.
    const device::VolumeSearch volume = burner.FindISOVolumeSize();
    if (volume.ReadFailed()) {
      out.state = EarlierSession::State::ReadFailed;
      out.failedBlock = volume.failedBlock;
      out.failedRead = volume.failure.errorText;
      return out;
    }
    if (!volume.Found()) return out;
  }
  SessionOnDisc found;
  const SessionFind find = FindSession(burner, 0, found);
  if (find == SessionFind::ReadFailed) {
    out.state = EarlierSession::State::ReadFailed;
    out.failedBlock = found.failedBlock;
    out.failedRead = found.failedRead;
    return out;
  }
  if (find == SessionFind::NoSuchSession && !found.overwritable && burner.GetSessionsCount() > 0) {
    // The disc has sessions, and the drive did not say where the last one is.
    out.state = EarlierSession::State::ReadFailed;
    return out;
  }
  if (find != SessionFind::Found) return out;
  out.number = found.number;
  // The reader skips what does not read; here every failed read counts.
  std::string failedRead;
  const image::BlockSource drive = DriveBlocks(burner, &failedRead);
  int64_t failedBlock = -1;
  const image::BlockSource checked = [&](int64_t lba, uint32_t blocks, uint8_t* data) {
    if (drive(lba, blocks, data)) return true;
    if (failedBlock < 0) {
      failedBlock = lba;
      out.failedRead = failedRead;
    }
    return false;
  };
  out.records = image::ReadSessionRecords(image::VolumeView(checked, found.volume), found.volume.start);
  if (failedBlock >= 0) {
    out.state = EarlierSession::State::ReadFailed;
    out.failedBlock = failedBlock;
    return out;
  }
  out.state = out.records.problems.empty() ? EarlierSession::State::Read : EarlierSession::State::NotParsed;
  return out;
}

}  // namespace recording
